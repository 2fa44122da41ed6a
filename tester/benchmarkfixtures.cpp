/*
 * Builds the tone file by arithmetic alone: surround() checks that the length fits, writes
 * header() once with the final data size and then streams the output of block() piece by piece.
 * The header is not patched afterwards, so the frame count must be settled before the first byte
 * goes out. put() gives each number its little-endian form.
 */
#include "tester/benchmarkfixtures.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace BenchmarkFixtures {

namespace {

constexpr int SampleRate = 48000;
constexpr int Channels = 8;
constexpr int BytesPerFrame = Channels * 2;
constexpr int BlockFrames = 480;
constexpr double BaseHz = 110.0;
constexpr double Amplitude = 1310.0;
// Front left, front right, centre, low frequency, back left, back right, side left, side right.
constexpr quint32 SevenOneMask = 0x0000063F;
// The 60 is what the RIFF size counts besides the samples: 4 for WAVE, 8 + 40 for the fmt chunk, 8
// for the head of the data chunk. At 768 bytes per ms the longest tone is 5592405 ms.
constexpr qint64 MaximumDataBytes = 0xFFFFFFFFLL - 60;

template<typename T>
void put(QByteArray& bytes, T value)
{
    char little[sizeof(T)];
    qToLittleEndian(value, little);
    bytes.append(little, sizeof(T));
}

QByteArray header(quint32 dataBytes)
{
    QByteArray bytes;
    bytes.append("RIFF");
    put<quint32>(bytes, dataBytes + 60);
    bytes.append("WAVEfmt ");
    put<quint32>(bytes, 40);
    put<quint16>(bytes, 0xFFFE);
    put<quint16>(bytes, Channels);
    put<quint32>(bytes, SampleRate);
    put<quint32>(bytes, SampleRate * BytesPerFrame);
    put<quint16>(bytes, BytesPerFrame);
    put<quint16>(bytes, 16);
    // The extension's 22 bytes: 2 for the valid bits, 4 for the mask, 16 for the format bytes.
    put<quint16>(bytes, 22);
    put<quint16>(bytes, 16);
    put<quint32>(bytes, SevenOneMask);
    bytes.append(QByteArray::fromHex("0100000000001000800000aa00389b71"));
    bytes.append("data");
    put<quint32>(bytes, dataBytes);
    return bytes;
}

QByteArray block(qint64 firstFrame, int frames)
{
    QByteArray bytes;
    bytes.reserve(frames * BytesPerFrame);
    for (qint64 n = firstFrame; n < firstFrame + frames; ++n) {
        for (int k = 1; k <= Channels; ++k) {
            // The phase comes from the absolute frame number, so a wave runs on without a jump
            // between blocks.
            const double phase = 2.0 * std::numbers::pi * double(n) * BaseHz * k / SampleRate;
            put<qint16>(bytes, qint16(std::sin(phase) * Amplitude));
        }
    }
    return bytes;
}

}

bool surround(const QString& path, int durationMs)
{
    // A RIFF file counts its bytes in 32 bits: a longer tone cannot be written truthfully.
    if (qint64(durationMs) * (SampleRate / 1000) * BytesPerFrame > MaximumDataBytes)
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Zero or a negative duration gives a header without samples and still counts as success.
    const qint64 frames = durationMs > 0 ? qint64(SampleRate / 1000) * durationMs : 0;
    const QByteArray head = header(quint32(frames * BytesPerFrame));
    const bool headerWritten = file.write(head) == head.size();
    for (qint64 first = 0; first < frames; first += BlockFrames) {
        const QByteArray samples = block(first, int(std::min<qint64>(BlockFrames, frames - first)));
        if (file.write(samples) != samples.size())
            return false;
    }
    return headerWritten && file.flush();
}

}
