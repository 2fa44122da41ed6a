/*
 * Compares each frame's media time with a moving anchor and decides in a fixed order: cut, late,
 * within tolerance, paced, otherwise dropped. restart() leaves the stored times alone, because the
 * next timed frame overwrites them before they are read.
 */
#include "engine/lateframegate.h"

#include <algorithm>

void LateFrameGate::restart()
{
    started = false;
    pacedInRow = 0;
}

bool LateFrameGate::admit(qint64 startUs, qint64 arrivalNs)
{
    if (startUs < 0)
        return true;
    if (!started) {
        anchorAt(startUs, arrivalNs);
        remember(startUs, arrivalNs);
        return true;
    }
    const qint64 stepUs = startUs - previousUs;
    const qint64 gapUs = (arrivalNs - previousNs) / 1000;
    remember(startUs, arrivalNs);
    // The 7/8 test in integers: with a step of 40000 us a gap of 35000 us extends the run and one
    // of 34000 us resets it.
    pacedInRow = 8 * gapUs >= 7 * stepUs ? pacedInRow + 1 : 0;
    if (stepUs < 0 || stepUs > CutUs) {
        anchorAt(startUs, arrivalNs);
        return true;
    }
    const qint64 aheadUs = (startUs - anchorUs) - (arrivalNs - anchorNs) / 1000;
    if (aheadUs <= 0) {
        anchorAt(startUs, arrivalNs);
        return true;
    }
    // Steps of 40000 us allow 80000 us ahead; steps of 20000 us fall back to the 50000 us floor.
    if (aheadUs <= std::max(AheadToleranceUs, 2 * stepUs))
        return true;
    if (pacedInRow >= PacedFrames) {
        anchorAt(startUs, arrivalNs);
        return true;
    }
    ++droppedFrames;
    return false;
}

void LateFrameGate::anchorAt(qint64 startUs, qint64 arrivalNs)
{
    anchorUs = startUs;
    anchorNs = arrivalNs;
}

void LateFrameGate::remember(qint64 startUs, qint64 arrivalNs)
{
    started = true;
    previousUs = startUs;
    previousNs = arrivalNs;
}
