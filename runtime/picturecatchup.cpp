/*
 * Times how long a picture has stood outside its band around the sound and turns that into a seek
 * target, keeping the timer, allowance and count between calls.
 */
#include "runtime/picturecatchup.h"

#include <algorithm>

qint64 PictureCatchUp::judge(qint64 frameMs, qint64 soundMs, qint64 nowMs, qint64 frameStepMs, qint64 leadMs)
{
    const qint64 behindMs = soundMs - frameMs;
    const qint64 slackMs = 2 * frameStepMs;
    // With 40 ms frames and a 100 ms lead, the band runs from 80 ms behind to 180 ms ahead.
    if (behindMs <= slackMs && behindMs >= -(leadMs + slackMs)) {
        outsideSinceMs = -1;
        return -1;
    }
    if (outsideSinceMs < 0)
        outsideSinceMs = nowMs;
    if (nowMs - outsideSinceMs < JudgeMs || catchUps >= MostCatchUps)
        return -1;
    // A first catch-up allows a frame for the seek to bring its picture.
    if (allowanceMs < 0)
        allowanceMs = frameStepMs;
    else if (behindMs > 0)
        allowanceMs = std::min(LongestAllowanceMs, allowanceMs + behindMs);
    ++catchUps;
    outsideSinceMs = -1;
    return soundMs + allowanceMs;
}
