#include "video/mediaformatsseam.h"

#if __has_include("engine/mediaformats.h")
#include "engine/mediaformats.h"

namespace MediaFormatsSeam {

bool available() { return true; }
bool isVideo(const QString& fileName) { return MediaFormats::isVideo(fileName); }
bool supportedExtension(const QString& fileName) { return MediaFormats::supportedExtension(fileName); }

}

#else

// Not finished: without the media formats no path counts as video or as supported.
namespace MediaFormatsSeam {

bool available() { return false; }
bool isVideo(const QString&) { return false; }
bool supportedExtension(const QString&) { return false; }

}

#endif
