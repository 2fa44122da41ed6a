#pragma once

#include <QJsonObject>

// Two extra entry points that a build of Qt Multimedia's FFmpeg plug-in may carry for its
// texture copy pool: statistics, and a self-check. The plug-in is looked up in Qt's plug-in
// folder; without it, or without an entry point, statistics answer {"available": false} and the
// self-check 722. Main thread; the library handle and the statistics entry point are made once
// per process.
namespace QtMediaCopyPool {

// The self-check's result when its entry point cannot be resolved.
constexpr int MissingEntryPoint = 722;

QJsonObject statistics();
int selfTest();

}
