// The coarse copies of a waveform that the timeline draws long files from answer every range of
// peaks exactly as a scan of those peaks does, also while the waveform grows.
#include "timeline/waveformlevels.h"

#include <QRandomGenerator>
#include <QTest>

class WaveformLevelsTest : public QObject
{
    Q_OBJECT

private slots:
    void rangesMatchAScan_data();
    void rangesMatchAScan();
};

void WaveformLevelsTest::rangesMatchAScan_data()
{
    // A row's peak count is also the random seed in the test, so each row repeats the same peaks
    // and ranges on every run.
    QTest::addColumn<int>("peaks");
    QTest::addColumn<int>("channels");
    QTest::newRow("fewer peaks than a bucket") << 3 << 1;
    QTest::newRow("odd count, stereo") << 1001 << 2;
    QTest::newRow("a power of two, eight channels") << 4096 << 8;
    QTest::newRow("long file, 5.1") << 125000 << 6;
}

void WaveformLevelsTest::rangesMatchAScan()
{
    QFETCH(int, peaks);
    QFETCH(int, channels);
    QRandomGenerator random(peaks);
    auto wave = QSharedPointer<Waveform>::create();
    wave->channels = channels;
    const auto fill = [&](int count) {
        while (wave->peaks.size() < count) {
            WavePeak peak;
            for (int c = 0; c < channels; ++c) {
                // Minima lie in (-1, 0] and maxima in [0, 1), so a scan that starts both at 0
                // loses nothing, and an empty range gives 0 for both.
                peak.minimum[c] = -float(random.generateDouble());
                peak.maximum[c] = float(random.generateDouble());
            }
            wave->peaks.append(peak);
        }
    };
    WaveformLevels levels;
    // The same levels object follows the wave twice, at a third of the peaks and again at the full
    // count, for example 333 and then 1001. The second pass fails if levels kept from the first
    // are not extended correctly.
    for (int count : { peaks / 3, peaks }) {
        fill(count);
        levels.follow(wave);
        for (int round = 0; round < 2000; ++round) {
            const qint64 first = random.bounded(count + 1);
            // Every third round may span the whole wave, the others at most a fiftieth of it: 0 to
            // 20 peaks for a count of 1001. Below 50 peaks the division gives 0, and qMax keeps
            // lengths of 0 and 1 possible. As first can equal count, ranges can be empty or run
            // past the last peak.
            const qint64 end = first + random.bounded(qMax(1, count / (round % 3 == 0 ? 1 : 50)) + 1);
            float lo[WavePeak::Channels] {};
            float hi[WavePeak::Channels] {};
            levels.range(first, end, channels, lo, hi);
            float scanLo[WavePeak::Channels] {};
            float scanHi[WavePeak::Channels] {};
            // The scan stops at count, so range() must ignore the part of a range that lies beyond
            // the peaks.
            for (qint64 k = first; k < qMin<qint64>(end, count); ++k) {
                for (int c = 0; c < channels; ++c) {
                    scanLo[c] = qMin(scanLo[c], wave->peaks.at(k).minimum[c]);
                    scanHi[c] = qMax(scanHi[c], wave->peaks.at(k).maximum[c]);
                }
            }
            for (int c = 0; c < channels; ++c) {
                QCOMPARE(lo[c], scanLo[c]);
                QCOMPARE(hi[c], scanHi[c]);
            }
        }
    }
}

QTEST_GUILESS_MAIN(WaveformLevelsTest)
#include "waveformlevels_test.moc"
