#pragma once

// The horizontal view of a time strip: a zoom factor of 1..64 and the left edge of the visible
// range as a fraction of the whole length, kept within 0..1 - 1/factor so that the view never
// runs past either end. Shared by the timeline and the track preview strip.
class ZoomScroll
{
public:
    static constexpr double MaximumFactor = 64.0;

    double factor() const { return zoom; }
    double offset() const { return left; }

    // 1..64; a factor of 1 or less (or not a number) shows everything from the start.
    void setFactor(double factor);
    // One wheel step in (up) or out at `fraction` (0..1) of the visible width, keeping the time
    // under the pointer in place.
    void step(bool in, double fraction);
    // Moves the view by a part of the visible width (a pan of dx pixels over a span of s pixels
    // is dx / s); positive moves the content right, towards the start.
    void pan(double visibleFraction);

private:
    void clampOffset();

    double zoom = 1.0;
    double left = 0.0;
};
