/*
 * Packs a fade key into drag data and reads it back on the drop side, where a missing format or an
 * unknown key yields an empty string.
 */
#include "timeline/fadedrag.h"

#include <QMimeData>

namespace FadeDrag {

QMimeData* data(const QString& key)
{
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(MimeType), key.toUtf8());
    return mime;
}

QString key(const QMimeData* data)
{
    if (!data || !data->hasFormat(QString::fromLatin1(MimeType)))
        return {};
    const QString text = QString::fromUtf8(data->data(QString::fromLatin1(MimeType)));
    return text == QStringLiteral("fadeInMs") || text == QStringLiteral("fadeOutMs") ? text : QString();
}

}
