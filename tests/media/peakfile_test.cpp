/*
 * Checks PeakFile from both sides: write is judged by the raw bytes it leaves, and read by byte
 * arrays built without PeakFile::write. Header and fileBytes make well-formed or deliberately
 * broken input, sample makes a Waveform whose values vary by peak and channel, and writeBytes puts
 * bytes on disk. Building the input independently keeps a mistake shared by writer and reader from
 * cancelling itself out. The last test fills a folder with large files to see when write deletes
 * an older peak file and when it writes nothing.
 */
#include "media/peakfile.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

// The peak file on disk: the exact layout written, what the reader refuses, and the folder
// budget it is written under.

namespace {

// The defaults form a header that read accepts. Streamed field by field they take 4 + 8 + 4 + 4 =
// 20 bytes, so struct padding plays no part, but the order of the fields does.
struct Header
{
    quint32 magic = 0x4C4D5733;
    qint64 durationUs = 1000000;
    qint32 channels = 2;
    qint32 count = 2;
};

// header.count is not tied to peaks, which lets a row announce more peaks than the bytes hold.
// Each peak is 16 floats, a minimum and a maximum for 8 channels, 64 bytes in all.
QByteArray fileBytes(const Header& header, int peaks, float value = 0.5f)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // Without this, QDataStream writes a float as an 8-byte double and each peak would take 128
    // bytes.
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
    stream << header.magic << header.durationUs << header.channels << header.count;
    for (int index = 0; index < peaks * 16; ++index)
        stream << value;
    return bytes;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Only channels 0 to 2 are filled; the others stay as WavePeak initialises them. Peak 1, channel 1
// gets -0.01 * 2 = -0.02 and 0.02 * 2 = 0.04, the pair that the layout test looks for in the file.
Waveform sample(int peaks)
{
    Waveform waveform;
    waveform.durationUs = 123456;
    waveform.channels = 3;
    waveform.ready = true;
    for (int index = 0; index < peaks; ++index) {
        WavePeak peak;
        for (int channel = 0; channel < 3; ++channel) {
            peak.minimum[channel] = -0.01f * float(index + channel);
            peak.maximum[channel] = 0.02f * float(index + channel);
        }
        waveform.peaks.append(peak);
    }
    return waveform;
}

} // namespace

class PeakFileTest : public QObject
{
    Q_OBJECT

private slots:
    void writesTheExactLayout();
    void readerLimits_data();
    void readerLimits();
    void rejectedFileLeavesTheTargetAlone();
    void budgetMakesRoomOrRefuses();
};

void PeakFileTest::writesTheExactLayout()
{
    QTemporaryDir temporary;
    // The folders deep/er do not exist yet, so write has to create them.
    const QString path = QDir(temporary.path()).filePath(QStringLiteral("deep/er/") + QString(64, 'a') + ".peaks");
    const Waveform written = sample(5);
    PeakFile::write(path, written);

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // 20 header bytes plus 5 peaks of 64 bytes make 340.
    QCOMPARE(bytes.size(), 20 + 64 * 5);
    QCOMPARE(bytes.left(4), QByteArrayLiteral("LMW3"));
    // Big-endian: duration 123456 = 0x1E240 at 4..11, channels at 12, count at 16.
    QCOMPARE(bytes.mid(4, 8).toHex(), QByteArrayLiteral("000000000001e240"));
    QCOMPARE(bytes.mid(12, 4).toHex(), QByteArrayLiteral("00000003"));
    QCOMPARE(bytes.mid(16, 4).toHex(), QByteArrayLiteral("00000005"));
    // Peak 1, channel 1: minimum -0.02, then maximum 0.04; unused channels are written as 0.
    QDataStream stream(bytes.mid(20 + 64 + 8, 8));
    stream.setFloatingPointPrecision(QDataStream::SinglePrecision);
    float minimum = 0;
    float maximum = 0;
    stream >> minimum >> maximum;
    QCOMPARE(minimum, -0.02f);
    QCOMPARE(maximum, 0.04f);
    // Minimum and maximum alternate, 8 bytes per channel, so offset 48 inside peak 1 is the start
    // of channel 6, and these 16 bytes cover channels 6 and 7.
    QCOMPARE(bytes.mid(20 + 64 + 48, 16), QByteArray(16, '\0'));

    Waveform read;
    QVERIFY(PeakFile::read(path, read));
    QVERIFY(read.ready);
    QCOMPARE(read.durationUs, written.durationUs);
    QCOMPARE(read.channels, 3);
    QCOMPARE(read.peaks.size(), 5);
    // The last filled value of the last peak, 0.02 * 6 = 0.12, comes out right only if the peaks
    // before it were read at the right size.
    QCOMPARE(read.peaks.at(4).maximum[2], written.peaks.at(4).maximum[2]);
}

