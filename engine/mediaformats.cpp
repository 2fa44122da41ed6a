/*
 * Sorts file names into images, videos and audio by their extension and builds the open dialog's
 * filter from the same three lists. An extension added to a list therefore reaches the tests and
 * the dialog together.
 */
#include "engine/mediaformats.h"

#include "app/i18n.h"

#include <QFileInfo>

namespace MediaFormats {

namespace {

const QStringList& imageExtensions()
{
    static const QStringList list { "png", "jpg", "jpeg", "bmp", "webp", "tif", "tiff" };
    return list;
}

const QStringList& videoList()
{
    static const QStringList list { "mp4", "m4v", "mov", "mkv", "avi", "webm", "mxf", "mpg", "mpeg", "m2v", "ts",
                                    "m2ts", "mts", "vob", "wmv", "asf", "flv", "f4v", "ogv", "3gp", "3g2" };
    return list;
}

const QStringList& audioList()
{
    static const QStringList list { "wav", "wave", "mp3", "flac", "aac", "m4a", "ogg", "oga", "opus",
                                    "aiff", "aif", "wma", "ac3", "eac3", "aifc", "caf", "alac" };
    return list;
}

// "Clip.final.MOV" gives "mov". A name without a dot gives an empty string, which the callers
// reject before they search a list.
QString suffix(const QString& fileName)
{
    return QFileInfo(fileName).suffix().toLower();
}

} // namespace

QStringList audioExtensions()
{
    return audioList();
}

QStringList videoExtensions()
{
    return videoList();
}

bool isImage(const QString& fileName)
{
    const QString s = suffix(fileName);
    return !s.isEmpty() && imageExtensions().contains(s);
}

// "a.png" passes both this and isImage(), so code that treats stills differently has to ask
// isImage() as well.
bool isVideo(const QString& fileName)
{
    const QString s = suffix(fileName);
    return !s.isEmpty() && (imageExtensions().contains(s) || videoList().contains(s));
}

bool supportedExtension(const QString& fileName)
{
    const QString s = suffix(fileName);
    return !s.isEmpty() && (imageExtensions().contains(s) || videoList().contains(s) || audioList().contains(s));
}

QString filter()
{
    QStringList patterns;
    for (const QStringList* list : { &videoList(), &audioList(), &imageExtensions() }) {
        for (const QString& extension : *list)
            patterns << QStringLiteral("*.") + extension;
    }
    // The translated pieces carry the brackets and the ";;" by which Qt separates filter entries,
    // so a translation has to keep them.
    return I18n::ui(QStringLiteral("Media (")) + patterns.join(QLatin1Char(' '))
        + I18n::ui(QStringLiteral(");;All files (*)"));
}

}
