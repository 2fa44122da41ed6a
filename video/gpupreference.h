#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Process-wide GPU policy, settled once at start-up before any video is decoded or drawn, and
// the selection record that measurement reports copy (application property "gpuSelection").
// Main thread, during start-up.
namespace GpuPreference {

extern QJsonObject timerPolicy;

// Before the application object exists: presentation and timer policy of the process.
void configurePresentation();
// After the application object exists, before any window: the adapter policy of "gpuAdapter".
void apply();
// Before the first player: which hardware Qt's decoders may use (part of apply()).
void chooseDecodingHardware();

// The display adapters the system reports, each {"index", "name", "luid", "dedicatedMiB"}; a
// software rasteriser that the renderer reports is listed last with "softwareAdapter" true and
// index -1 (it cannot be chosen). "luid" is the adapter's identity text: vendor and device id in
// lower-case hexadecimal around a colon.
QJsonArray adapters();
// The device the renderer gets by default: {"name", "luid"} and the matching adapter's "index",
// or only "error" when no device can be made.
QJsonObject defaultDecoderDevice();

// Whether video may be composed on the GPU on this windowing platform: a desktop session
// ("xcb" or "wayland"). "offscreen" and every other platform compose on the processor.
bool gpuVideoPlatform(const QString& platformName);

}
