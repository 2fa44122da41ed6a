/*
 * Paints two small pictures and answers a file model's questions about icons and type texts from
 * them. The constructor does all the painting and translating; afterwards the overrides only pick
 * one of its results by whether the entry is a folder, or derive the type from the file name.
 * Access goes through shared(), which ties the provider's life to the application object.
 */
#include "ui/import/basicicons.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QThread>

namespace FileDialogs {

namespace {

constexpr int IconSize = 32;
constexpr qreal CornerRadius = 2;

void roundedBox(QPainter& painter, const QRectF& box, const char* colour)
{
    painter.setBrush(QColor(QString::fromLatin1(colour)));
    painter.drawRoundedRect(box, CornerRadius, CornerRadius);
}

}

BasicIcons::BasicIcons(QObject* parent)
    : QObject(parent)
    , folderIcon(makeIcon(true))
    , fileIcon(makeIcon(false))
    , folderType(QCoreApplication::translate("QFileDialog", "Folder"))
    , fileType(QCoreApplication::translate("QFileDialog", "File"))
{
}

BasicIcons* BasicIcons::shared()
{
    // Pixmaps and the parent link belong to the application's thread, so the application object
    // must exist and the call must come from its thread.
    Q_ASSERT(QCoreApplication::instance() && QCoreApplication::instance()->thread() == QThread::currentThread());
    // QPointer turns null when the provider is destroyed, so the next call makes a new one instead
    // of returning a dangling pointer.
    static QPointer<BasicIcons> provider;
    if (!provider)
        provider = new BasicIcons(QCoreApplication::instance());
    return provider;
}

QIcon BasicIcons::makeIcon(bool folder)
{
    QImage image(IconSize, IconSize, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; without the fill the area around the shapes would not
    // be transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (folder) {
        // The tab spans y 7 to 16 and the body starts at y 11, so drawing the body second hides
        // the tab's lower rounded corners.
        roundedBox(painter, QRectF(3, 7, 13, 9), "#218b9d");   // the tab
        roundedBox(painter, QRectF(3, 11, 26, 16), "#53cbd6"); // the body
    } else {
        roundedBox(painter, QRectF(7, 3, 19, 26), "#c1d0df"); // the page
        painter.setPen(QPen(QColor(QStringLiteral("#487e94")), 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter.drawLine(QPointF(11, 14), QPointF(22, 14));
        painter.drawLine(QPointF(11, 19), QPointF(22, 19));
    }
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}

QIcon BasicIcons::icon(IconType type) const
{
    // Types other than File, such as Drive or Computer, get the folder picture.
    return type == File ? fileIcon : folderIcon;
}

QIcon BasicIcons::icon(const QFileInfo& info) const
{
    return info.isDir() ? folderIcon : fileIcon;
}

QString BasicIcons::type(const QFileInfo& info) const
{
    if (info.isDir())
        return folderType;
    const QString suffix = info.suffix();
    // Only the part after the last dot counts: "mix.final.wav" gives "WAV", a name without a dot
    // the translated word.
    return suffix.isEmpty() ? fileType : suffix.toUpper();
}

}
