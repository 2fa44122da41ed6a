#pragma once

#include <QJsonObject>

class QRhi;

// What the OpenGL driver behind a QRhi tells about the video memory, for the statistics:
// `dedicatedMiB` (the adapter's own memory), `budgetMiB` (what the driver lets this process
// use) and `usageMiB` (how much of that is taken now), each in MiB as a double. A figure the
// driver does not give is left out, so a driver without such queries answers an empty object.
// GUI thread; makes the QRhi's context current.
QJsonObject gpuVideoMemory(QRhi* rhi);
