// The start-up video policy: which hardware decoding Qt's media backend may use, and the record
// of it that measurement reports copy.
#include "selfcheck/selfcheckharness.h"
#include "video/gpupreference.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QSettings>
#include <QTest>

// Runs the start-up policy against prepared inputs and checks the traces it leaves. Two of the
// tests set up a state first, an environment variable or a stored setting, then call
// GpuPreference::apply() and read back the "gpuSelection" property of the application object. The
// order matters, because the property is the result of that call and each row's call must see its
// own input. The platform test needs none of this and passes a name straight to a function.
class GpuPreferenceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void decodingHardware_data()
    {
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<QString>("expected");
        QTest::newRow("unset") << QByteArray() << QStringLiteral("vaapi");
        QTest::newRow("chosen by the user") << QByteArray("vulkan") << QStringLiteral("vulkan");
        QTest::newRow("set empty: none at all") << QByteArray("") << QString();
    }
    void decodingHardware()
    {
        QFETCH(QByteArray, preset);
        QFETCH(QString, expected);
        const SelfCheck::IsolatedSettings settings(QStringLiteral("GpuPreferenceTest"));
        // The variable belongs to the whole process, so each row sets or removes it and inherits
        // nothing from the row before. Asking isNull() instead of isEmpty() keeps "not set" apart
        // from "set to nothing".
        if (preset.isNull())
            qunsetenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES");
        else
            qputenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES", preset);
        GpuPreference::apply();
        QCOMPARE(qEnvironmentVariable("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"), expected);
        const QJsonObject selection = qApp->property("gpuSelection").toJsonObject();
        QCOMPARE(selection.value(QStringLiteral("decodingHardwareTypes")).toString(), expected);
    }

    // The "gpuAdapter" setting read as an adapter number. This test runs on the offscreen
    // platform, where no render device is probed, so the decoder record has no adapter and no
    // choice can mismatch it.
    void adapterSetting_data()
    {
        QTest::addColumn<QVariant>("setting");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("followsDecoder");
        QTest::newRow("absent: performance") << QVariant() << -1 << true;
        QTest::newRow("default") << QVariant(QStringLiteral("default")) << -1 << true;
        QTest::newRow("a number") << QVariant(QStringLiteral("2")) << 2 << false;
        QTest::newRow("capital P is no keyword") << QVariant(QStringLiteral("Performance")) << 0 << false;
        // 4294967296 is 2^32, one more than an unsigned 32-bit number can hold; the expected index
        // is 0, as for text that is no number.
        QTest::newRow("beyond 32 bits") << QVariant(QStringLiteral("4294967296")) << 0 << false;
        QTest::newRow("negative chooses nothing") << QVariant(QStringLiteral("-1")) << -1 << false;
    }
    void adapterSetting()
    {
        QFETCH(QVariant, setting);
        QFETCH(int, index);
        QFETCH(bool, followsDecoder);
        const SelfCheck::IsolatedSettings settings(QStringLiteral("GpuPreferenceTest"));
        // An invalid QVariant stands for a missing key, so nothing is written and "requested" must
        // come back as "performance".
        if (setting.isValid())
            QSettings().setValue(QStringLiteral("gpuAdapter"), setting);
        GpuPreference::apply();
        const QJsonObject selection = qApp->property("gpuSelection").toJsonObject();
        QCOMPARE(selection.value(QStringLiteral("requested")).toString(),
                 setting.isValid() ? setting.toString() : QStringLiteral("performance"));
        QCOMPARE(selection.value(QStringLiteral("renderAdapterIndex")).toInt(), index);
        // The index alone cannot tell the cases apart: "default" and "-1" both give -1, but only
        // "default" leaves a "policy" entry.
        QCOMPARE(selection.contains(QStringLiteral("policy")), followsDecoder);
        QCOMPARE(selection.value(QStringLiteral("adapterMismatch")).toBool(), false);
        QCOMPARE(selection.value(QStringLiteral("textureTransfer")).toString(), QStringLiteral("Native GPU texture import"));
        QVERIFY(selection.value(QStringLiteral("defaultD3D11Device")).toObject().contains(QStringLiteral("error")));
        // Nothing of this platform is switched that does not exist here.
        const QJsonObject timer = selection.value(QStringLiteral("timerPolicy")).toObject();
        // The fallback of true makes a missing key fail the comparison; with the usual false it
        // would pass unnoticed.
        QCOMPARE(timer.value(QStringLiteral("applicable")).toBool(true), false);
        QCOMPARE(timer.value(QStringLiteral("applied")).toBool(true), false);
    }

    void gpuVideoPlatform_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("gpu");
        QTest::newRow("X11") << "xcb" << true;
        QTest::newRow("Wayland") << "wayland" << true;
        QTest::newRow("offscreen") << "offscreen" << false;
        QTest::newRow("minimal") << "minimal" << false;
        QTest::newRow("another system's") << "windows" << false;
    }
    void gpuVideoPlatform()
    {
        QFETCH(QString, platform);
        QFETCH(bool, gpu);
        QCOMPARE(GpuPreference::gpuVideoPlatform(platform), gpu);
    }
};

// The macro creates the application object before the tests run, which qApp->property() depends
// on.
QTEST_MAIN(GpuPreferenceTest)
#include "gpupreference_test.moc"
