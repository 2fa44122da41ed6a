#pragma once

#include <QString>

// The file-suffix classification belongs to the show document's media formats. Until that
// part is in this build the layout cannot tell a video path from another one; `available`
// says which case holds so tests and checks can state what they did not check.
namespace MediaFormatsSeam {

bool available();
bool isVideo(const QString& fileName);
bool supportedExtension(const QString& fileName);

}
