/*
 * Generates the tone and the movie that the cue outputs check plays. make() names both files in
 * the temporary folder and writes the tone first, because the encoder then reads that file as the
 * movie's sound. The two paths land in the caller's struct before either file exists, so a failure
 * after that point leaves them set.
 */
#include "selfcheck/cueoutputsmedia.h"

#include "media/proxycache.h"
#include "platform/process/childprocess.h"
#include "selfcheck/selfcheckharness.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QtEndian>

#include <cmath>

namespace CueOutputsMedia {

namespace {

constexpr int SampleRate = 48000;
constexpr double ToneHz = 440.0;
constexpr double ToneAmplitude = 3000.0;

// The nearest integer, halves away from zero.
qint16 rounded(double value)
{
    return qint16(std::trunc(value + (value < 0 ? -0.5 : 0.5)));
}

bool encodeMovie(const QString& tone, const QString& movie)
{
    const QString encoder = ProxyCache::tool(QStringLiteral("ffmpeg"));
    if (encoder.isEmpty())
        return false;
    QProcess process;
    ChildProcess::endWithThisProgram(process);
    process.start(encoder, { "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-i", tone, "-t", "1.2",
                             "-c:v", "mpeg4", "-q:v", "3", "-c:a", "pcm_s16le", "-y", movie });
    // False covers an encoder that could not be started as well as one that overran the deadline;
    // after kill() a second, short wait lets the process end before the QProcess is destroyed.
    if (!process.waitForFinished(EncoderDeadlineMs)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

bool writeTone(const QString& path, int durationMs)
{
    // The silent file of the harness gives the header; the samples replace its silence.
    if (!wave(path, durationMs))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const qint64 samples = qint64(durationMs) * SampleRate / 1000;
    QByteArray data(samples * 2, '\0');
    for (qint64 n = 0; n < samples; ++n) {
        const double value = ToneAmplitude * std::sin(2.0 * M_PI * ToneHz * double(n) / SampleRate);
        qToLittleEndian<qint16>(rounded(value), data.data() + n * 2);
    }
    // The samples begin at byte 44, behind the header. 6000 ms give 6000 * 48000 / 1000 = 288000
    // samples, so 576000 bytes, and a shorter write counts as failure.
    return file.seek(44) && file.write(data) == data.size();
}

int make(const SelfCheck::TemporaryFolder& folder, Files& files)
{
    if (!folder.isValid())
        return 350;
    files.tone = folder.file(QStringLiteral("tone.wav"));
    files.movie = folder.file(QStringLiteral("loop.mov"));
    if (!writeTone(files.tone, 6000))
        return 351;
    if (!encodeMovie(files.tone, files.movie))
        return 354;
    return 0;
}

}
