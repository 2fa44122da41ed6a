#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The external media tools shipped in "renderer" beside the program; on this platform the
// system's own tools stand in when that folder lacks them.
namespace RendererTools {

// How long a check lets one tool run before it kills it and counts the run as failed.
constexpr int RunDeadlineMs = 15000;

// Full path of the named tool ("ffmpeg", "ffprobe") as the proxy renderer finds it: the program
// folder's "renderer" first, then "../third_party/renderer", then the search path; empty when
// none has it.
QString find(const QString& name);

// Runs the named tool to its end, at most RunDeadlineMs; true when it exited with 0 in time.
// `output`, when given, receives its whole standard output; a failed run logs its standard
// error as one warning. A run past the deadline is killed before this returns.
bool run(const QString& name, const QStringList& arguments, QByteArray* output = nullptr);

}
