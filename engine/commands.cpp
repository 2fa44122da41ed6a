#include "engine/engine.h"
#include "media/proxycache.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/mediaformats.h"
#include "engine/playbackbackend.h"
#include "engine/tracktransport.h"

#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <cmath>

// The one command entry of the engine: every controller (API, DMX, MIDI, window, checks) comes
// through here. The selection and the master level are the engine's own; the transport actions
// go to the back end. Without cue runtime the engine plays its selected cue itself, a cue with
// media tracks through a TrackTransport, anything else through its own player.

namespace {

bool validIndex(int index, const QJsonArray& list)
{
    return index >= 0 && index < list.size();
}

bool hasMediaTracks(const QJsonObject& cue)
{
    const QJsonValue tracks = cue.value(QStringLiteral("mediaTracks"));
    return tracks.isArray() && !tracks.toArray().isEmpty();
}

// A linked cue plays its proxy only while the proxy was rendered from exactly the sources the
// cue has now. This is the one place that asks for a proxy path.
QString validProxyPath(const QJsonObject& cue, const QString& projectPath)
{
    return ProxyCache::validPath(cue, projectPath);
}

constexpr qint64 DefaultStillMs = 10000;

// A still picture without its track (written by hand, or by an older version of the program)
// plays as the one video track that adding the picture gives it: through the player alone a
// picture is a single decoded frame and its cue would end at once. The track takes the cue's id,
// so the same cue always gets the same track. Every other cue comes back unchanged.
QJsonObject withStillTrack(const QJsonObject& cue)
{
    if (hasMediaTracks(cue) || !MediaFormats::isImage(cue.value(QStringLiteral("mediaPath")).toString()))
        return cue;
    const qint64 durationMs = CuePlayback::integer(cue, QStringLiteral("imageDurationMs"),
                                                   CuePlayback::integer(cue, QStringLiteral("durationMs"), DefaultStillMs));
    const QJsonObject track { { "id", cue.value(QStringLiteral("id")).toString() },
                              { "kind", "video" },
                              { "mediaPath", cue.value(QStringLiteral("mediaPath")) },
                              { "imageDurationMs", durationMs > 0 ? durationMs : DefaultStillMs },
                              { "settings", QJsonObject() } };
    QJsonObject playable = cue;
    playable.insert(QStringLiteral("mediaTracks"), QJsonArray { track });
    return playable;
}

bool isFiniteNumber(double value)
{
    return std::isfinite(value);
}

} // namespace

bool Engine::command(const QString& action, const QJsonObject& arguments)
{
    // The show document and the players belong to the GUI thread; a controller on another
    // thread must hand its command over with a queued call.
    Q_ASSERT(QThread::currentThread() == thread());
    lastError.clear();
    if (action == QLatin1String("select"))
        return select(arguments.value(QStringLiteral("index")).toInt(-1));
    if (action == QLatin1String("master") || action == QLatin1String("mute"))
        return levelCommand(action, arguments);
    return backEnd->command(action, arguments);
}

bool Engine::playerCommand(const QString& action, const QJsonObject& arguments)
{
    if (action == QLatin1String("seek"))
        ++seekCount;
    if (action == QLatin1String("play") && validIndex(selectedIndex, cues)) {
        const QJsonObject cue = withStillTrack(cues.at(selectedIndex).toObject());
        if (hasMediaTracks(cue) && (!useProxies || validProxyPath(cue, projectPath).isEmpty()))
            return playTracks(cue);
    }
    if (ownTransport && action == QLatin1String("pause")) {
        ownTransport->pause();
        emit changed();
        return true;
    }
    if (ownTransport && action == QLatin1String("resume")) {
        ownTransport->play();
        emit changed();
        return true;
    }
    if (action == QLatin1String("seek"))
        return seekCommand(arguments);
    if (action == QLatin1String("next"))
        return select(selectedIndex + 1);
    if (action == QLatin1String("previous"))
        return select(selectedIndex - 1);
    if (action == QLatin1String("stop")) {
        stopPlayback();
        activeIndex = -1;
        if (selectedIndex + 1 < cues.size())
            selectedIndex += 1;
        emit changed();
        return true;
    }
    if (action == QLatin1String("pause")) {
        if (player.playbackState() != QMediaPlayer::PlayingState)
            return fail(I18n::ui(QStringLiteral("Player is not playing")));
        player.pause();
        emit changed();
        return true;
    }
    if (action == QLatin1String("resume")) {
        if (player.playbackState() != QMediaPlayer::PausedState)
            return fail(I18n::ui(QStringLiteral("Player is not paused")));
        player.play();
        emit changed();
        return true;
    }
    if (action == QLatin1String("play"))
        return playSelected();
    return fail(I18n::ui(QStringLiteral("Unknown command")));
}

// The engine's own master level and mute, whichever back end plays.
bool Engine::levelCommand(const QString& action, const QJsonObject& arguments)
{
    if (action == QLatin1String("master")) {
        const double db = arguments.value(QStringLiteral("db")).toDouble(999.0);
        if (!isFiniteNumber(db) || db < -60.0 || db > 6.0)
            return fail(I18n::ui(QStringLiteral("Master range: -60 to +6 dB")));
        masterDb = db;
    } else {
        const QJsonValue value = arguments.value(QStringLiteral("muted"));
        if (!value.isBool())
            return fail(I18n::ui(QStringLiteral("muted must be boolean")));
        muted = value.toBool();
    }
    applyVolume();
    emit changed();
    return true;
}

bool Engine::seekInRange(double positionMs) const
{
    if (!isFiniteNumber(positionMs) || positionMs < 0)
        return false;
    // While priming the range is not known yet; the transport limits the seek itself later.
    if (ownTransport)
        return ownTransport->priming || positionMs <= double(ownTransport->rangeMs);
    return positionMs <= double(player.duration()) && activeIndex >= 0;
}

bool Engine::seekCommand(const QJsonObject& arguments)
{
    const double target = arguments.value(QStringLiteral("positionMs")).toDouble(-1.0);
    if (!seekInRange(target))
        return fail(I18n::ui(QStringLiteral("Position out of range")));
    if (ownTransport)
        ownTransport->seek(qint64(target));
    else
        player.setPosition(qint64(target));
    emit changed();
    return true;
}

bool Engine::playSelected()
{
    if (!validIndex(selectedIndex, cues))
        return fail(I18n::ui(QStringLiteral("No cue selected")));
    const QJsonObject cue = cues.at(selectedIndex).toObject();
    const QString proxy = useProxies ? validProxyPath(cue, projectPath) : QString();
    return playFile(cue, proxy);
}
