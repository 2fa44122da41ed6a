#include "numberedpictures.h"
#include "runtimeshow.h"
#include "standinreceiver.h"
#include "testmain.h"

#include "monotonicclock.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVideoSink>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

// A film whose start is held back, as a busy machine holds it: its decoder or the whole process
// gets no processor for two seconds just as the film starts. Qt's renderer hands the backlog over
// as fast as the decoder catches up, and an audience must not see that as a fast-forward: the
// picture jumps once to where the film's clock is and then plays at its own rate. The pictures
// are read where they leave: the frames the engine hands the window's preview (the own player,
// as the media benchmark plays), and the pictures the stand-in NDI receiver gets from a show.

using namespace RuntimeShow;
using StandInReceiver::StandInFolder;

namespace {

constexpr int ClipRate = 25;
constexpr int ClipSeconds = 20;
constexpr double FrameMs = 1000.0 / ClipRate;
constexpr int HoldMs = 2000;
// Watched from the first picture for this long: the hold, then the judged seconds.
constexpr int WatchMs = HoldMs + 3500;
// A step of the picture that gains more than this on the wall clock is a jump; between jumps the
// picture never gains more. A loaded machine holds a picture back now and then (up to some
// hundred milliseconds on two busy cores), and the next one then gains that back; the backlog of
// the held start gains four times as much.
constexpr double GainBoundMs = 500.0;
// From the end of the first second of pictures after the hold, over two seconds: no more
// pictures than 1.2 times the film's rate, and at least half of it (the picture goes on).
constexpr double RateBound = 1.2;
constexpr double RateFloor = 0.5;

// How Qt's media backend names the thread of a stream's decoder, as the kernel keeps it (15
// characters).
constexpr char DecoderThread[] = "QFFmpeg::Stream";

enum class Path { OwnPlayer, ShowOnNdi };
enum class Hold { Decoder, Process };

struct Picture
{
    double atMs = 0.0;
    qint64 number = 0;
};

// The threads of this process with the given name.
QList<pid_t> threadsNamed(const QByteArray& name)
{
    QList<pid_t> found;
    QDirIterator tasks(QStringLiteral("/proc/self/task"));
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        QFile comm(task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            found.append(pid_t(QFileInfo(task).fileName().toInt()));
    }
    return found;
}

void sleepThroughHold(int)
{
    usleep(HoldMs * 1000);
}

// The decoding threads of every player get no further for HoldMs from now.
bool holdDecoders()
{
    const QList<pid_t> decoders = threadsNamed(QByteArray(DecoderThread));
    signal(SIGUSR1, sleepThroughHold);
    for (pid_t decoder : decoders)
        syscall(SYS_tgkill, getpid(), decoder, SIGUSR1);
    return !decoders.isEmpty();
}

// The whole process stands still for HoldMs, stopped from outside as the kernel stops a process
// it gives no processor.
bool holdProcess()
{
    return QProcess::startDetached(QStringLiteral("sh"),
                                   { QStringLiteral("-c"), QStringLiteral("kill -STOP %1; sleep %2; kill -CONT %1")
                                                               .arg(QCoreApplication::applicationPid())
                                                               .arg(HoldMs / 1000.0) });
}

// Pictures that follow on without a new number are repeats of the one before.
QList<Picture> distinct(const QList<Picture>& pictures)
{
    QList<Picture> changes;
    for (const Picture& picture : pictures) {
        if (changes.isEmpty() || changes.last().number != picture.number)
            changes.append(picture);
    }
    return changes;
}

// When the film went on after the hold: the picture after the longest pause, or the first one
// when the hold came before any.
double resumedMs(const QList<Picture>& pictures)
{
    double longest = 0.0;
    double resumed = pictures.first().atMs;
    for (int i = 1; i < pictures.size(); ++i) {
        const double pause = pictures.at(i).atMs - pictures.at(i - 1).atMs;
        if (pause > longest && pause > HoldMs / 2.0) {
            longest = pause;
            resumed = pictures.at(i).atMs;
        }
    }
    return resumed;
}

double gainMs(const Picture& from, const Picture& to)
{
    return double(to.number - from.number) * FrameMs - (to.atMs - from.atMs);
}

QString describe(const QList<Picture>& pictures)
{
    QStringList parts;
    for (const Picture& picture : pictures)
        parts.append(QStringLiteral("%1@%2").arg(picture.number).arg(qRound(picture.atMs)));
    return parts.join(QLatin1Char(' '));
}

} // namespace

