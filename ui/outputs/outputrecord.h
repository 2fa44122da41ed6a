#pragma once

#include <QJsonObject>
#include <QString>

// The output record (an item of the project's "outputs" array) as the output editor writes it.
// The editor is the record's one writer: the routes, the cue runtime, the senders, the window's
// output monitoring and the checks only read it, so these rules hold for the whole system.
namespace OutputRecord {

inline const QString Monitor = QStringLiteral("Monitor");
inline const QString Ndi = QStringLiteral("NDI");
inline const QString DeckLink = QStringLiteral("DeckLink");
inline const QString UltraStudio = QStringLiteral("UltraStudio");
inline const QString Matrox = QStringLiteral("Matrox");

// Largest picture the editor offers; from 7680 wide or 4320 high an output counts as 8K.
inline constexpr int MinimumSize = 16;
inline constexpr int MaximumWidth = 7680;
inline constexpr int MaximumHeight = 4320;

bool isBlackmagic(const QString& kind);

// What the operator chose in the editor, ready to be written.
struct Choice
{
    QString name;       // as typed; trimmed when written
    QString kind;
    QString target;     // the Target field as typed; trimmed when written
    // Monitor: the chosen screen's identity and system name.
    QString monitorId;
    QString screenName;
    // DeckLink and UltraStudio: the probe's device and mode objects as they came.
    QJsonObject device;
    QJsonObject mode;
    int width = 1920;
    int height = 1080;
    QString fps;
    QString pixelFormat;
    bool embeddedAudio = false;
    bool localAudioMirror = false;
};

// Writes the choice into the record. Keys the editor does not own (a record's "videoLayout",
// for one) stay as they are; the keys of another kind's device are removed, so a record never
// names a screen and a Blackmagic device at once.
void write(QJsonObject& record, const Choice& choice);

// A refresh rate as the frame-rate list shows rates that come from a screen or a mode: three
// decimals ("60.000").
QString rateText(double hz);

}
