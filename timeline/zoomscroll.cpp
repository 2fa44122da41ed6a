/*
 * Each change of the zoom ends with a left edge that is valid for the new zoom, either reset to 0
 * or clamped.
 */
#include "timeline/zoomscroll.h"

#include <QtGlobal>

void ZoomScroll::setFactor(double factor)
{
    if (factor > MaximumFactor) {
        zoom = MaximumFactor;
    } else if (factor > 1.0) {
        zoom = factor;
    } else {
        zoom = 1.0;
        left = 0.0;
    }
    clampOffset();
}

void ZoomScroll::step(bool in, double fraction)
{
    const double f = qBound(0.0, fraction, 1.0);
    const double old = zoom;
    const double next = zoom * (in ? 1.5 : 2.0 / 3.0);
    if (next <= 1.0) {
        zoom = 1.0;
        left = 0.0;
        return;
    }
    zoom = qMin(next, MaximumFactor);
    // f / old + left is the time under the pointer; at f 0.5, zooming 1 to 1.5 moves left from 0
    // to 1/6.
    left = f / old + left - f / zoom;
    clampOffset();
}

void ZoomScroll::pan(double visibleFraction)
{
    left -= visibleFraction / zoom;
    clampOffset();
}

void ZoomScroll::clampOffset()
{
    left = qBound(0.0, left, 1.0 - 1.0 / zoom);
}
