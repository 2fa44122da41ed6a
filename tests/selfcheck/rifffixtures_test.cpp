/*
 * Checks RIFF pieces from the smallest up by comparing sizes, tags and little-endian fields at
 * fixed offsets: chunks, a list and a stream header first, then a complete WAV, then an AVI. The
 * WAV also serves as the reference for the AVI, whose audio payload must equal the WAV's samples.
 * The slots share no state, so each can run alone.
 */
#include "selfcheck/rifffixtures.h"

#include <QTest>
#include <QtEndian>

// The generated WAV and AVI fixtures, byte for byte where the checks rely on it.

namespace {

quint32 word(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

qint16 sample(const QByteArray& wav, int frame, int channel)
{
    // Samples start after the 44-byte header, and a frame is two 16-bit channels: frame 1, channel
    // 1 sits at 44 + 4 + 2 = 50.
    return qFromLittleEndian<qint16>(wav.constData() + 44 + frame * 4 + channel * 2);
}

} // namespace

class RiffFixturesTest : public QObject
{
    Q_OBJECT

private slots:
    void chunksPadOddPayloads();
    void wavLayoutAndSamples();
    void aviLayout();
};

void RiffFixturesTest::chunksPadOddPayloads()
{
    const QByteArray odd = RiffFixtures::chunk("abcd", "xyz");
    // 8 header bytes, 3 of payload and 1 of padding; the size field below still says 3, because
    // padding is not counted.
    QCOMPARE(odd.size(), 12);
    QCOMPARE(word(odd, 4), 3u);
    QCOMPARE(odd.back(), '\0');
    QCOMPARE(RiffFixtures::chunk("abcd", "wxyz").size(), 12);
    // A list's size covers its type as well: 4 + 2 = 6. The explicit length 12 keeps the zero
    // bytes in the expected literal.
    QCOMPARE(RiffFixtures::list("type", "12").left(12), QByteArray("LIST\x06\0\0\0type", 12));
    const QByteArray header = RiffFixtures::streamHeader("auds", QByteArray(), 4, 64000, 16000, 4);
    // The stream header comes without a chunk tag and size, so the offsets below count from its
    // own first byte.
    QCOMPARE(header.size(), 56);
    QCOMPARE(header.mid(4, 4), QByteArray(4, '\0'));
    QCOMPARE(word(header, 20), 4u);
    QCOMPARE(word(header, 24), 64000u);
    QCOMPARE(word(header, 32), 16000u);
    QCOMPARE(word(header, 36), 64000u);
    QCOMPARE(word(header, 40), 0xFFFFFFFFu);
    QCOMPARE(word(header, 44), 4u);
}

void RiffFixturesTest::wavLayoutAndSamples()
{
    const QByteArray wav = RiffFixtures::stereoWav();
    QCOMPARE(wav.size(), 44 + 64000);
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    QCOMPARE(word(wav, 4), 64036u);
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(word(wav, 16), 16u);
    QCOMPARE(word(wav, 24), 16000u);
    QCOMPARE(word(wav, 28), 64000u);
    QCOMPARE(wav.mid(36, 4), QByteArray("data"));
    QCOMPARE(word(wav, 40), 64000u);
    for (int frame = 0; frame < 4000; ++frame)
        QCOMPARE(sample(wav, frame, 0), qint16(0));
    QCOMPARE(sample(wav, 1, 1), qint16(1537));
    qint16 left = 0;
    qint16 right = 0;
    for (int frame = 0; frame < 16000; ++frame) {
        // Both maxima start at 0, so this finds the positive peak of each channel.
        left = std::max(left, sample(wav, frame, 0));
        right = std::max(right, sample(wav, frame, 1));
    }
    QCOMPARE(left, qint16(24575));
    QCOMPARE(right, qint16(9830));
}

void RiffFixturesTest::aviLayout()
{
    const QByteArray avi = RiffFixtures::embeddedAudioAvi();
    QCOMPARE(word(avi, 4), 64348u);
    QCOMPARE(avi.size(), 64348 + 8);
    QCOMPARE(avi.mid(8, 4), QByteArray("AVI "));
    QCOMPARE(avi.mid(12, 4), QByteArray("LIST"));
    QCOMPARE(word(avi, 16), 292u);
    QCOMPARE(avi.mid(20, 8), QByteArray("hdrlavih"));
    QCOMPARE(word(avi, 28), 56u);
    QCOMPARE(word(avi, 32), 1000000u);
    QCOMPARE(word(avi, 32 + 6 * 4), 2u); // streams
    const int movie = 12 + 8 + 292;
    QCOMPARE(avi.mid(movie, 4), QByteArray("LIST"));
    // The type takes 4 bytes, the picture chunk 8 + 16 and the audio chunk 8 + 64000, 64036
    // together.
    QCOMPARE(word(avi, movie + 4), 64036u);
    QCOMPARE(avi.mid(movie + 8, 8), QByteArray("movi00db"));
    QCOMPARE(avi.mid(movie + 12 + 8 + 16, 4), QByteArray("01wb"));
    // Reading to the end of the file also proves that nothing follows the audio chunk.
    QCOMPARE(avi.mid(movie + 12 + 8 + 16 + 8), RiffFixtures::stereoWav().mid(44));
}

QTEST_GUILESS_MAIN(RiffFixturesTest)
#include "rifffixtures_test.moc"
