#pragma once

#include <QtGlobal>

// Keeps a pass's picture on its sound. The sound of a pass plays on the runtime clock from its
// anchor; its picture comes on its player's own clock, which starts when the player carries out
// its play. On a busy machine that can be a second after the GO while the sound cards already
// play the sound the pass held, and the picture would then stand that far behind its sound for
// the whole pass; a pass anchored on audio that came late stands ahead of it the same way. The
// decoder itself keeps up: only the player's clock is off, and a seek of the player to the
// sound's position sets it right (the sound is not harmed: what went out already is never sent
// twice, and the sound's own position is where the player goes on from).
//
// Judged on each picture the pass takes: a picture more than two frames behind its sound, or
// more than two frames further ahead than its start on the cards, for JudgeMs in a row (so that a
// picture that catches up by itself, a backlog racing out, is left to do so) asks for a seek to
// where the sound will be once the seek has brought its picture. A catch-up that still lands
// behind learns how long that took; at most MostCatchUps per pass, so that a player that cannot
// keep up is not sought over and over.
class PictureCatchUp
{
public:
    static constexpr qint64 JudgeMs = 250;
    static constexpr int MostCatchUps = 3;
    static constexpr qint64 LongestAllowanceMs = 1000;

    // The picture of media time `frameMs` came at `nowMs` while the sound plays media time
    // `soundMs`; `frameStepMs` is the film's frame time and `leadMs` how far ahead of the sound the
    // picture may run (the cards' lead). The media time to seek the player to, or -1.
    qint64 judge(qint64 frameMs, qint64 soundMs, qint64 nowMs, qint64 frameStepMs, qint64 leadMs);
    int count() const { return catchUps; }

private:
    // Since when (runtime clock) the pictures have stood outside the band, -1 while inside.
    qint64 outsideSinceMs = -1;
    // How much further than the sound's position the next catch-up seeks.
    qint64 allowanceMs = -1;
    int catchUps = 0;
};
