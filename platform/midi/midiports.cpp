/*
 * Holds the one MIDI back end of the process behind a mutex, choosing the machine's own on first
 * request and letting callers replace it.
 */
#include "platform/midi/midiports.h"

#include "app/i18n.h"
#include "platform/midi/alsamidiports.h"
#include "platform/midi/nullmidiports.h"

#include <QFileInfo>
#include <QMutex>

namespace MidiPlatform {

namespace {

QMutex installedMutex;
std::shared_ptr<Backend> installed;

std::shared_ptr<Backend> machineMidi()
{
    if (QFileInfo::exists(QStringLiteral("/dev/snd/seq")))
        return createAlsaMidi();
    return createNullMidi(I18n::ui(QStringLiteral("Kein MIDI-System vorhanden (ALSA-Sequencer /dev/snd/seq fehlt)")));
}

}

std::shared_ptr<Backend> platformMidi()
{
    QMutexLocker lock(&installedMutex);
    // An empty pointer means not chosen yet, so after a null is installed the next call looks for
    // the sequencer again.
    if (!installed)
        installed = machineMidi();
    return installed;
}

void installPlatformMidi(std::shared_ptr<Backend> backend)
{
    QMutexLocker lock(&installedMutex);
    installed = std::move(backend);
}

}
