// The video layout check: its window step against shows made wrong on purpose, each failing with
// the code of the step that sees the fault, and the whole check as a run of the show program,
// which must leave the user's config folder exactly as it found it.
#include "selfcheck/selfcheckharness.h"
#include "selfcheck/videolayoutselftest.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

enum class Show { Right, AudioOnly, VideoOnly, FolderMissing };

// Every file below `folder` with a hash of its content.
QMap<QString, QByteArray> contents(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        QFile file(path);
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable");
        files.insert(QDir(folder).relativeFilePath(path), QCryptographicHash::hash(bytes, QCryptographicHash::Sha256));
    }
    return files;
}

// The cookie of the sound server the tests run against, else a place outside any config folder.
QString soundServerCookie(const QTemporaryDir& home)
{
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", QDir::homePath() + QStringLiteral("/.config"));
    const QString cookie = config + QStringLiteral("/pulse/cookie");
    return QFile::exists(cookie) ? cookie : home.filePath(QStringLiteral("pulse-cookie"));
}

} // namespace

Q_DECLARE_METATYPE(Show)

class VideoLayoutSelfTestTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        settings = std::make_unique<SelfCheck::IsolatedSettings>(QStringLiteral("LumorinVideoLayoutTest"));
        QVERIFY(folder.isValid());
    }
    void cleanupTestCase() { settings.reset(); }

    void compositionStepsPass()
    {
        QCOMPARE(VideoLayoutSteps::geometry(), 0);
        QCOMPARE(VideoLayoutSteps::raster(), 0);
        QCOMPARE(VideoLayoutSteps::normalisation(), 0);
        QCOMPARE(VideoLayoutSteps::frameOrientation(), 0);
    }

    void windowStepJudgesTheShow_data()
    {
        QTest::addColumn<Show>("show");
        QTest::addColumn<int>("code");
        QTest::newRow("a video cue, then an audio cue") << Show::Right << 0;
        // The layout tab hidden for the selected cue: it has no video.
        QTest::newRow("no video cue") << Show::AudioOnly << 269;
        // The tab stays when the second cue is selected: it has video as well.
        QTest::newRow("no audio cue") << Show::VideoOnly << 271;
        QTest::newRow("project folder missing") << Show::FolderMissing << 273;
    }
    void windowStepJudgesTheShow()
    {
        QFETCH(Show, show);
        QFETCH(int, code);
        QJsonArray cues = VideoLayoutSteps::windowCues(folder.path());
        QString projectFolder = folder.path();
        if (show == Show::AudioOnly)
            cues.replace(0, cues.at(1));
        if (show == Show::VideoOnly) {
            QJsonObject second = cues.at(0).toObject();
            second[QStringLiteral("id")] = QStringLiteral("second-video");
            cues.replace(1, second);
        }
        if (show == Show::FolderMissing)
            projectFolder = folder.file(QStringLiteral("missing"));
        QCOMPARE(VideoLayoutSteps::mainWindow(cues, projectFolder), code);
    }

    // The check builds a real main window, which reads and writes settings as it goes: the run
    // passes and the config folder with the user's settings in it is not touched.
    void runLeavesTheUsersConfigAlone()
    {
        QTemporaryDir home;
        const QString config = home.filePath(QStringLiteral("config"));
        {
            QSettings user(config + QStringLiteral("/Trevask/Lumorin.conf"), QSettings::IniFormat);
            user.setValue(QStringLiteral("ui/clipSettingsHeight"), 640);
            user.setValue(QStringLiteral("ui/clipSettingsCollapsed"), true);
            user.setValue(QStringLiteral("language"), QStringLiteral("English"));
        }
        const QMap<QString, QByteArray> before = contents(config);
        QVERIFY(!before.isEmpty());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        // The sound server's client library keeps its cookie in the config folder and makes one
        // where a fresh home has none; a user's folder has it already. Only the program's own
        // writes are judged here.
        environment.insert(QStringLiteral("PULSE_COOKIE"), soundServerCookie(home));
        QProcess run;
        run.setProcessEnvironment(environment);
        run.start(QStringLiteral(LUMORIN_PROGRAM), { QStringLiteral("--video-layout-self-test") });
        const bool finished = run.waitForFinished(240000);
        if (!finished) {
            run.kill();
            run.waitForFinished();
        }
        const QString errors = QString::fromUtf8(run.readAllStandardError());
        QVERIFY2(finished && run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 qPrintable(QString::number(run.exitCode()) + errors));
        QCOMPARE(contents(config), before);
    }

private:
    std::unique_ptr<SelfCheck::IsolatedSettings> settings;
    SelfCheck::TemporaryFolder folder;
};

QTEST_MAIN(VideoLayoutSelfTestTest)
#include "videolayoutselftest_test.moc"
