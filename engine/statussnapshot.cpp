#include "engine/statussnapshot.h"

namespace {

QString stateText(QMediaPlayer::PlaybackState state)
{
    switch (state) {
    case QMediaPlayer::PlayingState:
        return QStringLiteral("playing");
    case QMediaPlayer::PausedState:
        return QStringLiteral("paused");
    default:
        return QStringLiteral("stopped");
    }
}

} // namespace

QJsonObject StatusSnapshot::toJson() const
{
    return QJsonObject {
        { QStringLiteral("apiVersion"), QStringLiteral("v1") },
        { QStringLiteral("version"), QStringLiteral("0.1.28") },
        { QStringLiteral("playerId"), 1 },
        { QStringLiteral("selectedIndex"), selectedIndex },
        { QStringLiteral("inspectedIndex"), inspectedIndex },
        { QStringLiteral("armedIndex"), armedIndex },
        { QStringLiteral("runningInstances"), runningInstances },
        { QStringLiteral("activeIndex"), activeIndex },
        { QStringLiteral("cueName"), cueName },
        { QStringLiteral("activeCueName"), activeCueName },
        { QStringLiteral("state"), stateText(state) },
        { QStringLiteral("positionMs"), positionMs },
        { QStringLiteral("durationMs"), durationMs },
        { QStringLiteral("masterDb"), masterDb },
        { QStringLiteral("muted"), muted },
        { QStringLiteral("error"), error },
        { QStringLiteral("dmx"), dmx },
        { QStringLiteral("midi"), midi },
        { QStringLiteral("cues"), cues },
    };
}
