#pragma once

#include <QString>

// The external media tools shipped in "renderer" beside the program; on this platform the
// system's own tools stand in when that folder lacks them.
namespace RendererTools {

// Full path of the named tool ("ffmpeg", "ffprobe") as the proxy renderer finds it: the program
// folder's "renderer" first, then "../third_party/renderer", then the search path; empty when
// none has it.
QString find(const QString& name);

}
