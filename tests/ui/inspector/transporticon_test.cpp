// The transport buttons' symbols, pixel by pixel.
#include "ui/inspector/transporticon.h"

#include <QTest>

namespace {

// Converts to one fixed format so that alpha and colour are read alike whatever format the pixmap
// uses.
QImage drawn(bool pause)
{
    return transportIcon(pause).pixmap(24, 24).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

class TransportIconTest : public QObject
{
    Q_OBJECT

private slots:
    void pauseIsTwoBars()
    {
        const QImage image = drawn(true);
        QCOMPARE(image.size(), QSize(24, 24));
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                // The ranges are inclusive: two bars 4 wide and 14 high, with columns 10 to 13 as
                // the gap. A softened edge fails either way, as faint pixels outside have alpha
                // and the colour compare inside includes alpha.
                const bool bar = y >= 5 && y <= 18 && ((x >= 6 && x <= 9) || (x >= 14 && x <= 17));
                QCOMPARE(image.pixelColor(x, y).alpha() > 0, bar);
                if (bar)
                    QCOMPARE(image.pixelColor(x, y), QColor(QStringLiteral("#e2e9f4")));
            }
        }
    }

    void playIsATrianglePointingRight()
    {
        const QImage image = drawn(false);
        QCOMPARE(image.pixelColor(10, 12), QColor(QStringLiteral("#e2e9f4")));
        QCOMPARE(image.pixelColor(18, 12), QColor(QStringLiteral("#e2e9f4")));
        // The last point tells a triangle from a square, because at x 18 the shape has narrowed
        // towards row 12.
        for (const QPoint outside : {QPoint(5, 12), QPoint(21, 12), QPoint(6, 2), QPoint(6, 22), QPoint(18, 6)})
            QCOMPARE(image.pixelColor(outside).alpha(), 0);
    }
};

QTEST_MAIN(TransportIconTest)
#include "transporticon_test.moc"
