// The start-up video policy: which hardware decoding Qt's media backend may use, and the record
// of it that measurement reports copy.
#include "selfcheck/selfcheckharness.h"
#include "video/gpupreference.h"

#include <QGuiApplication>
#include <QJsonObject>
#include <QTest>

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
        if (preset.isNull())
            qunsetenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES");
        else
            qputenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES", preset);
        GpuPreference::apply();
        QCOMPARE(qEnvironmentVariable("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"), expected);
        const QJsonObject selection = qApp->property("gpuSelection").toJsonObject();
        QCOMPARE(selection.value(QStringLiteral("decodingHardwareTypes")).toString(), expected);
    }
};

QTEST_MAIN(GpuPreferenceTest)
#include "gpupreference_test.moc"
