/*
 * Pins down the text that identifies a screen, the conversion to device pixels, and the way back
 * from an identity to its QScreen. The first two checks work on fixed values; the last one needs
 * at least one screen, which it takes from the application that QTEST_MAIN sets up.
 */
#include "video/displayidentity.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

class DisplayIdentityTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void identityText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("expected");
        // A serial number goes last and the name is left out; without one the name leads instead.
        QTest::newRow("with serial number") << "N" << "S" << "M|X|S";
        QTest::newRow("without serial number, name first") << "N" << "" << "N|M|X";
        QTest::newRow("separator kept as it is") << "A|B" << "" << "A|B|M|X";
    }
    void identityText()
    {
        QFETCH(QString, name);
        QFETCH(QString, serial);
        QFETCH(QString, expected);
        QCOMPARE(DisplayIdentity::identityText(name, "M", "X", serial), expected);
    }

    void devicePixelsRoundHalvesAway()
    {
        // 1707 * 1.5 is 2560.5 and goes up to 2561; 960 * 1.5 is exactly 1440.
        QCOMPARE(DisplayIdentity::devicePixels(1707, 1.5), 2561);
        QCOMPARE(DisplayIdentity::devicePixels(960, 1.5), 1440);
    }

    void screensResolveByIdentity()
    {
        QScreen* primary = QGuiApplication::primaryScreen();
        QVERIFY(primary);
        QCOMPARE(resolveMonitor(monitorIdentity(primary)), QGuiApplication::screens().first());
        QVERIFY(!resolveMonitor(QString()));
        QVERIFY(!resolveMonitor("Gone|Monitor|0000"));
        QVERIFY(monitorIdentity(nullptr).isNull());
        const QJsonArray topology = displayTopology();
        QCOMPARE(topology.size(), QGuiApplication::screens().size());
        QCOMPARE(topology.first().toObject().value("id").toString(), monitorIdentity(QGuiApplication::screens().first()));
        QCOMPARE(topology.first().toObject().size(), 11);
    }
};

QTEST_MAIN(DisplayIdentityTest)
#include "displayidentity_test.moc"
