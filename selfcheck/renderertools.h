#pragma once

#include <QString>

// The external media tools shipped in "renderer" beside the program; on this platform the
// system's own tools stand in when that folder lacks them.
namespace RendererTools {

// Full path of the named tool ("ffmpeg", "ffprobe"): the program folder's "renderer" first,
// then the search path; empty when neither has it.
QString find(const QString& name);

}
