#pragma once

#include <QtGlobal>

// Travels with a requested output image and comes back with it unchanged. The renderer compares
// only the generation; the receiver compares the other three with its own current values and
// drops an image that no longer matches, so a late image never reaches a sender after a seek,
// a restart or a layout change.
struct GpuOutputToken
{
    qint64 mediaTimeUs = -1;
    quint64 generation = 0;
    quint64 playbackGeneration = 0;
    quint64 seekCount = 0;

    friend bool operator==(const GpuOutputToken&, const GpuOutputToken&) = default;
};
