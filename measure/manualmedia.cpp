/*
 * Builds the sound, the film and the title picture in memory from constants, with no input. Both
 * media files take their audio from samples(), so their sound is identical byte for byte, and wrap
 * it in nested RIFF chunks. The poster is painted separately and shares nothing with them. A
 * change to the rate, channels or length must also be carried into the literal numbers of
 * aviHeader().
 */
#include "measure/manualmedia.h"

#include "app/i18n.h"
#include "selfcheck/rifffixtures.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QtEndian>

#include <cmath>
#include <cstdlib>

namespace ManualMedia {

namespace {

constexpr int SampleRate = 16000;
constexpr int Channels = 2;
constexpr int Seconds = 12;
constexpr int Frames = SampleRate * Seconds;
constexpr int BytesPerFrame = Channels * 2;
// 16000 frames of 4 bytes make 64000 bytes a second, so the 12 seconds take 768000 bytes.
constexpr int BytesPerSecond = SampleRate * BytesPerFrame;
// The constant the tone is written with; the bytes of the files depend on it, not on full 2 pi.
constexpr double TwoPi = 6.2831853;

// A sample value truncated toward zero, kept as its low 16 bits.
void putSample(char* at, double value)
{
    // The value passes through a signed 32-bit integer, so a negative sample keeps its two's
    // complement: -1.9 becomes -1 and is stored as FF FF.
    qToLittleEndian(quint16(qint32(value) & 0xFFFF), at);
}

QByteArray samples()
{
    // The buffer starts uninitialised and the loop must fill it completely: each 4-byte frame gets
    // its left sample at offset 0 and its right one at offset 2.
    QByteArray out(qsizetype(Frames) * BytesPerFrame, Qt::Uninitialized);
    for (int i = 0; i < Frames; ++i) {
        const double t = double(i) / SampleRate;
        // The level moves between 0.1 and 0.7, so the left peak stays within 0.7 * 26000 = 18200
        // and the right within 12600. Larger factors could leave the 16-bit range, where
        // putSample() wraps instead of clipping.
        const double envelope = 0.1 + 0.6 * std::abs(std::sin(2.1 * t));
        char* frame = out.data() + qsizetype(i) * BytesPerFrame;
        putSample(frame, envelope * 26000 * std::sin(TwoPi * 220 * i / SampleRate));
        putSample(frame + 2, envelope * 18000 * std::sin(TwoPi * 330 * i / SampleRate));
    }
    return out;
}

// One 2 x 2 bottom-up BGR picture in the show's dark teal, rows padded to four bytes.
QByteArray stillFrame()
{
    return QByteArray::fromHex("785a1e785a1e0000785a1e785a1e0000");
}

QByteArray aviHeader()
{
    using namespace RiffFixtures;
    // 64016 is one second of sound, 64000 bytes, plus one 16-byte picture.
    const QByteArray mainHeader = words({ 1000000, 64016, 0, 0, Seconds, 0, 2, 64000, 2, 2, 0, 0, 0, 0 });
    const QByteArray video = list("strl", chunk("strh", streamHeader("vids", "DIB ", 1, 1, Seconds, 0)) + chunk("strf", bitmapHeader()));
    // The audio rate is a fraction: 64000 / 4 = 16000 sample frames per second.
    const QByteArray audio = list("strl", chunk("strh", streamHeader("auds", QByteArray(4, '\0'), BytesPerFrame, BytesPerSecond, Frames, BytesPerFrame))
                                              + chunk("strf", pcmFormat(SampleRate, Channels)));
    return list("hdrl", chunk("avih", mainHeader) + video + audio);
}

void drawCentred(QPainter& painter, const QColor& colour, const QFont& font, const QRect& area, const QString& text)
{
    painter.setPen(colour);
    painter.setFont(font);
    painter.drawText(area, Qt::AlignCenter, text);
}

} // namespace

QByteArray openingWav()
{
    using namespace RiffFixtures;
    return chunk("RIFF", "WAVE" + chunk("fmt ", pcmFormat(SampleRate, Channels)) + chunk("data", samples()));
}

QByteArray openingAvi()
{
    using namespace RiffFixtures;
    const QByteArray sound = samples();
    QByteArray records;
    // The slice for second 11 runs from byte 704000 to 768000, so the twelve slices use up the
    // tone with no remainder.
    for (int second = 0; second < Seconds; ++second)
        records += chunk("00db", stillFrame()) + chunk("01wb", sound.mid(qsizetype(second) * BytesPerSecond, BytesPerSecond));
    return chunk("RIFF", "AVI " + aviHeader() + list("movi", records));
}

QImage poster()
{
    QImage image(640, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 640, 360);
    gradient.setColorAt(0, QColor(QStringLiteral("#071b2c")));
    gradient.setColorAt(1, QColor(QStringLiteral("#40194f")));
    painter.fillRect(image.rect(), gradient);
    QFont title(QStringLiteral("Segoe UI"));
    title.setPointSize(30);
    title.setWeight(QFont::DemiBold);
    drawCentred(painter, QColor(QStringLiteral("#41e6ef")), title, image.rect().adjusted(30, 0, -30, -20), QStringLiteral("SHOW OPENING"));
    QFont caption(QStringLiteral("Segoe UI"));
    caption.setPointSize(13);
    // The caption goes through the translation and follows the interface language, while the title
    // is fixed.
    drawCentred(painter, QColor(QStringLiteral("#dca4ed")), caption, QRect(0, 255, 640, 40), I18n::ui(QStringLiteral("GENERIERTE BEISPIELMEDIEN")));
    return image;
}

}
