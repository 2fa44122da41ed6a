#pragma once

#include <QStringList>

struct MediaBenchmarkSettings;

// The media playback benchmark (--benchmark-media): one to four players, each an engine of its
// own playing one medium of the folder in a loop into a preview and an output raster, measured
// for a fixed time after every player's first frame. Writes a progress file every 500 ms and a
// report at the end, whatever ended the run; the result is the exit code (0, or 200..204, 215).
// Reads --gpu-present-only, --video-layout, --video-layout-file and --silent-local-audio from
// `arguments` itself. GUI thread; runs an event loop of its own.
int benchmarkMedia(const MediaBenchmarkSettings& settings, const QStringList& arguments);
