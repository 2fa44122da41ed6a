#pragma once

#include <QByteArray>

#include <initializer_list>

// Media files whose every byte is known, built from RIFF chunks without an encoder: a 16-bit
// PCM WAV file and an AVI file holding one tiny uncompressed frame and the same PCM audio.
// All integers little-endian.
namespace RiffFixtures {

// FourCC, payload length (without the pad byte), payload, and a zero pad byte for odd lengths.
QByteArray chunk(const QByteArray& fourCc, const QByteArray& payload);
QByteArray list(const QByteArray& listType, const QByteArray& content);
// 32-bit little-endian words, one after the other.
QByteArray words(std::initializer_list<quint32> values);
// The 16-byte PCM format block of a 16-bit WAV "fmt " chunk and an AVI audio "strf" chunk.
QByteArray pcmFormat(int sampleRate, int channels);
// The 40-byte bitmap header of a 2 x 2 uncompressed 24-bit AVI video stream.
QByteArray bitmapHeader();
// The 56-byte AVI stream header payload.
QByteArray streamHeader(const QByteArray& streamType, const QByteArray& handler, quint32 scale, quint32 rate,
                        quint32 length, quint32 sampleSize);

// One second of 16 kHz stereo: a 400 Hz tone peaking at 0.75 on the left (silent for the first
// 0.25 s) and at 0.3 on the right.
QByteArray stereoWav();
// A 16-bit PCM WAV file of silence.
QByteArray silentWav(int sampleRate, int channels, int durationMs);
// One black 2 x 2 frame at 1 frame per second and the same audio as stereoWav(); no index.
QByteArray embeddedAudioAvi();

}
