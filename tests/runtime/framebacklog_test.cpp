#include "numberedpictures.h"
#include "runtimeshow.h"
#include "standinreceiver.h"
#include "testmain.h"

#include "apiclient.h"
#include "statuspoller.h"

#include "control/api/api.h"
#include "runtime/runtimeoutputs.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

// Decoded frames on their way to the outputs when composing them takes longer than the clip's
// frame period: the route is held up on purpose here, as a heavy layout or the GPU path on a
// software rasteriser holds it up in a show. The route must keep up with the newest frame
// (older ones replaced and counted), the process's memory must stay flat, the API must keep
// answering, and after a seek has answered no picture of the old position may reach the
// receiver. A still is composed once, however often its transport hands it over.

using namespace RuntimeShow;
using StandInReceiver::StandInFolder;

namespace {

// The clip: 60 s at 100 fps, each picture showing its own number.
constexpr int ClipRate = 100;
constexpr int ClipSeconds = 60;
// Every route update costs this much: more than a frame period of the clip.
constexpr int HoldUpMs = 12;
// The run: this long before the seek, then on until the whole window has passed. 20 s rather
// than 30: with the hold-up a backlog grows by a sixth of the clip's rate, so without a bound it
// holds some 30 MB more of frames and answers the API seconds late well within that.
constexpr int BeforeSeekMs = 8000;
constexpr int WindowMs = 20000;
constexpr qint64 SeekToMs = 40000;
// A picture this close before the seek's position belongs to it (one is a few frames early).
constexpr qint64 SeekEarlyFrames = 10;
constexpr qint64 RssSlackBytes = 10 * 1024 * 1024;
// Status answers: 95 in 100 within 50 ms, and none behind a backlog. A loaded machine takes the
// processor from the GUI thread for longer than 50 ms now and then by itself, however free the
// thread is; a backlog makes every answer late, by seconds within the window.
constexpr double StatusBoundMs = 50.0;
constexpr double StatusShare = 0.95;
constexpr double StatusWorstMs = 500.0;

qint64 numberAt(qint64 startTimeUs)
{
    return (startTimeUs * ClipRate + 500000) / 1000000;
}

// Sender time stamps are wall-clock time in 100 ns units.
qint64 now100ns()
{
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
}

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

QString describe(const QList<StatusPoller::Sample>& samples)
{
    QList<double> times;
    int unanswered = 0;
    QStringList slow;
    for (const StatusPoller::Sample& sample : samples) {
        unanswered += sample.status == 200 ? 0 : 1;
        times.append(sample.ms());
        if (sample.ms() > StatusBoundMs)
            slow.append(QStringLiteral("%1 ms at %2 s").arg(sample.ms(), 0, 'f', 1)
                            .arg(double(sample.sentNs - samples.first().sentNs) / 1e9, 0, 'f', 2));
    }
    std::sort(times.begin(), times.end());
    const auto at = [&times](double share) { return times.isEmpty() ? -1.0 : times.at(qsizetype(share * double(times.size() - 1))); };
    return QStringLiteral("%1 polls, %2 unanswered, median %3 ms, p99 %4 ms, slowest %5 ms; over %6 ms: %7")
        .arg(samples.size())
        .arg(unanswered)
        .arg(at(0.5), 0, 'f', 1)
        .arg(at(0.99), 0, 'f', 1)
        .arg(at(1.0), 0, 'f', 1)
        .arg(StatusBoundMs)
        .arg(slow.isEmpty() ? QStringLiteral("none") : slow.join(QStringLiteral(", ")));
}

} // namespace

class FrameBacklogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void slowRouteKeepsUpWithTheNewestFrame();
    void stillIsComposedOnce();

private:
    QTemporaryDir media;
    QString clip;
};

void FrameBacklogTest::initTestCase()
{
    qputenv("NDI_RUNTIME_DIR_V6", StandInFolder.toLocal8Bit());
    QVERIFY(media.isValid());
    clip = NumberedPictures::clip(QDir(media.path()), ClipRate, ClipSeconds);
    QVERIFY(!clip.isEmpty());
}

void FrameBacklogTest::cleanup()
{
    drainDeletions();
}

