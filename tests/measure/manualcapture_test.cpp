// The manual capture as the built program runs it: every picture of the walk in both
// languages, each a real picture of a window or dialog, in the folder the command line names,
// while the user's own settings and the temporary folder are left as they were.
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

// Every picture the walk writes, in its order.
const QStringList Pictures = {
    "cue-list", "cue-list-live", "clip-1", "clip-2", "clip-3", "clip-4", "clip-4-loop", "clip-5",
    "clip-5-background", "clip-6", "clip-7", "project-settings", "marker-defaults", "outputs",
    "output-editor", "marker-library", "timeline", "dmx-network", "dmx-profile", "dmx-triggers",
    "dmx-output", "midi-settings", "midi-marker", "marker-editor", "system-settings",
    "update-download", "new-project", "recent-projects", "output-ndi", "output-blackmagic",
};

// A whole run of the walk, generously bounded for a loaded two-core machine.
constexpr int RunDeadlineMs = 240000;
const QByteArray UserSettings = "[General]\napiToken=the-users-own-token\nlanguage=Deutsch\n";

struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString errors;
};

// The fewest distinct colours and the largest share of one colour a picture of a window may
// have: a blank, a single-colour fill or a grab of nothing fails.
constexpr int MinimumColours = 16;
constexpr double MaximumOneColourShare = 0.97;

bool looksLikeAWindow(const QImage& image, QString* why)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2)
            ++counts[image.pixel(x, y)];
    }
    int most = 0;
    for (int count : std::as_const(counts))
        most = std::max(most, count);
    const double samples = double((image.width() + 1) / 2) * ((image.height() + 1) / 2);
    *why = QStringLiteral("%1 colours, one of them on %2 of the picture").arg(counts.size()).arg(most / samples);
    return counts.size() >= MinimumColours && most / samples <= MaximumOneColourShare;
}

}

class ManualCaptureTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyPictureInBothLanguages_data();
    void everyPictureInBothLanguages();
    void languagesDiffer_data();
    void languagesDiffer();
    void userSettingsAndTemporaryFolderUntouched();
    void unusablePictureFolderEndsEarly();

private:
    QProcessEnvironment environment() const;
    Run capture(const QString& workingFolder, const QStringList& arguments) const;
    QString picture(const QString& language, const QString& name) const;
    QStringList leftInTemporaryFolder() const;

    QTemporaryDir root;
    QString settingsFile;
    Run german;
    Run english;
};

QProcessEnvironment ManualCaptureTest::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("home/config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("home/data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("home/cache")));
    environment.insert(QStringLiteral("TMPDIR"), root.filePath(QStringLiteral("tmp")));
    return environment;
}

Run ManualCaptureTest::capture(const QString& workingFolder, const QStringList& arguments) const
{
    QDir().mkpath(workingFolder);
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(workingFolder);
    process.start(QStringLiteral(LUMORIN_PROGRAM), arguments);
    Run run;
    run.finished = process.waitForFinished(RunDeadlineMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitCode();
    run.errors = QString::fromUtf8(process.readAllStandardError()).right(2000);
    return run;
}

// German with every default: the pictures go to "docs/manual/images" below the working folder.
// English with the folder option left without its value: "--manual-language" is then the
// folder's name, and its own value still chooses English.
void ManualCaptureTest::initTestCase()
{
    QVERIFY(root.isValid());
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("tmp"))));
    settingsFile = root.filePath(QStringLiteral("home/config/Trevask/Lumorin.conf"));
    QVERIFY(QDir().mkpath(QFileInfo(settingsFile).path()));
    QFile seeded(settingsFile);
    QVERIFY(seeded.open(QIODevice::WriteOnly));
    seeded.write(UserSettings);
    seeded.close();

    german = capture(root.filePath(QStringLiteral("german")), { QStringLiteral("--manual-capture") });
    english = capture(root.filePath(QStringLiteral("english")),
                      { QStringLiteral("--manual-capture"), QStringLiteral("--manual-language"), QStringLiteral("English") });
    QVERIFY2(german.finished && german.exitCode == 0, qPrintable(QStringLiteral("German run: exit %1\n%2").arg(german.exitCode).arg(german.errors)));
    QVERIFY2(english.finished && english.exitCode == 0, qPrintable(QStringLiteral("English run: exit %1\n%2").arg(english.exitCode).arg(english.errors)));
}

QString ManualCaptureTest::picture(const QString& language, const QString& name) const
{
    const QString folder = language == QLatin1String("English") ? QStringLiteral("english/--manual-language")
                                                                 : QStringLiteral("german/docs/manual/images");
    return root.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

void ManualCaptureTest::everyPictureInBothLanguages_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    for (const QString& language : { QStringLiteral("Deutsch"), QStringLiteral("English") }) {
        for (const QString& name : Pictures)
            QTest::addRow("%s %s", qPrintable(language), qPrintable(name)) << language << name;
    }
}

void ManualCaptureTest::everyPictureInBothLanguages()
{
    QFETCH(QString, language);
    QFETCH(QString, name);
    QImageReader reader(picture(language, name));
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    // Dialogs are a few hundred pixels, the window at most the test display.
    QVERIFY2(image.width() >= 250 && image.height() >= 120 && image.width() <= 1920 && image.height() <= 1080,
             qPrintable(QStringLiteral("%1 x %2").arg(image.width()).arg(image.height())));
    QString why;
    QVERIFY2(looksLikeAWindow(image, &why), qPrintable(why));
}

// The window's pictures carry its translated sidebar and headings; a run that ignored the
// language would write the same pixels twice.
void ManualCaptureTest::languagesDiffer_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : Pictures)
        QTest::newRow(qPrintable(name)) << name;
}

void ManualCaptureTest::languagesDiffer()
{
    QFETCH(QString, name);
    const QImage inGerman(picture(QStringLiteral("Deutsch"), name));
    const QImage inEnglish(picture(QStringLiteral("English"), name));
    QVERIFY(!inGerman.isNull() && !inEnglish.isNull());
    QVERIFY(inGerman != inEnglish);
}

void ManualCaptureTest::userSettingsAndTemporaryFolderUntouched()
{
    QFile settings(settingsFile);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), UserSettings);
    QCOMPARE(leftInTemporaryFolder(), QStringList());
}

QStringList ManualCaptureTest::leftInTemporaryFolder() const
{
    return QDir(root.filePath(QStringLiteral("tmp"))).entryList({ QStringLiteral("LumorinManual*") }, QDir::AllEntries | QDir::Hidden);
}

// A picture folder below a plain file can never be made, whoever runs the test.
void ManualCaptureTest::unusablePictureFolderEndsEarly()
{
    const QString blocker = root.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const Run run = capture(root.filePath(QStringLiteral("blocked")), { QStringLiteral("--manual-capture"), blocker + QStringLiteral("/pictures") });
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 150);
    QCOMPARE(leftInTemporaryFolder(), QStringList());
}

QTEST_GUILESS_MAIN(ManualCaptureTest)
#include "manualcapture_test.moc"
