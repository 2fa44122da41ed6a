/*
 * Holds the process's sound back end in one mutex-guarded pointer, filled on first request, and
 * converts between device texts and sink names.
 */
#include "platform/audio/soundcards.h"

#include "app/i18n.h"
#include "platform/audio/nullsoundcards.h"
#ifdef LUMORIN_HAVE_PULSEAUDIO
#include "platform/audio/pulsesoundcards.h"
#endif

#include <QByteArray>
#include <QMutex>

namespace SoundCard {

namespace {

QMutex installedMutex;
std::shared_ptr<System> installed;

std::shared_ptr<System> machineSoundCards()
{
#ifdef LUMORIN_HAVE_PULSEAUDIO
    return createPulseSoundCards();
#else
    return createNullSoundCards(I18n::ui(QStringLiteral("Ohne Soundserver-Anbindung gebaut (ohne libpulse)")));
#endif
}

}

QString stateName(State state)
{
    switch (state) {
    case State::Opening:
        return QStringLiteral("opening");
    case State::Running:
        return QStringLiteral("running");
    case State::WaitingForServer:
        return QStringLiteral("waitingForServer");
    case State::Failed:
        return QStringLiteral("failed");
    case State::Closed:
        return QStringLiteral("closed");
    }
    // Reached only by a value outside the enumeration; each named state returns above.
    return QString();
}

std::shared_ptr<System> platformSoundCards()
{
    // Held while the back end is created too, so two threads asking first at once get the same
    // one.
    QMutexLocker lock(&installedMutex);
    if (!installed)
        installed = machineSoundCards();
    return installed;
}

void installPlatformSoundCards(std::shared_ptr<System> system)
{
    QMutexLocker lock(&installedMutex);
    // Storing null makes the next platformSoundCards() create the machine's back end afresh;
    // callers still holding the previous one keep it alive.
    installed = std::move(system);
}

QString sinkNameOfDevice(const QString& deviceText)
{
    // The hex digits encode the name's UTF-8 bytes: "616c7361" gives "alsa".
    return QString::fromUtf8(QByteArray::fromHex(deviceText.toLatin1()));
}

QString deviceOfSinkName(const QString& sinkName)
{
    return QString::fromLatin1(sinkName.toUtf8().toHex());
}

}
