#include "runtime/cueruntime.h"

#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "runtime/videohead.h"

#include <algorithm>

// A pass that starts on its sound, or that a seek brought in beside its loop partner, shows its
// picture on its player's clock, which may start apart from the sound's anchor (PictureCatchUp):
// its player is sought to where the sound will be, plus the cards' lead, by which a player runs
// ahead of its sound so that its audio reaches the cards in time. Pictures the player still
// brings from before the seek are not shown; the outputs keep the last one until the sought
// position's first comes.
void CueRuntime::catchUpPicture(Cycle& pass, qint64 frameMs)
{
    Engine& child = *pass.engine;
    if (paused || pass.prepare || !pass.live || !pass.anchored || !pass.audible || !pass.audioSeen || pass.finished
        || child.activeIndex < 0 || child.cues.isEmpty() || pass.intake.seekedToMs >= 0
        || !(startsOnSound(pass) || pass.pictureFollowsSound))
        return;
    const qint64 nowMs = now();
    const qint64 soundMs = nowMs - pass.anchorMs.load();
    const qint64 leadMs = pass.soundCard ? soundCardLeadMs.load() + HandOffMs : 0;
    const qint64 sought = pass.pictureCatchUp.judge(frameMs, soundMs, nowMs, frameTimeMs(pass.frameRate), leadMs);
    if (sought < 0)
        return;
    const QJsonObject cue = child.cues.at(0).toObject();
    const qint64 out = CuePlayback::out(cue, child.duration());
    const qint64 targetMs = std::max(CuePlayback::in(cue), sought + leadMs);
    if (targetMs >= out - frameTimeMs(pass.frameRate))
        return;
    PlaybackDiagnostics::add(QStringLiteral("picture.catch_up"), PlaybackDiagnostics::nowUs(), 0,
                             { { QStringLiteral("id"), pass.currentId() },
                               { QStringLiteral("frameMs"), frameMs },
                               { QStringLiteral("soundMs"), soundMs },
                               { QStringLiteral("mediaToMs"), targetMs } });
    if (!child.command(QStringLiteral("seek"), { { QStringLiteral("positionMs"), targetMs } }))
        return;
    pass.awaitSoughtPicture(targetMs, nowMs);
    ++engine.statistics.pictureCatchUps;
}
