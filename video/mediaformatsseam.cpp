/*
 * Tells from a file name whether it is an image, a video or supported media. The preprocessor
 * picks one of two implementations: where the engine's header can be found, the calls forward to
 * it; otherwise a fixed list of video suffixes decides. Callers use the same functions either way.
 */
#include "video/mediaformatsseam.h"

#if __has_include("engine/mediaformats.h")
#include "engine/mediaformats.h"

namespace MediaFormatsSeam {

bool available() { return true; }
bool isImage(const QString& fileName) { return MediaFormats::isImage(fileName); }
bool isVideo(const QString& fileName) { return MediaFormats::isVideo(fileName); }
bool supportedExtension(const QString& fileName) { return MediaFormats::supportedExtension(fileName); }

}

#else

#include <QFileInfo>
#include <QStringList>

// Not finished: stands in for the media formats until they are merged; only the video
// suffixes are known here.
namespace MediaFormatsSeam {

bool available() { return false; }

// Nothing counts as an image here, so supportedExtension() below refuses still pictures too.
bool isImage(const QString&) { return false; }

bool isVideo(const QString& fileName)
{
    // Built once, on the first call. Entries must be lower case and without a dot, because the
    // suffix is lowered before the lookup.
    static const QStringList suffixes{
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv"),
        QStringLiteral("avi"), QStringLiteral("webm"), QStringLiteral("mxf"), QStringLiteral("mpg"),
        QStringLiteral("mpeg"), QStringLiteral("m2v"), QStringLiteral("ts"), QStringLiteral("m2ts"),
        QStringLiteral("mts"), QStringLiteral("vob"), QStringLiteral("wmv"), QStringLiteral("asf"),
        QStringLiteral("flv"), QStringLiteral("f4v"), QStringLiteral("ogv"), QStringLiteral("3gp"),
        QStringLiteral("3g2")};
    // Only the text after the last dot counts: "clip.final.MOV" gives "mov" and matches,
    // "clip.mp4.zip" gives "zip" and does not. A name without a dot yields -1 and is refused.
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && suffixes.contains(fileName.mid(dot + 1).toLower());
}

bool supportedExtension(const QString& fileName) { return isVideo(fileName); }

}

#endif
