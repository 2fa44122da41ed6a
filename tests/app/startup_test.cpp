// Start-up steps before and between the option tests.
#include "app/crashdiagnostics.h"
#include "app/i18n.h"
#include "app/settingsfile.h"
#include "app/startup.h"
#include "selfcheck/selfcheckharness.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QSurfaceFormat>
#include <QTest>

// Drives the start-up steps directly and checks what each leaves behind: a return value, an
// environment variable, the default surface format, an application property or the settings file's
// permissions. Slots with a `_data` partner run once per row of its table, the others once. They
// all share one process, so a variable or default set by one slot is still there for the next.
// Most slots therefore set or clear their inputs before calling the step.
class StartupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void crashReportFolderLength_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("installs");
        // An empty folder name is refused, and so is one beyond the longest accepted length of
        // 2047 characters. The rows at 2047 and 2048 pin that limit from both sides.
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("one character") << 1 << true;
        QTest::newRow("2047 characters") << 2047 << true;
        QTest::newRow("2048 characters") << 2048 << false;
        QTest::newRow("far too long") << 5000 << false;
    }
    void crashReportFolderLength()
    {
        QFETCH(int, length);
        QFETCH(bool, installs);
        QCOMPARE(CrashDiagnostics::installFromEnvironment(QString(length, QLatin1Char('d'))), installs);
    }

    void mediaBackend_data()
    {
        QTest::addColumn<QByteArray>("preset");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("unset") << QByteArray() << QByteArray("ffmpeg");
        QTest::newRow("empty") << QByteArray("") << QByteArray("ffmpeg");
        QTest::newRow("other backend kept") << QByteArray("gstreamer") << QByteArray("gstreamer");
    }
    void mediaBackend()
    {
        QFETCH(QByteArray, preset);
        QFETCH(QByteArray, expected);
        // A null array stands for a variable that is absent, `QByteArray("")` for one that is
        // present but empty. `isEmpty()` would merge the two rows, and the second case would go
        // untested.
        if (preset.isNull())
            qunsetenv("QT_MEDIA_BACKEND");
        else
            qputenv("QT_MEDIA_BACKEND", preset);
        Startup::prepareProcess();
        QCOMPARE(qgetenv("QT_MEDIA_BACKEND"), expected);
    }

    // The show program's first stage can play media (its output probe) before the adapter
    // policy: its decoders are set up before then.
    void decodingHardware()
    {
        // Earlier slots have already called `prepareProcess`, so without this a value left by them
        // could satisfy the comparison.
        qunsetenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES");
        Startup::prepareProcess();
        QCOMPARE(qgetenv("QT_FFMPEG_DECODING_HW_DEVICE_TYPES"), QByteArray("vaapi"));
    }

    void noVsync_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("swapInterval");
        // Only the exact value "1" turns the swap interval to 0. The other rows expect 1, Qt's own
        // default.
        QTest::newRow("1") << QByteArray("1") << 0;
        QTest::newRow("0") << QByteArray("0") << 1;
        QTest::newRow("2") << QByteArray("2") << 1;
        QTest::newRow("word") << QByteArray("yes") << 1;
    }
    void noVsync()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, swapInterval);
        // The default format is process-wide: without this reset the 0 from row "1" would still be
        // there in row "0".
        QSurfaceFormat::setDefaultFormat(QSurfaceFormat());
        qputenv("LUMORIN_PRESENT_NO_VSYNC", value);
        Startup::prepareProcess();
        // Cleared before the comparison, because a failing QCOMPARE returns at once and would
        // leave the variable to later calls of `prepareProcess`.
        qunsetenv("LUMORIN_PRESENT_NO_VSYNC");
        QCOMPARE(QSurfaceFormat::defaultFormat().swapInterval(), swapInterval);
    }

    void offscreenWithoutDisplay_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<QByteArray>("argument");
        QTest::addColumn<QByteArray>("platform");
        QTest::newRow("headless, no display") << QByteArray() << QByteArray("--headless") << QByteArray("offscreen");
        QTest::newRow("check, no display") << QByteArray() << QByteArray("--video-self-test") << QByteArray("offscreen");
        // An empty platform means the variable must stay unset: this row lacks a headless or check
        // option, the next one has a display.
        QTest::newRow("GUI, no display") << QByteArray() << QByteArray("--cpu-video") << QByteArray();
        QTest::newRow("headless with display") << QByteArray(":5") << QByteArray("--headless") << QByteArray();
    }
    void offscreenWithoutDisplay()
    {
        QFETCH(QByteArray, display);
        QFETCH(QByteArray, argument);
        QFETCH(QByteArray, platform);
        const QByteArray savedDisplay = qgetenv("DISPLAY");
        const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM");
        qunsetenv("QT_QPA_PLATFORM");
        qunsetenv("WAYLAND_DISPLAY");
        if (display.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", display);
        char program[] = "TrevaskLumorin";
        // `argv` needs writable characters, so the const row value is copied; the copy must
        // outlive the call.
        QByteArray option = argument;
        char* argv[] = { program, option.data() };
        Startup::chooseOffscreenWithoutDisplay(2, argv);
        QCOMPARE(qgetenv("QT_QPA_PLATFORM"), platform);
        qputenv("DISPLAY", savedDisplay);
        qputenv("QT_QPA_PLATFORM", savedPlatform);
    }

    void languageIsKnownBeforeTheFirstMode()
    {
        SelfCheck::IsolatedSettings isolated(QStringLiteral("LumorinStartupTest"));
        QSettings().setValue(QStringLiteral("language"), QStringLiteral("English"));
        Startup::loadLanguage(*qApp);
        QCOMPARE(qApp->property("uiLanguage").toString(), QStringLiteral("English"));
        QVERIFY(I18n::english());
        QSettings().remove(QStringLiteral("language"));
        Startup::loadLanguage(*qApp);
        QCOMPARE(qApp->property("uiLanguage").toString(), QStringLiteral("Deutsch"));
        QVERIFY(!I18n::english());
        // An invalid QVariant removes the dynamic property, so no language stays behind on the
        // shared application object.
        qApp->setProperty("uiLanguage", QVariant());
    }

    void settingsFileStaysPrivate()
    {
        SelfCheck::IsolatedSettings isolated(QStringLiteral("LumorinStartupTest"));
        Startup::loadLanguage(*qApp);
        const QString path = SettingsFile::path();
        const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // Keeps the owner, group and other bits but drops Qt's separate bits for the current user.
        // Mode 0600 reads as 0x6600 and masks to 0x6000, equal to `ownerOnly`; a group-readable
        // 0x6640 would leave 0x6040 and fail.
        const QFileDevice::Permissions ownerGroupOther = QFileDevice::Permissions::fromInt(0x7077);
        QCOMPARE((QFileInfo(path).permissions() & ownerGroupOther), ownerOnly);
        {
            // The inner scope matters: the destructor writes the pending value to disk, so the
            // next check sees the rewritten file.
            QSettings settings;
            settings.setValue(QStringLiteral("apiToken"), QStringLiteral("secret"));
        }
        // Rewriting the store keeps the narrowed permissions.
        QCOMPARE((QFileInfo(path).permissions() & ownerGroupOther), ownerOnly);
        QCOMPARE(QSettings().value(QStringLiteral("apiToken")).toString(), QStringLiteral("secret"));
    }
};

QTEST_MAIN(StartupTest)
#include "startup_test.moc"
