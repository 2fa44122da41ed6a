#include "runtimeshow.h"

#include "output/ndiruntime.h"
#include "runtime/runtimeoutputs.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QTemporaryDir>

// The output routes in a process without windows, as a headless show runs them: no monitor
// window factory is installed and no widget exists. A cue played to an NDI output reaches the
// stand-in receiver with its picture, composed without any widget; a monitor output has nowhere
// to show and says so.

using namespace RuntimeShow;

namespace {

const QString StandInFolder = QFileInfo(QStringLiteral(LUMORIN_PROGRAM)).dir().filePath(QStringLiteral("ndi-standin"));

// The two halves of the test clip.
const QColor Left(220, 40, 30);
const QColor Right(30, 60, 220);

// 4 s of 320 x 180 at 25 fps: the left half one colour, the right half another, so a picture
// that is black, mirrored or shifted shows.
QString halvesClip(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("halves.mp4"));
    auto half = [](const QColor& colour) {
        return QStringLiteral("color=c=0x%1:s=160x180:r=25:d=4").arg(colour.name().mid(1));
    };
    return MediaFixtures::ffmpeg({ "-f", "lavfi", "-i", half(Left), "-f", "lavfi", "-i", half(Right), "-filter_complex",
                                   "hstack", "-c:v", "libx264", "-pix_fmt", "yuv420p", path })
        ? path
        : QString();
}

// The colour at one point of a received 32-bit frame; invalid for any other layout.
QColor colourAt(const NdiVideoFrame& frame, int x, int y)
{
    const bool rgbOrder = frame.fourCC == NDI_FOURCC_RGBA || frame.fourCC == NDI_FOURCC_RGBX;
    const bool bgrOrder = frame.fourCC == NDI_FOURCC_BGRA || frame.fourCC == NDI_FOURCC_BGRX;
    if (!frame.data || (!rgbOrder && !bgrOrder) || x >= frame.width || y >= frame.height
        || frame.lineStride < 4 * frame.width)
        return {};
    const uint8_t* pixel = frame.data + qsizetype(y) * frame.lineStride + 4 * x;
    return rgbOrder ? QColor(pixel[0], pixel[1], pixel[2]) : QColor(pixel[2], pixel[1], pixel[0]);
}

// Within what 4:2:0 coding and the colour conversions leave of a flat colour.
bool near(const QColor& seen, const QColor& wanted)
{
    return seen.isValid() && std::abs(seen.red() - wanted.red()) <= 24 && std::abs(seen.green() - wanted.green()) <= 24
        && std::abs(seen.blue() - wanted.blue()) <= 24;
}

// An NDI receiver of the stand-in runtime, in this process, for one source name.
class Receiver
{
public:
    explicit Receiver(const QString& sourceName)
        : wanted(sourceName)
    {
        if (runtime.findCreate)
            finder = runtime.findCreate(nullptr);
    }

    ~Receiver()
    {
        if (receiver)
            runtime.receiveDestroy(receiver);
        if (finder)
            runtime.findDestroy(finder);
    }

    bool usable() const { return runtime.usable() && runtime.standIn() && finder && runtime.receiveCreate; }

    // Looks for the source once, then takes what arrived within a few milliseconds; true when a
    // video frame came. Called again and again while the show's event loop runs in between.
    bool poll()
    {
        if (!receiver && !connect())
            return false;
        NdiVideoFrame video {};
        NdiAudioFrame audio {};
        const int type = runtime.receiveCapture(receiver, &video, &audio, nullptr, 5);
        if (type == NdiCaptureAudio)
            runtime.receiveFreeAudio(receiver, &audio);
        if (type != NdiCaptureVideo)
            return false;
        ++frames;
        size = QSize(video.width, video.height);
        left = colourAt(video, video.width / 4, video.height / 2);
        right = colourAt(video, 3 * video.width / 4, video.height / 2);
        runtime.receiveFreeVideo(receiver, &video);
        return true;
    }

    QString describe() const
    {
        return QStringLiteral("%1 frames, %2 x %3, left %4, right %5")
            .arg(frames)
            .arg(size.width())
            .arg(size.height())
            .arg(left.isValid() ? left.name() : QStringLiteral("unreadable"),
                 right.isValid() ? right.name() : QStringLiteral("unreadable"));
    }

