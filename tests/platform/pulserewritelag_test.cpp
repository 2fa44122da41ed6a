#include "platform/audio/pulserewritelag.h"

#include <QList>
#include <QTest>

#include <utility>

using SoundCard::PulseRewriteLag;

// What a stream knows of its server's wait when a GO's head is placed. A stream that plays a cue
// asks for a report after every rewrite and every 125 ms besides, so quick answers pour in
// between two GOs; a long wait the server had a few seconds before must still be known then, or
// the head is placed too close and the server cuts it. It fades only with time.

namespace {

constexpr qint64 Ms = 1000000;        // ns
constexpr qint64 Start = 5000 * Ms;   // steady ns of the first answer

// Round trips as (us, steady ns when it came back).
using RoundTrips = QList<std::pair<qint64, qint64>>;

// Round trips of `us` coming back every `everyMs` for `forMs`, from `fromMs` after Start.
RoundTrips answers(qint64 us, qint64 fromMs, qint64 forMs, qint64 everyMs)
{
    RoundTrips list;
    for (qint64 atMs = fromMs; atMs < fromMs + forMs; atMs += everyMs)
        list.append({ us, Start + atMs * Ms });
    return list;
}

}

class PulseRewriteLagTest : public QObject
{
    Q_OBJECT

private slots:
    void theLongestRecentWaitIsKnown_data();
    void theLongestRecentWaitIsKnown();
};

void PulseRewriteLagTest::theLongestRecentWaitIsKnown_data()
{
    QTest::addColumn<RoundTrips>("roundTrips");
    QTest::addColumn<qint64>("askedAtMs");
    QTest::addColumn<qint64>("lowestUs");
    QTest::addColumn<qint64>("highestUs");

    const qint64 hold = PulseRewriteLag::HoldNs / Ms;
    const qint64 halfLife = PulseRewriteLag::HalfLifeNs / Ms;
    QTest::newRow("none measured") << RoundTrips() << qint64(0) << qint64(0) << qint64(0);
    // A rewrite every 85 ms of a playing cue and a probe every 125 ms: well over a hundred quick
    // answers in the five seconds to the next GO.
    QTest::newRow("a long wait, then five seconds of quick answers")
        << answers(20000, 0, 1, 1) + answers(300, 10, 5000, 40) << qint64(5000) << qint64(20000) << qint64(20000);
    QTest::newRow("a long wait, then hundreds of answers at once")
        << answers(20000, 0, 1, 1) + answers(300, 1, 1000, 1) << qint64(1000) << qint64(20000) << qint64(20000);
    QTest::newRow("a longer wait takes over at once")
        << answers(8000, 0, 1, 1) + answers(300, 1, 500, 50) + answers(20000, 600, 1, 1) << qint64(600)
        << qint64(20000) << qint64(20000);
    // Past its hold, a long wait fades by half each half-life: quick answers alone take over.
    QTest::newRow("one half-life past the hold")
        << answers(20000, 0, 1, 1) + answers(300, 10, hold + halfLife, 100) << hold + halfLife << qint64(9900)
        << qint64(10100);
    QTest::newRow("a long way past the hold")
        << answers(20000, 0, 1, 1) + answers(300, 10, hold + 10 * halfLife, 100) << hold + 10 * halfLife << qint64(300)
        << qint64(320);
    // A steady wait keeps itself known.
    QTest::newRow("a steady wait") << answers(3000, 0, 3 * hold, 125) << 3 * hold << qint64(3000) << qint64(3000);
}

void PulseRewriteLagTest::theLongestRecentWaitIsKnown()
{
    QFETCH(RoundTrips, roundTrips);
    QFETCH(qint64, askedAtMs);
    QFETCH(qint64, lowestUs);
    QFETCH(qint64, highestUs);
    PulseRewriteLag lag;
    for (const auto& [us, atNs] : std::as_const(roundTrips))
        lag.add(us, atNs);
    const qint64 known = lag.highUs(Start + askedAtMs * Ms);
    QVERIFY2(known >= lowestUs && known <= highestUs,
             qPrintable(QStringLiteral("%1 us known, expected %2 to %3 us").arg(known).arg(lowestUs).arg(highestUs)));
}

QTEST_GUILESS_MAIN(PulseRewriteLagTest)
#include "pulserewritelag_test.moc"