Q_DECLARE_METATYPE(Path)
Q_DECLARE_METATYPE(Hold)

class LateStartTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void heldStartJumpsOnceThenPlaysAtItsRate_data();
    void heldStartJumpsOnceThenPlaysAtItsRate();

private:
    QList<Picture> watchOwnPlayer(Hold hold);
    QList<Picture> watchShowOnNdi(Hold hold);

    QTemporaryDir media;
    QString clip;
};

void LateStartTest::initTestCase()
{
    qputenv("NDI_RUNTIME_DIR_V6", StandInFolder.toLocal8Bit());
    QVERIFY(media.isValid());
    clip = NumberedPictures::clip(QDir(media.path()), ClipRate, ClipSeconds);
    QVERIFY(!clip.isEmpty());
}

void LateStartTest::cleanup()
{
    drainDeletions();
}

void LateStartTest::heldStartJumpsOnceThenPlaysAtItsRate_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<Hold>("hold");
    QTest::newRow("own player, decoder held at the GO") << Path::OwnPlayer << Hold::Decoder;
    QTest::newRow("own player, process stopped at its first picture") << Path::OwnPlayer << Hold::Process;
    QTest::newRow("show on NDI, decoder held at the GO") << Path::ShowOnNdi << Hold::Decoder;
    QTest::newRow("show on NDI, process stopped at its first picture") << Path::ShowOnNdi << Hold::Process;
}

void LateStartTest::heldStartJumpsOnceThenPlaysAtItsRate()
{
    QFETCH(Path, path);
    QFETCH(Hold, hold);
    const QList<Picture> seen = path == Path::OwnPlayer ? watchOwnPlayer(hold) : watchShowOnNdi(hold);
    if (QTest::currentTestFailed())
        return;
    const QList<Picture> pictures = distinct(seen);
    qInfo().noquote() << "pictures (number@ms after the GO):" << describe(pictures);
    QVERIFY2(pictures.size() > 10, qPrintable(QStringLiteral("%1 pictures left the program").arg(pictures.size())));

    // Jumps: steps that gain more than the bound at once. Between them the picture never gains
    // more than the bound on the wall clock: a backlog handed over fast shows here.
    QList<int> jumps;
    for (int i = 1; i < pictures.size(); ++i) {
        if (gainMs(pictures.at(i - 1), pictures.at(i)) > GainBoundMs)
            jumps.append(i);
    }
    QVERIFY2(jumps.size() <= 1, qPrintable(QStringLiteral("%1 jumps").arg(jumps.size())));
    jumps.append(pictures.size());
    int from = 0;
    for (int end : std::as_const(jumps)) {
        for (int i = from; i < end; ++i) {
            for (int j = i + 1; j < end; ++j) {
                QVERIFY2(gainMs(pictures.at(i), pictures.at(j)) <= GainBoundMs,
                         qPrintable(QStringLiteral("from picture %1 at %2 ms to picture %3 at %4 ms the film ran %5 ms "
                                                   "ahead of the wall clock")
                                        .arg(pictures.at(i).number)
                                        .arg(qRound(pictures.at(i).atMs))
                                        .arg(pictures.at(j).number)
                                        .arg(qRound(pictures.at(j).atMs))
                                        .arg(qRound(gainMs(pictures.at(i), pictures.at(j))))));
            }
        }
        from = end;
    }

    const double resumed = resumedMs(pictures);
    const auto inWindow = std::count_if(pictures.begin(), pictures.end(), [resumed](const Picture& picture) {
        return picture.atMs >= resumed + 1000 && picture.atMs < resumed + 3000;
    });
    QVERIFY2(double(inWindow) <= RateBound * 2 * ClipRate, qPrintable(QStringLiteral("%1 pictures in two seconds").arg(inWindow)));
    QVERIFY2(double(inWindow) >= RateFloor * 2 * ClipRate, qPrintable(QStringLiteral("%1 pictures in two seconds").arg(inWindow)));
}

