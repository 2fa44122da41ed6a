#include "runtime/cueruntime.h"

#include "app/playbackdiagnostics.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "runtime/videohead.h"

#include <QDebug>

#include <algorithm>

// A pass that starts on its sound, or that a seek brought in beside its loop partner, shows its
// picture on its player's clock, which may start apart from the sound's anchor (PictureCatchUp):
// its player is sought to where the sound will be, plus the pass's start on the cards, by which
// its player runs ahead of its sound so that its audio reaches the cards in time. That start is
// the cards' whole queue where it is longer than their lead (a card that ran dry keeps more
// queued): a picture that far ahead is where it belongs, not one to seek back. Pictures the
// player still brings from before the seek are not shown; the outputs keep the last one until
// the sought position's first comes.
void CueRuntime::catchUpPicture(Cycle& pass, qint64 frameMs)
{
    Engine& child = *pass.engine;
    if (paused || pass.prepare || !pass.live || !pass.anchored || !pass.audible || !pass.audioSeen || pass.finished
        || child.activeIndex < 0 || child.cues.isEmpty() || pass.intake.seekedToMs >= 0
        || !(startsOnSound(pass) || pass.pictureFollowsSound))
        return;
    const qint64 nowMs = now();
    const qint64 soundMs = nowMs - pass.anchorMs.load();
    const qint64 leadMs = pass.soundCard ? soundCardStartMs(pass) : 0;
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
    // The audience sees the picture jump, and a seek of the player can break its sound: the log
    // says when and by how much, as it does for a card that ran dry.
    qInfo().noquote() << QStringLiteral("Picture of cue %1 sought to %2 ms to follow its sound (showed %3 ms, sound at %4 ms)")
                             .arg(pass.currentId()).arg(targetMs).arg(frameMs).arg(soundMs);
}
