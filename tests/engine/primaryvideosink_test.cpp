// The engine's primary sink belongs to whoever set it, and it may go before the engine while the
// player still decodes: a preview closed mid-cue, a check's sink on the stack. A QVideoSink says
// nothing before it goes (its `destroyed` comes after its own part is torn down), so a frame the
// decoding thread set into it then would write into freed memory. This plays a cue and drops the
// sink first, as the play-start benchmark does run after run; the sink takes a while to go and
// counts every frame it is handed in that time.
#include "engine/engine.h"
#include "testmain.h"

#include "mediafixtures.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUuid>
#include <QVideoFrame>
#include <QVideoSink>

#include <atomic>

namespace {

constexpr int Starts = 200;
constexpr int Patience = 30000;
// Longer than a frame period of the clip, and long enough for the player to carry out the stop.
constexpr int LingerMs = 50;

// A sink whose owner takes a while to let it go, as one with a window or a texture behind it
// does. Frames handed to it from the moment its destruction begins are counted, on whatever
// thread they come.
class LingeringSink : public QVideoSink
{
public:
    LingeringSink(std::atomic<int>& late, std::atomic<int>& shown)
    {
        connect(this, &QVideoSink::videoFrameChanged, this, [this, &late, &shown](const QVideoFrame& frame) {
            if (going)
                ++late;
            else if (frame.isValid())
                ++shown;
        }, Qt::DirectConnection);
    }
    ~LingeringSink() override
    {
        going = true;
        QThread::msleep(LingerMs);
    }

private:
    std::atomic<bool> going{false};
};

} // namespace

class PrimaryVideoSinkTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir media;
    QString clip;

private Q_SLOTS:
    void initTestCase()
    {
        qApp->setProperty("testLanguage", QStringLiteral("English"));
        QVERIFY(media.isValid());
        clip = MediaFixtures::videoWithAudio(QDir(media.path()));
        QVERIFY(!clip.isEmpty());
    }

    // Start, first picture, stop, and the sink goes before the engine: no frame reaches the sink
    // once its destruction has begun, in any of the starts.
    void sinkGoingBeforeTheEngineGetsNoFrame()
    {
        // Neither the caller's sink nor one of the engine's own goes while a player feeds it.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("destroyed while the player still fed it")));
        std::atomic<int> late{0};
        for (int start = 0; start < Starts; ++start) {
            std::atomic<int> shown{0};
            Engine engine;
            LingeringSink sink(late, shown);
            engine.setPrimaryVideoSink(&sink);
            QJsonObject cue = engine.defaults;
            cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
            cue.insert(QStringLiteral("mediaPath"), clip);
            engine.cues = QJsonArray{cue};
            engine.selectedIndex = 0;
            QVERIFY2(engine.command(QStringLiteral("play"), {}), qPrintable(engine.lastError));
            QVERIFY2(QTest::qWaitFor([&] { return shown.load() > 0; }, Patience),
                     qPrintable(QStringLiteral("start %1 showed no picture").arg(start)));
            engine.command(QStringLiteral("stop"), {});
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QCOMPARE(late.load(), 0);
    }
};

LUMORIN_TEST_MAIN(PrimaryVideoSinkTest)
#include "primaryvideosink_test.moc"