QList<Picture> LateStartTest::watchOwnPlayer(Hold hold)
{
    Engine engine;
    engine.muted = true;
    engine.cues.append(cue(engine, clip));
    engine.selectedIndex = 0;
    QVideoSink preview;
    engine.setPrimaryVideoSink(&preview);
    QList<Picture> pictures;
    qint64 goNs = 0;
    bool held = false;
    connect(&preview, &QVideoSink::videoFrameChanged, this, [&](const QVideoFrame& frame) {
        const double atMs = MonotonicClock::msBetween(goNs, MonotonicClock::nowNs());
        if (const std::optional<qint64> number = NumberedPictures::numberOf(frame))
            pictures.append({ atMs, *number });
        if (hold == Hold::Process && !held)
            held = holdProcess();
    });
    goNs = MonotonicClock::nowNs();
    if (!engine.command(QStringLiteral("play"), {})) {
        QTest::qFail(qPrintable(engine.lastError), __FILE__, __LINE__);
        engine.setPrimaryVideoSink(nullptr);
        return {};
    }
    if (hold == Hold::Decoder)
        held = QTest::qWaitFor(holdDecoders, Patience);
    if (QTest::qWaitFor([&] { return !pictures.isEmpty(); }, Patience))
        QTest::qWait(WatchMs);
    engine.setPrimaryVideoSink(nullptr);
    const quint64 dropped = engine.player.lateFramesDropped();
    engine.command(QStringLiteral("stop"), {});
    qInfo() << "frames dropped as late:" << dropped;
    if (!held)
        QTest::qFail("the start could not be held", __FILE__, __LINE__);
    // Stopped while it played, the player's clock ran on: what the decoder had not shown by then
    // races to it, and the drops are counted where the statistics can read them.
    else if (hold == Hold::Process && dropped == 0)
        QTest::qFail("no frame was counted as dropped", __FILE__, __LINE__);
    return pictures;
}

QList<Picture> LateStartTest::watchShowOnNdi(Hold hold)
{
    const QString target = QStringLiteral("Late Start %1").arg(QCoreApplication::applicationPid());
    const QJsonObject output { { "id", "ndi" }, { "kind", "NDI" }, { "target", target }, { "width", 320 },
                              { "height", 180 }, { "fps", "50" } };
    HeadlessShow show(output, clip);
    NumberedPictures::Reader reader(target);
    // The receiver finds the sender once it exists; give both a moment before the GO.
    QTest::qWait(500);
    const auto wallMs = [] {
        using namespace std::chrono;
        return double(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count()) / 1000.0;
    };
    const double goMs = wallMs();
    bool held = false;
    if (!show.engine.command(QStringLiteral("play"), {})) {
        QTest::qFail(qPrintable(show.engine.lastError), __FILE__, __LINE__);
        return {};
    }
    if (hold == Hold::Decoder)
        held = QTest::qWaitFor(holdDecoders, Patience);
    const bool pictured = QTest::qWaitFor([&] { return !reader.pictures().isEmpty(); }, Patience);
    if (hold == Hold::Process && pictured)
        held = holdProcess();
    if (pictured)
        QTest::qWait(WatchMs);
    reader.stop();
    if (!reader.usable() || !held) {
        QTest::qFail(!held ? "the start could not be held" : "the stand-in receiver is not usable", __FILE__, __LINE__);
        return {};
    }
    QList<Picture> pictures;
    for (const NumberedPictures::Reader::Picture& picture : reader.pictures())
        pictures.append({ double(picture.sentAt) / 1e4 - goMs, picture.number });
    return pictures;
}

int main(int argc, char** argv)
{
    GpuPreference::chooseDecodingHardware();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return TestMain::run<LateStartTest>(argc, argv);
}

#include "latestart_test.moc"
