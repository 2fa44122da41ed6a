// The cue runtime check's track transport scenarios against the real engine: retention,
// audio-tail drain and release of a linked cue's transport must all pass.
#include "selfcheck/selfcheckharness.h"
#include "selfcheck/transportretentionchecks.h"

#include <QFileInfo>
#include <QTest>

class TransportRetentionChecksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(folder.isValid());
        QVERIFY(wave(folder.file(QStringLiteral("cue.wav")), 1200));
    }

    void linkedTransportsPass()
    {
        QCOMPARE(TransportRetentionChecks::linkedTransports(folder.path()), 0);
        QVERIFY(QFileInfo::exists(folder.file(QStringLiteral("replacement.wav"))));
    }

    // The drain scenario brings its own longer file when the runtime scenarios have not
    // written it yet.
    void audioDrainPassesAndWritesItsFile()
    {
        QVERIFY(!QFileInfo::exists(folder.file(QStringLiteral("pool.wav"))));
        QCOMPARE(TransportRetentionChecks::audioDrain(folder.path()), 0);
        QCOMPARE(QFileInfo(folder.file(QStringLiteral("pool.wav"))).size(), 44 + 2200 * 96);
    }

    // Without its file nothing can be linked; the check names that step instead of going on.
    void missingCueFileStopsAtTheLink()
    {
        SelfCheck::TemporaryFolder empty;
        QCOMPARE(TransportRetentionChecks::linkedTransports(empty.path()), 504);
    }

private:
    SelfCheck::TemporaryFolder folder;
};

QTEST_MAIN(TransportRetentionChecksTest)
#include "transportretentionchecks_test.moc"
