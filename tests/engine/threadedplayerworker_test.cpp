// A pass player's worker goes with its QMediaPlayer and the audio buffer outputs it gave that
// player. Qt 6.8 leaves a buffer output it was given pointing at the player even after the
// player let go of it, and the output's destructor calls that player: an output that outlives
// its player calls into freed memory. This test runs with the allocator poisoning freed memory
// (see tests/CMakeLists.txt), so such a call ends the test with a crash instead of going by
// unnoticed, as it does most of the time in a show.
#include "engine/threadedplayerworker.h"
#include "output/floataudioformat.h"
#include "testmain.h"

#include <QAudioFormat>
#include <QTest>

#include <memory>

class ThreadedPlayerWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void goesWithItsBufferOutputs_data();
    void goesWithItsBufferOutputs();
};

void ThreadedPlayerWorkerTest::goesWithItsBufferOutputs_data()
{
    QTest::addColumn<QList<bool>>("formats");
    // Each entry is one format the owner asked for: valid (a buffer output) or none.
    QTest::newRow("one buffer output") << QList<bool> { true };
    QTest::newRow("buffer output replaced") << QList<bool> { true, true };
    QTest::newRow("buffer output given up") << QList<bool> { true, false };
    QTest::newRow("no buffer output") << QList<bool> { false };
}

void ThreadedPlayerWorkerTest::goesWithItsBufferOutputs()
{
    QFETCH(QList<bool>, formats);
    // Several workers, as a show's passes come and go, so that freed players are reused.
    for (int worker = 0; worker < 20; ++worker) {
        auto playerWorker = std::make_unique<ThreadedPlayerWorker>(std::make_shared<ThreadedPlayerLink>());
        playerWorker->create();
        quint64 serial = 0;
        for (bool valid : formats)
            playerWorker->setAudioBufferFormat(valid ? floatAudioFormat(2) : QAudioFormat(), ++serial);
        playerWorker.reset();
    }
}

LUMORIN_TEST_MAIN(ThreadedPlayerWorkerTest)
#include "threadedplayerworker_test.moc"
