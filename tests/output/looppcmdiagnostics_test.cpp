/*
 * Checks the loop PCM trace from its environment switch to the JSON it leaves on disk. record()
 * adds rows to a static array and write() puts that array and the events of PlaybackDiagnostics
 * into two files, which the tests read back. The files are named relative to the current
 * directory, so each test runs inside a temporary folder. The switch, the rows and that folder
 * outlive a single test, so init() and cleanup() reset what one test could pass on to the next.
 */
#include "app/playbackdiagnostics.h"
#include "output/looppcmdiagnostics.h"
#include "selfcheck/floataudiobuffer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A file that cannot be opened, and content that is not a JSON array, both give an empty array, so
// the callers' size checks fail before a row is indexed.
QJsonArray readArray(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).array();
}

} // namespace

class LoopPcmDiagnosticsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void environmentSwitch_data();
    void environmentSwitch();
    void offRecordsAndWritesNothing();
    void rowsAndFiles();
    void rowCap();
    void unwritableTraceWarns();

private:
    // One folder serves all tests of the object and goes with it, which is why cleanup() has to
    // remove the traces by name.
    QTemporaryDir folder;
    QString previousFolder;
};

void LoopPcmDiagnosticsTest::init()
{
    previousFolder = QDir::currentPath();
    QVERIFY(folder.isValid());
    QVERIFY(QDir::setCurrent(folder.path()));
    // The rows are static and write() does not empty them; without this reset the exact row counts
    // below would depend on which tests ran before.
    QMutexLocker lock(&LoopPcmDiagnostics::mutex);
    LoopPcmDiagnostics::rows = QJsonArray();
}

void LoopPcmDiagnosticsTest::cleanup()
{
    LoopPcmDiagnostics::enabled = false;
    QFile::remove(folder.filePath("cue-pcm-trace.json"));
    QFile::remove(folder.filePath("cue-playback-clock-trace.json"));
    QDir::setCurrent(previousFolder);
}

void LoopPcmDiagnosticsTest::environmentSwitch_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("unset") << QByteArray() << false;
    QTest::newRow("0") << QByteArray("0") << false;
    QTest::newRow("text") << QByteArray("yes") << false;
    QTest::newRow("2") << QByteArray("2") << false;
    QTest::newRow("1") << QByteArray("1") << true;
}

void LoopPcmDiagnosticsTest::environmentSwitch()
{
    QFETCH(QByteArray, value);
    QFETCH(bool, enabled);
    // The "unset" row holds a null byte array, which stands for a variable that does not exist
    // rather than one with an empty value.
    if (value.isNull())
        qunsetenv("LUMORIN_TRACE_LOOP_PCM");
    else
        qputenv("LUMORIN_TRACE_LOOP_PCM", value);
    QCOMPARE(LoopPcmDiagnostics::enabledByEnvironment(), enabled);
    qunsetenv("LUMORIN_TRACE_LOOP_PCM");
}

void LoopPcmDiagnosticsTest::offRecordsAndWritesNothing()
{
    LoopPcmDiagnostics::enabled = false;
    LoopPcmDiagnostics::record("cycle", "lane", SelfCheck::floatAudioBuffer(QList<float>(96, 0.0f), 2, 0), 0, 0, true,
                               true, "accept");
    LoopPcmDiagnostics::write();
    QVERIFY(LoopPcmDiagnostics::rows.isEmpty());
    QVERIFY(!QFile::exists("cue-pcm-trace.json"));
    QVERIFY(!QFile::exists("cue-playback-clock-trace.json"));
}

void LoopPcmDiagnosticsTest::rowsAndFiles()
{
    LoopPcmDiagnostics::enabled = true;
    PlaybackDiagnostics::begin();
    PlaybackDiagnostics::add("decode", 10, 25000, QJsonObject{{"id", "x"}});
    // 960 floats on 2 channels are 480 frames, which at 48 kHz last 10000 µs: the frames and
    // durationUs expected below.
    const QAudioBuffer buffer = SelfCheck::floatAudioBuffer(QList<float>(960, 0.0f), 2, 40000);
    LoopPcmDiagnostics::record("run-1:0", "audio", buffer, -12, 39000, true, false, "hold");
    // A null decision is allowed and reads back as an empty string.
    LoopPcmDiagnostics::record("run-1:0", "audio", buffer, -12, 49000, false, true, nullptr);
    LoopPcmDiagnostics::write();
    QJsonArray rows = readArray("cue-pcm-trace.json");
    QCOMPARE(rows.size(), 2);
    const QJsonObject row = rows[0].toObject();
    QCOMPARE(row["cycle"].toString(), QString("run-1:0"));
    QCOMPARE(row["lane"].toString(), QString("audio"));
    QCOMPARE(row["startUs"].toInteger(), 40000);
    QCOMPARE(row["durationUs"].toInteger(), 10000);
    QCOMPARE(row["frames"].toInteger(), 480);
    QCOMPARE(row["offsetMs"].toInteger(), -12);
    QCOMPARE(row["acceptedEndUs"].toInteger(), 39000);
    QCOMPARE(row["audible"].toBool(), true);
    QCOMPARE(row["ready"].toBool(), false);
    QCOMPARE(row["decision"].toString(), QString("hold"));
    QVERIFY(row["arrivalUs"].toInteger() >= 0);
    QCOMPARE(rows[1].toObject()["decision"].toString(), QString());
    const QJsonArray clock = readArray("cue-playback-clock-trace.json");
    QCOMPARE(clock.size(), int(PlaybackDiagnostics::events.size()));
    QVERIFY(!clock.isEmpty());
    PlaybackDiagnostics::finish();

    // Writing again writes the same rows plus any recorded since.
    LoopPcmDiagnostics::record("run-1:1", "audio", buffer, 0, 0, true, true, "accept");
    LoopPcmDiagnostics::write();
    rows = readArray("cue-pcm-trace.json");
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[2].toObject()["cycle"].toString(), QString("run-1:1"));
}

void LoopPcmDiagnosticsTest::rowCap()
{
    LoopPcmDiagnostics::enabled = true;
    const QAudioBuffer buffer = SelfCheck::floatAudioBuffer(QList<float>(2, 0.0f), 2, 0);
    // The cap keeps the oldest rows: of cycles 0 to 2099 the first 2048 stay, so the last is 2047,
    // and the final 52 are dropped. Evicting old rows instead would end at 2099.
    for (int i = 0; i < 2100; ++i)
        LoopPcmDiagnostics::record(QString::number(i), "lane", buffer, 0, 0, true, true, "accept");
    LoopPcmDiagnostics::write();
    const QJsonArray rows = readArray("cue-pcm-trace.json");
    QCOMPARE(rows.size(), 2048);
    QCOMPARE(rows.last().toObject()["cycle"].toString(), QString("2047"));
}

void LoopPcmDiagnosticsTest::unwritableTraceWarns()
{
    LoopPcmDiagnostics::enabled = true;
    // A folder where the file should be cannot be opened for writing.
    QVERIFY(QDir().mkdir("cue-pcm-trace.json"));
    // Has to be set before write(); the test also fails if the warning never comes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Loop PCM trace: cannot open .*cue-pcm-trace.json"));
    LoopPcmDiagnostics::write();
    // Failing to open the first trace must not keep the second from being written.
    QVERIFY(QFile::exists("cue-playback-clock-trace.json"));
    // QFile::remove() in cleanup() does not delete a directory, so it is removed here.
    QDir().rmdir("cue-pcm-trace.json");
}

QTEST_GUILESS_MAIN(LoopPcmDiagnosticsTest)
#include "looppcmdiagnostics_test.moc"
