// The tester program started as a process on the test display: its render check leaves a picture
// of the window that shows the form, its policy checks run without a window, and the modes it
// cannot carry out end without a window and without passing.

#include <QColor>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int exitDeadlineMs = 60000;

struct Finished
{
    bool ended = false;
    int exitCode = -1;
    QByteArray errors;
};

Finished runTester(const QStringList& arguments)
{
    QProcess tester;
    tester.start(QStringLiteral(LUMORIN_TESTER), arguments);
    Finished result;
    result.ended = tester.waitForStarted(exitDeadlineMs) && tester.waitForFinished(exitDeadlineMs)
        && tester.exitStatus() == QProcess::NormalExit;
    if (!result.ended) {
        tester.kill();
        tester.waitForFinished();
    }
    result.exitCode = tester.exitCode();
    result.errors = tester.readAllStandardError();
    return result;
}

int distinctColours(const QImage& image, const QRect& area)
{
    QSet<QRgb> colours;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

} // namespace

class RenderCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void pictureShowsWindow();
    void modesOpenNoWindow_data();
    void modesOpenNoWindow();
    void engineIsCopyBesideTester();
};

// Under the 1920x1080 test display the window is 1120x900 on the dark page colour, with the
// banner's gradient at the top left and the form's texts and fields below it.
void RenderCheckTest::pictureShowsWindow()
{
    QTemporaryDir folder;
    const QString picture = folder.filePath("tester-window.png");
    const Finished run = runTester({ "--render-check", picture });
    QVERIFY2(run.ended, run.errors.constData());
    QCOMPARE(run.exitCode, 0);
    QImage image(picture);
    QVERIFY2(!image.isNull(), "no picture written");
    QCOMPARE(image.size(), QSize(1120, 900));
    image = image.convertToFormat(QImage::Format_RGB32);
    QCOMPARE(QColor(image.pixel(4, image.height() / 2)), QColor("#101722"));
    QVERIFY(distinctColours(image, QRect(24, 24, 430, 65)) > 100);
    QVERIFY(distinctColours(image, image.rect()) > 500);
    // The form below the banner: text and field borders, not an empty page.
    QVERIFY(distinctColours(image, QRect(24, 140, 1000, 400)) > 20);
    const QString copy = qEnvironmentVariable("LUMORIN_TESTER_PICTURE");
    if (!copy.isEmpty()) {
        QFile::remove(copy);
        QVERIFY(QFile::copy(picture, copy));
    }
}

void RenderCheckTest::modesOpenNoWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("policy checks win") << QStringList({ "--self-test", "--policy-self-test" }) << 0;
}

// The policy checks run without a window; the modes this version cannot carry out end at once
// with a failure that says so, never with 0. None grabs a window picture.
void RenderCheckTest::modesOpenNoWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QTemporaryDir folder;
    const QString picture = folder.filePath("window.png");
    const Finished run = runTester(arguments + QStringList { "--render-check", picture });
    QVERIFY2(run.ended, run.errors.constData());
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0)
        QVERIFY(run.errors.contains("not available in this version"));
    QVERIFY(!QFile::exists(picture));
}

// The engine the tester starts is a file of its own beside it, byte for byte the show program:
// an installed tester has no build tree for a link to point into.
void RenderCheckTest::engineIsCopyBesideTester()
{
    const QFileInfo engine(QFileInfo(QStringLiteral(LUMORIN_TESTER)).dir().filePath("LumorinBenchmarkEngine"));
    QVERIFY(engine.exists());
    QVERIFY(!engine.isSymLink());
    QVERIFY(engine.isExecutable());
    const auto digest = [](const QString& path) {
        QFile file(path);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        return file.open(QIODevice::ReadOnly) && hash.addData(&file) ? hash.result() : QByteArray();
    };
    const QByteArray program = digest(QStringLiteral(LUMORIN_PROGRAM));
    QVERIFY(!program.isEmpty());
    QCOMPARE(digest(engine.filePath()), program);
}

QTEST_GUILESS_MAIN(RenderCheckTest)
#include "rendercheck_test.moc"