    int frames = 0;
    QSize size;
    QColor left;
    QColor right;

private:
    bool connect()
    {
        uint32_t count = 0;
        const NdiSource* sources = runtime.findSources(finder, &count);
        for (uint32_t i = 0; sources && i < count; ++i) {
            if (!QString::fromUtf8(sources[i].name ? sources[i].name : "").contains(wanted))
                continue;
            const NdiReceiveSettings settings { sources[i], NdiReceiveBgrxOrBgra, NdiReceiveHighest, 1, "Headless routes" };
            receiver = runtime.receiveCreate(&settings);
            return receiver != nullptr;
        }
        return false;
    }

    const Ndi runtime;
    const QString wanted;
    NDIlib_find_instance_type finder = nullptr;
    NDIlib_recv_instance_type receiver = nullptr;
};

}

class HeadlessRoutesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void ndiRouteSendsThePictureWithoutWidgets();
    void monitorRouteWithoutWindowsShowsNothing();

private:
    QTemporaryDir media;
    QString clip;
};

void HeadlessRoutesTest::initTestCase()
{
    qputenv("NDI_RUNTIME_DIR_V6", StandInFolder.toLocal8Bit());
    QVERIFY(media.isValid());
    clip = halvesClip(QDir(media.path()));
    QVERIFY(!clip.isEmpty());
    QVERIFY(QApplication::allWidgets().isEmpty());
}

void HeadlessRoutesTest::cleanup()
{
    drainDeletions();
    QVERIFY(QApplication::allWidgets().isEmpty());
}

void HeadlessRoutesTest::ndiRouteSendsThePictureWithoutWidgets()
{
    // A name of its own: other tests' stand-in senders announce themselves in the same folder.
    const QString target = QStringLiteral("Headless Unit %1").arg(QCoreApplication::applicationPid());
    const QJsonObject output { { "id", "ndi" }, { "kind", "NDI" }, { "target", target }, { "width", 320 },
                               { "height", 180 }, { "fps", "25" } };
    HeadlessShow show(output, clip);
    Receiver receiver(target);
    QVERIFY(receiver.usable());
    QVERIFY(show.engine.command(QStringLiteral("play"), {}));

    qsizetype widgets = 0;
    const bool received = QTest::qWaitFor([&] {
        widgets = std::max(widgets, QApplication::allWidgets().size());
        return receiver.poll() && near(receiver.left, Left) && near(receiver.right, Right);
    }, Patience);
    QVERIFY2(received, qPrintable(receiver.describe()));
    QCOMPARE(receiver.size, QSize(320, 180));
    QCOMPARE(widgets, 0);

    const QJsonObject record = routeRecord(show.outputs, QStringLiteral("ndi"));
    QVERIFY2(record.value("monitorAcceptedFrames").toInteger() > 0, QJsonDocument(record).toJson().constData());
    QCOMPARE(record.value("monitorVisible").toBool(), false);
    QCOMPARE(record.value("staleImages").toInteger(), 0);
}

void HeadlessRoutesTest::monitorRouteWithoutWindowsShowsNothing()
{
    const QJsonObject output { { "id", "stage" }, { "kind", "Monitor" }, { "monitorId", "a|b|c" } };
    HeadlessShow show(output, clip);
    // Said once for the window, not on every update.
    QTest::ignoreMessage(QtWarningMsg, "No monitor windows in this process; monitor a|b|c shows nothing");
    QTest::failOnWarning(QRegularExpression(QStringLiteral("^No monitor windows")));
    QVERIFY(show.engine.command(QStringLiteral("play"), {}));

    qsizetype widgets = 0;
    const bool flowing = QTest::qWaitFor([&] {
        widgets = std::max(widgets, QApplication::allWidgets().size());
        return routeRecord(show.outputs, QStringLiteral("stage")).value("frames").toInteger() > 5;
    }, Patience);
    const QJsonObject record = routeRecord(show.outputs, QStringLiteral("stage"));
    QVERIFY2(flowing, QJsonDocument(record).toJson().constData());
    QCOMPARE(widgets, 0);
    QCOMPARE(record.value("monitorVisible").toBool(), false);
    QCOMPARE(record.value("monitorScreen").toString(), QString());
    QCOMPARE(record.value("monitorSwapInterval").toInt(), -1);
}

int main(int argc, char** argv)
{
    // The application class of the show program; its headless runs draw off screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    HeadlessRoutesTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "headlessroutes_test.moc"
