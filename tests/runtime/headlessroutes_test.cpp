#include "runtimeshow.h"
#include "standinreceiver.h"
#include "testmain.h"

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
using StandInReceiver::Receiver;
using StandInReceiver::near;
using StandInReceiver::StandInFolder;
using StandInReceiver::Left;
using StandInReceiver::Right;
using StandInReceiver::halvesClip;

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
    GpuPreference::chooseDecodingHardware();
    // The application class of the show program; its headless runs draw off screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    return TestMain::run<HeadlessRoutesTest>(argc, argv);
}

#include "headlessroutes_test.moc"
