#pragma once

#include <QString>

// The file-suffix classification belongs to the show document's media formats. Until that part
// is in this build, video paths are told by the video suffixes alone and `available` is false,
// so checks can say what they did not check.
namespace MediaFormatsSeam {

bool available();
bool isImage(const QString& fileName);
// A video file by its suffix; still images count here once the media formats are in the build.
bool isVideo(const QString& fileName);
bool supportedExtension(const QString& fileName);

}
