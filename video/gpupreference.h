#pragma once

#include <QJsonArray>
#include <QJsonObject>

// Process-wide GPU policy, settled once at start-up before any video is decoded or drawn, and
// the selection record that measurement reports copy (application property "gpuSelection").
namespace GpuPreference {

extern QJsonObject timerPolicy;

// Before the application object exists: presentation and timer policy of the process.
void configurePresentation();
// After the application object exists, before any window: the adapter policy of "gpuAdapter".
void apply();

}

namespace GpuPreference {

// True when this platform can compose video on the GPU: a windowing platform ("xcb" or
// "wayland") whose OpenGL context can be created. "offscreen" and other platforms draw on
// the processor.
bool gpuRenderingAvailable();

}
