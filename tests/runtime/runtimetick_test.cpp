#include "runtimeshow.h"
#include "testmain.h"

#include <QTemporaryDir>

#include <atomic>
#include <thread>

// The heartbeat against the decoding threads it shares passes with: a decoding thread that is
// held up inside a pass's audio intake (preempted on a loaded machine, or waiting for a sound
// card) must not stop the tick, or every other run freezes with it.

using namespace RuntimeShow;

class RuntimeTickTest : public QObject
{
    Q_OBJECT

private slots:
    void tickRunsOnWhileAPassIsHeldElsewhere();
};

void RuntimeTickTest::tickRunsOnWhileAPassIsHeldElsewhere()
{
    QTemporaryDir media;
    QVERIFY(media.isValid());
    const QString tone = MediaFixtures::audioOnly(QDir(media.path()), QStringLiteral("tone.wav"), 12);
    QVERIFY(!tone.isEmpty());
    Engine engine;
    engine.cues.append(cue(engine, tone));
    engine.selectedIndex = 0;
    engine.enableCueRuntime();
    CueRuntime& runtime = *engine.runtime();
    std::atomic<int> ticks { 0 };
    QObject::connect(&runtime.timer, &QTimer::timeout, &engine, [&ticks] { ++ticks; });
    QVERIFY(play(engine, 0));
    const auto livePass = [&runtime]() -> CueRuntime::Cycle* {
        for (const auto& run : runtime.runs) {
            for (const auto& pass : run->cycles) {
                if (pass->live && pass->audible)
                    return pass.get();
            }
        }
        return nullptr;
    };
    QTRY_VERIFY_WITH_TIMEOUT(livePass() != nullptr, Patience);
    CueRuntime::Cycle& pass = *livePass();
    QVERIFY(pass.soundCard);

    // Another thread holds the pass as a decoding thread does while it hands audio on, for
    // longer than any hand-off takes; the ticks meanwhile are counted when it lets go.
    std::atomic<bool> holding { false };
    std::atomic<int> ticksWhileHeld { -1 };
    std::thread holder([&] {
        QMutexLocker lock(&pass.mutex);
        const int before = ticks.load();
        holding = true;
        std::this_thread::sleep_for(std::chrono::seconds(3));
        ticksWhileHeld = ticks.load() - before;
    });
    QTRY_VERIFY(holding.load());
    QTRY_VERIFY_WITH_TIMEOUT(ticksWhileHeld.load() >= 0, 10000);
    holder.join();
    // 300 ticks are due in those 3 s; a tick that waits for the pass manages one at most.
    QVERIFY2(ticksWhileHeld.load() >= 20, qPrintable(QStringLiteral("%1 ticks while the pass was held").arg(ticksWhileHeld.load())));
    QVERIFY(!runtime.runs.empty());
    engine.command(QStringLiteral("stop"), {});
}

LUMORIN_TEST_MAIN(RuntimeTickTest)
#include "runtimetick_test.moc"
