// The eight-channel tone a GUI case plays: its header and lengths byte for byte, its first
// samples, and that a real decoder reads it as 48 kHz 7.1 of the declared length with each
// channel at its own pitch.
#include "tester/benchmarkfixtures.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>

namespace {

quint32 u32(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint32>(bytes.constData() + at);
}

quint16 u16(const QByteArray& bytes, int at)
{
    return qFromLittleEndian<quint16>(bytes.constData() + at);
}

qint16 sampleAt(const QByteArray& bytes, qint64 frame, int channel)
{
    return qFromLittleEndian<qint16>(bytes.constData() + 68 + frame * 16 + channel * 2);
}

// Zero crossings upward of one channel over the whole file: its frequency times the seconds.
int upwardCrossings(const QByteArray& bytes, int channel)
{
    const qint64 frames = (bytes.size() - 68) / 16;
    int count = 0;
    for (qint64 n = 1; n < frames; ++n) {
        if (sampleAt(bytes, n - 1, channel) < 0 && sampleAt(bytes, n, channel) >= 0)
            ++count;
    }
    return count;
}

}

class BenchmarkFixturesTest : public QObject
{
    Q_OBJECT

private slots:
    void headerAndLengths_data()
    {
        QTest::addColumn<int>("durationMs");
        QTest::newRow("3000 ms") << 3000;
        QTest::newRow("not a multiple of 10 ms") << 1237;
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
    }
    void headerAndLengths()
    {
        QFETCH(int, durationMs);
        const QString path = folder.filePath("tone.wav");
        QVERIFY(BenchmarkFixtures::surround(path, durationMs));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const quint32 data = 768u * quint32(std::max(durationMs, 0));
        QCOMPARE(bytes.size(), qsizetype(data + 68));
        QCOMPARE(bytes.left(4), QByteArray("RIFF"));
        QCOMPARE(u32(bytes, 4), data + 60);
        QCOMPARE(bytes.mid(8, 8), QByteArray("WAVEfmt "));
        QCOMPARE(u32(bytes, 16), 40u);
        QCOMPARE(u16(bytes, 20), quint16(0xFFFE));
        QCOMPARE(u16(bytes, 22), quint16(8));
        QCOMPARE(u32(bytes, 24), 48000u);
        QCOMPARE(u32(bytes, 28), 768000u);
        QCOMPARE(u16(bytes, 32), quint16(16));
        QCOMPARE(u16(bytes, 34), quint16(16));
        QCOMPARE(u16(bytes, 36), quint16(22));
        QCOMPARE(u16(bytes, 38), quint16(16));
        QCOMPARE(u32(bytes, 40), 0x63Fu);
        QCOMPARE(bytes.mid(44, 16).toHex(), QByteArray("0100000000001000800000aa00389b71"));
        QCOMPARE(bytes.mid(60, 4), QByteArray("data"));
        QCOMPARE(u32(bytes, 64), data);
    }

    void samplesAreQuietDistinctTonesFromPhaseZero()
    {
        const QString path = folder.filePath("tone.wav");
        QVERIFY(BenchmarkFixtures::surround(path, 1000));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        for (int k = 0; k < 8; ++k)
            QCOMPARE(sampleAt(bytes, 0, k), qint16(0));
        // 1310 x sin(2 pi 110 / 48000) = 18.86, cut toward zero.
        QCOMPARE(sampleAt(bytes, 1, 0), qint16(18));
        // Half a period of 110 Hz later the wave is below zero: truncation toward zero, not floor.
        QCOMPARE(sampleAt(bytes, 218 + 1, 0), qint16(1310 * std::sin(2 * M_PI * 219 * 110 / 48000.0)));
        for (int k = 0; k < 8; ++k) {
            int peak = 0;
            for (qint64 n = 0; n < 48000; ++n)
                peak = std::max(peak, std::abs(int(sampleAt(bytes, n, k))));
            QVERIFY2(peak == 1309 || peak == 1310, qPrintable(QString::number(peak)));
        }
        // One second: channel k crosses zero upward 110 x k times (less the start at phase zero).
        for (int k = 0; k < 8; ++k)
            QCOMPARE(upwardCrossings(bytes, k), 110 * (k + 1) - 1);
    }

    void aDecoderReadsSevenPointOne()
    {
        const QString path = folder.filePath("tone decoded.wav");
        QVERIFY(BenchmarkFixtures::surround(path, 2500));
        QProcess probe;
        probe.start("ffprobe", { "-v", "error", "-show_entries", "stream=sample_rate,channels,channel_layout,duration",
                                 "-of", "default=noprint_wrappers=1", path });
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        const QByteArray out = probe.readAllStandardOutput();
        QVERIFY2(out.contains("sample_rate=48000"), out.constData());
        QVERIFY2(out.contains("channels=8"), out.constData());
        QVERIFY2(out.contains("channel_layout=7.1"), out.constData());
        QVERIFY2(out.contains("duration=2.500000"), out.constData());
    }

    void anUnwritablePathFails()
    {
        QVERIFY(!BenchmarkFixtures::surround(folder.filePath("missing/tone.wav"), 100));
        QVERIFY(!BenchmarkFixtures::surround("/dev/full", 100));
    }

private:
    QTemporaryDir folder;
};

QTEST_APPLESS_MAIN(BenchmarkFixturesTest)
#include "benchmarkfixtures_test.moc"
