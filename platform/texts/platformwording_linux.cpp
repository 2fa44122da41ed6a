// Linux: monitors of the X11 or Wayland desktop session, MIDI ports of the ALSA sequencer.
#include "platform/texts/platformwording.h"

#include <QHash>

namespace PlatformWording {

namespace {

// By the German text of the catalog row they replace.
QHash<QString, I18n::Wording> linuxWordings()
{
    // Each key is the complete German text of a row, and each value holds the German wording
    // first, then the English one. A key must equal its row character for character, including the
    // spaces at the ends of the joined literals and signs such as ×, so a change to a row's German
    // text has to be made in its key too. The two monitor rows begin alike but are separate
    // entries: one names the 8K size and the other does not, and neither stands in for the other.
    return {
        { QStringLiteral("Monitor-Ausgänge verwenden angeschlossene Windows-Displays. Den Output anschliessend im Cue oder "
                         "als Projektdefault wählen."),
          { QStringLiteral("Monitor-Ausgänge verwenden die Bildschirme der Desktop-Sitzung (X11 oder Wayland). Den Output "
                           "anschliessend im Cue oder als Projektdefault wählen."),
            QStringLiteral("Monitor outputs use the displays of the desktop session (X11 or Wayland). Assign the output "
                           "to a cue or project default.") } },
        { QStringLiteral("MIDI ist in diesem Build nur unter Windows verfügbar"),
          { QStringLiteral("MIDI braucht in diesem Build den ALSA-Sequencer (/dev/snd/seq)"),
            QStringLiteral("MIDI needs the ALSA sequencer (/dev/snd/seq) in this build") } },
        { QStringLiteral("Monitor: aktueller Windows-Desktopmodus; keine automatische Änderung der Windows-Auflösung. 8K "
                         "(7680 × 4320) ist experimentell und auf diesem PC nicht für flüssigen Showbetrieb freigegeben. "
                         "Andere Hardwarewege bleiben in Entwicklung."),
          { QStringLiteral("Monitor: aktueller Modus der Desktop-Sitzung; keine automatische Änderung der "
                           "Bildschirmauflösung. 8K (7680 × 4320) ist experimentell und auf diesem PC nicht für flüssigen "
                           "Showbetrieb freigegeben. Andere Hardwarewege bleiben in Entwicklung."),
            QStringLiteral("Monitor: current mode of the desktop session; the display resolution is never changed "
                           "automatically. 8K (7680 × 4320) is experimental and not approved for smooth show operation on "
                           "this PC. Other hardware paths remain in development.") } },
        { QStringLiteral("Note: Note On löst einmal aus, Note Off (auch Velocity 0) gibt erneut frei. CC benötigt zuerst "
                         "einen niedrigen Wert; PC ist ein Ereignis. Windows-Ports unterstützen USB/DIN sowie "
                         "virtuelle/RTP-MIDI-Ports eingerichteter Treiber. Kein eigener RTP-MIDI-Server; MSC/MTC und "
                         "SysEx sind hier nicht implementiert."),
          { QStringLiteral("Note: Note On löst einmal aus, Note Off (auch Velocity 0) gibt erneut frei. CC benötigt "
                           "zuerst einen niedrigen Wert; PC ist ein Ereignis. Die Ports sind die des ALSA-Sequencers: "
                           "USB/DIN-Schnittstellen sowie virtuelle/RTP-MIDI-Ports anderer Programme. Kein eigener "
                           "RTP-MIDI-Server; MSC/MTC und SysEx sind hier nicht implementiert."),
            QStringLiteral("Note On triggers once; Note Off (including velocity 0) re-arms it. CC requires a low value "
                           "first; PC is an event. The ports are those of the ALSA sequencer: USB/DIN interfaces and the "
                           "virtual/RTP-MIDI ports of other programs. No built-in RTP-MIDI server; MSC/MTC and SysEx are "
                           "not implemented here.") } },
        { QStringLiteral("Mit Windows starten"),
          { QStringLiteral("Beim Anmelden starten"), QStringLiteral("Run at login") } },
        { QStringLiteral("Monitor: aktueller Windows-Desktopmodus; keine automatische Änderung der Auflösung. 8K ist "
                         "experimentell."),
          { QStringLiteral("Monitor: aktueller Modus der Desktop-Sitzung; keine automatische Änderung der Auflösung. 8K "
                           "ist experimentell."),
            QStringLiteral("Monitor: current mode of the desktop session; resolution is not changed automatically. 8K is "
                           "experimental.") } },
    };
}

}

// The lookup goes by the German text alone, whichever language is on display, because that text
// identifies the row. For "Mit Windows starten" the result is the pair "Beim Anmelden starten" and
// "Run at login".
I18n::Wording shown(const I18n::Wording& row)
{
    // Built at the first call and kept for the life of the program, so later calls cost one hash
    // lookup. It is const and holds both languages, so nothing here needs rebuilding when the
    // language changes.
    static const QHash<QString, I18n::Wording> wordings = linuxWordings();
    // A match replaces the whole wording, so both languages always come from the same entry.
    // Without a match the default argument hands the row back as it came, which is the normal path
    // for rows that state no platform fact.
    return wordings.value(row.german, row);
}

}
