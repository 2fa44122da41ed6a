// The painted brand pictures as they leave the painters: the splash at its requested size with
// the version badge where the layout puts it, and the banner scaled by its height only.
#include "ui/shell/brandart.h"

#include <QImage>
#include <QTest>

#include <cmath>

namespace {

bool near(QColor seen, QColor wanted, int tolerance)
{
    return std::abs(seen.red() - wanted.red()) <= tolerance && std::abs(seen.green() - wanted.green()) <= tolerance
        && std::abs(seen.blue() - wanted.blue()) <= tolerance;
}

// The column of the banner's playhead: the pinkest pixel (red and blue high, green low) halfway
// down, left of the name (which starts 220 design units in).
int playheadColumn(const QImage& banner)
{
    const int y = banner.height() / 2;
    int best = -1;
    int bestPinkness = 0;
    const int nameStart = 200 * banner.height() / 120;
    for (int x = 0; x < std::min(nameStart, banner.width()); ++x) {
        const QColor colour = banner.pixelColor(x, y);
        const int pinkness = (colour.red() + colour.blue()) / 2 - colour.green();
        if (pinkness > bestPinkness) {
            bestPinkness = pinkness;
            best = x;
        }
    }
    return best;
}

}

class BrandArtTest : public QObject
{
    Q_OBJECT

private slots:
    void splashCarriesTheVersionBadge_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("start-up splash") << QSize(960, 540);
        QTest::newRow("small") << QSize(600, 338);
        QTest::newRow("large") << QSize(1300, 731);
    }
    void splashCarriesTheVersionBadge()
    {
        QFETCH(QSize, size);
        const QImage splash = lumorinSplash(size, QStringLiteral("0.1.28")).toImage();
        QCOMPARE(splash.size(), size);
        // The badge: a lighter outline round a nearly opaque dark blue fill, left of its centred text.
        const QRect badge(std::lround(0.715 * size.width()), std::lround(0.86 * size.height()), std::lround(0.25 * size.width()),
                          std::lround(0.075 * size.height()));
        QVERIFY(near(splash.pixelColor(badge.left() + 3, badge.center().y()), QColor(8, 16, 30), 12));
        const int outline = std::max(splash.pixelColor(badge.left(), badge.center().y()).lightness(),
                                     splash.pixelColor(badge.left() - 1, badge.center().y()).lightness());
        QVERIFY(outline > splash.pixelColor(badge.left() + 3, badge.center().y()).lightness() + 15);
        // Light text in the middle of the badge.
        bool lettered = false;
        for (int x = badge.left() + badge.width() / 4; x < badge.right() - badge.width() / 4 && !lettered; ++x)
            lettered = splash.pixelColor(x, badge.center().y()).lightness() > 150;
        QVERIFY(lettered);
        // The stage picture fills the rest: the splash is not the plain base colour.
        QVERIFY(!near(splash.pixelColor(size.width() / 2, size.height() / 4), QColor(0x0c, 0x11, 0x1b), 3));
    }

    void bannerScalesWithItsHeight_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("title strip") << QSize(430, 55);
        QTest::newRow("tester") << QSize(430, 65);
        QTest::newRow("tall") << QSize(430, 120);
    }
    void bannerScalesWithItsHeight()
    {
        QFETCH(QSize, size);
        const QImage banner = brandArt(size).toImage();
        QCOMPARE(banner.size(), size);
        const double expected = 125.0 * size.height() / 120.0;
        const int found = playheadColumn(banner);
        QVERIFY2(std::abs(found - expected) <= 2.0, qPrintable(QStringLiteral("playhead at %1, expected %2").arg(found).arg(expected)));
    }
};

QTEST_MAIN(BrandArtTest)
#include "brandart_test.moc"