void FrameBacklogTest::slowRouteKeepsUpWithTheNewestFrame()
{
    const QString target = QStringLiteral("Backlog Unit %1").arg(QCoreApplication::applicationPid());
    const QJsonObject output { { "id", "ndi" }, { "kind", "NDI" }, { "target", target }, { "width", 320 },
                               { "height", 180 }, { "fps", "50" } };
    HeadlessShow show(output, clip);
    QObject::connect(&show.engine, &Engine::framesChanged, &show.engine, [] { QThread::msleep(HoldUpMs); });
    qint64 taken = -1;
    show.outputs.onFrame = [&taken](const QString&, const QVideoFrame& frame, qint64) {
        taken = std::max(taken, numberAt(frame.startTime()));
    };
    Api api(&show.engine, "backlog");
    QVERIFY(api.listen(QHostAddress::LocalHost, 0));
    NumberedPictures::Reader reader(target);
    QVERIFY(show.engine.command(QStringLiteral("play"), {}));
    QVERIFY2(QTest::qWaitFor([&] { return reader.pictures().size() > 10; }, Patience), "no numbered picture arrived");
    QVERIFY(reader.usable());

    StatusPoller poller(ApiClient(api.port(), "backlog"), 50);
    poller.start();
    const qint64 residentBefore = residentBytes();
    QElapsedTimer window;
    window.start();

    QTest::qWait(BeforeSeekMs);
    QVERIFY(show.engine.command(QStringLiteral("seek"), { { "positionMs", SeekToMs } }));
    const qint64 answeredAt = now100ns();
    const qint64 seekAtMs = window.elapsed();
    const qint64 takenAtAnswer = taken;
    const qint64 seekFrame = SeekToMs * ClipRate / 1000;
    const auto reachedNewPosition = [&] {
        const QList<NumberedPictures::Reader::Picture> pictures = reader.pictures();
        return std::any_of(pictures.begin(), pictures.end(), [&](const NumberedPictures::Reader::Picture& picture) {
            return picture.sentAt > answeredAt && picture.number >= seekFrame;
        });
    };
    QVERIFY2(QTest::qWaitFor(reachedNewPosition, Patience), "the seek's position never reached the receiver");
    QTest::qWait(int(std::max<qint64>(0, WindowMs - window.elapsed())));
    const qint64 residentAfter = residentBytes();
    // The poll on its way is answered by the event loop, so that loop runs until the poller ends.
    std::atomic<bool> polling { true };
    std::thread stopper([&] {
        poller.stop();
        polling = false;
    });
    QTest::qWaitFor([&] { return !polling; }, Patience);
    stopper.join();
    reader.stop();

    const QList<StatusPoller::Sample> samples = poller.samples();
    const QJsonObject record = routeRecord(show.outputs, QStringLiteral("ndi"));
    qInfo().noquote() << describe(samples) << "| resident" << residentBefore / 1048576 << "->"
                      << residentAfter / 1048576 << "MB | replaced" << record.value("replacedFrames").toInteger()
                      << "old position" << record.value("oldPositionFrames").toInteger() << "| seek answered at"
                      << seekAtMs << "ms";

    // After the answer: the picture already handed to the route may still repeat, and then only
    // the new position's pictures come.
    QList<qint64> late;
    for (const NumberedPictures::Reader::Picture& picture : reader.pictures()) {
        if (picture.sentAt > answeredAt && picture.number > takenAtAnswer && picture.number < seekFrame - SeekEarlyFrames)
            late.append(picture.number);
    }
    QVERIFY2(late.isEmpty(), qPrintable(QStringLiteral("%1 pictures of the old position after the seek's answer "
                                                       "(route had taken up to %2): first %3")
                                            .arg(late.size())
                                            .arg(takenAtAnswer)
                                            .arg(late.value(0))));

    QVERIFY(samples.size() > 100);
    const auto inTime = std::count_if(samples.begin(), samples.end(), [](const StatusPoller::Sample& sample) {
        return sample.status == 200 && sample.ms() <= StatusBoundMs;
    });
    QVERIFY2(double(inTime) >= StatusShare * double(samples.size()), qPrintable(describe(samples)));
    for (const StatusPoller::Sample& sample : samples)
        QVERIFY2(sample.status == 200 && sample.ms() <= StatusWorstMs, qPrintable(describe(samples)));

    QVERIFY2(residentAfter - residentBefore <= RssSlackBytes,
             qPrintable(QStringLiteral("resident memory %1 -> %2 MB")
                            .arg(double(residentBefore) / 1048576, 0, 'f', 1)
                            .arg(double(residentAfter) / 1048576, 0, 'f', 1)));

    QVERIFY2(record.value("replacedFrames").toInteger() > 0, QJsonDocument(record).toJson().constData());
}

void FrameBacklogTest::stillIsComposedOnce()
{
    const QString target = QStringLiteral("Still Unit %1").arg(QCoreApplication::applicationPid());
    const QJsonObject output { { "id", "ndi" }, { "kind", "NDI" }, { "target", target }, { "width", 320 },
                               { "height", 180 }, { "fps", "50" } };
    const QString still = MediaFixtures::stillImage(QDir(media.path()));
    QVERIFY(!still.isEmpty());
    HeadlessShow show(output, still);
    QVERIFY(show.engine.command(QStringLiteral("play"), {}));

    // The still's transport hands its picture over on every step of its clock: two seconds of
    // them pass while it shows.
    const auto shownSince = [&]() -> qint64 {
        const CueRuntime::Cycle* pass = show.engine.runtime()->visual();
        return pass && pass->lastFrame.isValid() ? pass->lastFrameMs : -1;
    };
    QVERIFY2(QTest::qWaitFor([&] { return shownSince() >= 0; }, Patience), "the still never showed");
    const qint64 first = shownSince();
    QVERIFY2(QTest::qWaitFor([&] { return shownSince() >= first + 2000; }, Patience), "the still's clock stood");

    const QJsonObject record = routeRecord(show.outputs, QStringLiteral("ndi"));
    QVERIFY2(record.value("monitorAcceptedFrames").toInteger() >= 1, QJsonDocument(record).toJson().constData());
    QVERIFY2(record.value("monitorAcceptedFrames").toInteger() <= 2, QJsonDocument(record).toJson().constData());
}

int main(int argc, char** argv)
{
    GpuPreference::chooseDecodingHardware();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return TestMain::run<FrameBacklogTest>(argc, argv);
}

#include "framebacklog_test.moc"