void PeakFileTest::readerLimits_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("peaks");

    const Header good;
    QTest::newRow("valid") << fileBytes(good, 2) << true << 2;
    QTest::newRow("no peaks") << fileBytes({ 0x4C4D5733, 1000, 1, 0 }, 0) << true << 0;
    QTest::newRow("extra bytes after the peaks") << fileBytes(good, 2) + "trailer" << true << 2;
    QTest::newRow("values outside -1..1 stand") << fileBytes(good, 2, 7.0f) << true << 2;
    QTest::newRow("wrong magic") << fileBytes({ 0x4C4D5732, 1000000, 2, 2 }, 2) << false << 0;
    QTest::newRow("duration 0") << fileBytes({ 0x4C4D5733, 0, 2, 2 }, 2) << false << 0;
    QTest::newRow("0 channels") << fileBytes({ 0x4C4D5733, 1000, 0, 2 }, 2) << false << 0;
    QTest::newRow("9 channels") << fileBytes({ 0x4C4D5733, 1000, 9, 2 }, 2) << false << 0;
    QTest::newRow("8 channels") << fileBytes({ 0x4C4D5733, 1000, 8, 2 }, 2) << true << 2;
    QTest::newRow("count -1") << fileBytes({ 0x4C4D5733, 1000, 2, -1 }, 2) << false << 0;
    QTest::newRow("count above the limit") << fileBytes({ 0x4C4D5733, 1000, 2, 125001 }, 2) << false << 0;
    // Two peaks, 128 bytes, follow a header that announces three.
    QTest::newRow("count larger than the file holds") << fileBytes({ 0x4C4D5733, 1000, 2, 3 }, 2) << false << 0;
    QTest::newRow("truncated inside a peak") << fileBytes(good, 2).chopped(3) << false << 0;
    // The channel field occupies bytes 12 to 15, so a file of 15 bytes ends one byte short of
    // completing it.
    QTest::newRow("truncated header") << fileBytes(good, 0).left(15) << false << 0;
    QTest::newRow("not a number") << fileBytes(good, 2, std::numeric_limits<float>::quiet_NaN()) << false << 0;
    QTest::newRow("infinite") << fileBytes(good, 2, std::numeric_limits<float>::infinity()) << false << 0;
    // 20 + 125000 * 64 = 8000020 bytes, the largest file the peak limit can call for.
    QTest::newRow("largest count") << fileBytes({ 0x4C4D5733, 1000, 2, 125000 }, 125000) << true << 125000;
    // 9000000 bytes is still read (the header and peaks decide); one byte more is refused unread.
    QByteArray limit = fileBytes({ 0x4C4D5733, 1000, 2, 125000 }, 125000);
    // Adds 9000000 - 8000020 = 999980 filler bytes behind the peaks, which are tolerated just like
    // the short trailer above.
    limit.append(QByteArray(PeakFile::MaximumFileBytes - limit.size(), 'x'));
    QTest::newRow("exactly the size limit") << limit << true << 125000;
    QTest::newRow("one byte over the size limit") << limit + "x" << false << 0;
}

void PeakFileTest::readerLimits()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(int, peaks);
    QTemporaryDir temporary;
    const QString path = QDir(temporary.path()).filePath(QStringLiteral("file.peaks"));
    QVERIFY(writeBytes(path, bytes));
    // A fresh Waveform for each row: a rejected file must leave it not ready and without peaks,
    // which is why the rejecting rows expect 0.
    Waveform target;
    QCOMPARE(PeakFile::read(path, target), accepted);
    QCOMPARE(target.ready, accepted);
    QCOMPARE(target.peaks.size(), peaks);
}

void PeakFileTest::rejectedFileLeavesTheTargetAlone()
{
    QTemporaryDir temporary;
    const QString path = QDir(temporary.path()).filePath(QStringLiteral("file.peaks"));
    Header header;
    header.count = 3;
    // The header is valid and matches the amount of data, so only the peak values give a ground
    // for rejection. The target differs from the file in count, 4 against 3, and in duration,
    // 123456 against 1000000, so a half-filled result would be noticed.
    QVERIFY(writeBytes(path, fileBytes(header, 3, std::numeric_limits<float>::quiet_NaN())));
    Waveform target = sample(4);
    target.ready = false;
    target.error = QStringLiteral("kept");
    QVERIFY(!PeakFile::read(path, target));
    QCOMPARE(target.peaks.size(), 4);
    QCOMPARE(target.durationUs, 123456);
    QVERIFY(!target.ready);
    QVERIFY(QFile::exists(path));
}

void PeakFileTest::budgetMakesRoomOrRefuses()
{
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    // Two large older peak files, 62 MiB each: the new file needs the oldest to go.
    const QString older = dir.filePath(QString(64, '1') + ".peaks");
    const QString newer = dir.filePath(QString(64, '2') + ".peaks");
    for (const QString& path : { older, newer }) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(62ll * 1024 * 1024));
    }
    QFile aged(older);
    QVERIFY(aged.open(QIODevice::ReadWrite));
    // Both files were made moments apart; moving this one back by 100 seconds settles which is the
    // oldest.
    QVERIFY(aged.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-100), QFileDevice::FileModificationTime));
    aged.close();
    const Waveform waveform = sample(125000);
    const QString target = dir.filePath(QString(64, '3') + ".peaks");
    // All three files would come to 2 * 65011712 + 8000020 = 138023444 bytes. Without the oldest
    // it is 73011732, so the newer one can stay.
    PeakFile::write(target, waveform);
    QVERIFY(QFile::exists(target));
    QVERIFY(!QFile::exists(older));
    QVERIFY(QFile::exists(newer));
    QCOMPARE(QFileInfo(target).size(), PeakFile::bytesFor(125000));

    // A foreign file that leaves no room: nothing foreign goes, and nothing is written.
    QFile foreign(dir.filePath(QStringLiteral("foreign.bin")));
    // This file alone uses up the whole budget, so even deleting all the peak files would not make
    // room for the 20 + 640 = 660 bytes of the next write.
    QVERIFY(foreign.open(QIODevice::WriteOnly) && foreign.resize(PeakFile::FolderBudgetBytes));
    foreign.close();
    const QString refused = dir.filePath(QString(64, '4') + ".peaks");
    PeakFile::write(refused, sample(10));
    QVERIFY(!QFile::exists(refused));
    QVERIFY(foreign.exists());
}

QTEST_GUILESS_MAIN(PeakFileTest)
#include "peakfile_test.moc"
