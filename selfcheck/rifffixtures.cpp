/*
 * Assembles WAV and AVI files in memory from nested byte arrays. The 16- and 32-bit writers feed
 * the format and header builders, chunk() puts a length and padding around a payload, and the file
 * functions nest the finished pieces in one RIFF chunk. Inner pieces are complete before the outer
 * one is made, so a length is measured from real content and never patched in later.
 */
#include "selfcheck/rifffixtures.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace RiffFixtures {

namespace {

constexpr int Frames = 16000;
constexpr int SampleRate = 16000;
// Two channels of two bytes make 4 bytes per frame, so 64000 bytes for the second.
constexpr int SampleBytes = Frames * 4;

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

QByteArray samples()
{
    QByteArray out;
    out.reserve(SampleBytes);
    for (int n = 0; n < Frames; ++n) {
        const double s = std::sin(2.0 * std::numbers::pi * 400.0 * n / SampleRate);
        // 4000 of 16000 frames are the silent 0.25 s. The peaks are fractions of 32767: 0.75 gives
        // 24575.25 and 0.3 gives 9830.1.
        const qint32 left = n < 4000 ? 0 : qint32(24575.25 * s);
        const qint32 right = qint32(9830.1 * s);
        put16(out, quint16(left & 0xFFFF));
        put16(out, quint16(right & 0xFFFF));
    }
    return out;
}

} // namespace

QByteArray words(std::initializer_list<quint32> values)
{
    QByteArray out;
    for (quint32 value : values)
        put32(out, value);
    return out;
}

QByteArray pcmFormat(int sampleRate, int channels)
{
    QByteArray format;
    put16(format, 1);          // PCM
    put16(format, quint16(channels));
    put32(format, quint32(sampleRate));
    put32(format, quint32(sampleRate * channels * 2));
    put16(format, quint16(channels * 2)); // block align
    put16(format, 16);         // bits per sample
    return format;
}

QByteArray bitmapHeader()
{
    QByteArray header = words({ 40, 2, 2 });
    put16(header, 1);  // planes
    put16(header, 24); // bits per pixel
    // The image size of 16 comes from row padding: two 3-byte pixels take 6 bytes, padded to 8,
    // times two rows.
    header += words({ 0, 16, 0, 0, 0, 0 });
    return header;
}

QByteArray chunk(const QByteArray& fourCc, const QByteArray& payload)
{
    QByteArray out = fourCc.left(4);
    put32(out, quint32(payload.size()));
    out += payload;
    // The length above leaves the pad byte out, but an enclosing chunk counts it as part of its
    // own payload.
    if (payload.size() % 2)
        out.append('\0');
    return out;
}

QByteArray list(const QByteArray& listType, const QByteArray& content)
{
    return chunk("LIST", listType.left(4) + content);
}

QByteArray streamHeader(const QByteArray& streamType, const QByteArray& handler, quint32 scale, quint32 rate,
                        quint32 length, quint32 sampleSize)
{
    QByteArray out = streamType.left(4) + handler.leftJustified(4, '\0', true);
    put32(out, 0); // flags
    put16(out, 0); // priority
    put16(out, 0); // language
    // Rate divided by scale is units per second: 1 / 1 for the video, 64000 / 4 = 16000 for the
    // audio.
    out += words({ 0, scale, rate, 0, length, 64000, 0xFFFFFFFF, sampleSize, 0, 0 });
    return out;
}

QByteArray stereoWav()
{
    return chunk("RIFF", "WAVE" + chunk("fmt ", pcmFormat(SampleRate, 2)) + chunk("data", samples()));
}

QByteArray silentWav(int sampleRate, int channels, int durationMs)
{
    // The division comes before the channel factor, so the data ends on a whole frame: 10 ms at
    // 44100 Hz mono is 441 frames, 882 bytes. A negative duration gives an empty data chunk.
    const qsizetype bytes = qsizetype(std::max(0, durationMs)) * sampleRate / 1000 * channels * 2;
    return chunk("RIFF", "WAVE" + chunk("fmt ", pcmFormat(sampleRate, channels)) + chunk("data", QByteArray(bytes, '\0')));
}

QByteArray embeddedAudioAvi()
{
    const QByteArray mainHeader = words({ 1000000, 64012, 0, 0, 1, 0, 2, 64000, 2, 2, 0, 0, 0, 0 });
    const QByteArray video = list("strl", chunk("strh", streamHeader("vids", "DIB ", 1, 1, 1, 0)) + chunk("strf", bitmapHeader()));
    const QByteArray audio = list("strl", chunk("strh", streamHeader("auds", QByteArray(4, '\0'), 4, SampleRate * 4, Frames, 4))
                                              + chunk("strf", pcmFormat(SampleRate, 2)));
    const QByteArray header = list("hdrl", chunk("avih", mainHeader) + video + audio);
    // The digits in the chunk names are stream numbers, so the video list must stay ahead of the
    // audio list in the header.
    const QByteArray movie = list("movi", chunk("00db", QByteArray(16, '\0')) + chunk("01wb", samples()));
    return chunk("RIFF", "AVI " + header + movie);
}

}
