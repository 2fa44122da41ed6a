// Time from the "play" command to the first decoded audio buffer and the first video frame of
// a 1080p25 H.264 file with sound, beside the time ffmpeg itself needs to open the same file
// and decode its first picture. An operator's GO has to show picture and sound at once; this
// shows how much of the start-up is the engine's own and how much is decoding.
//
// A plain program: each run builds a fresh engine, so Google Benchmark's iteration model fits
// badly. It prints median and 95th percentile over 50 runs.
#include "engine/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QVideoSink>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Runs = 50;
constexpr qint64 WaitLimitMs = 10000;

bool runFfmpeg(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QString makeClip(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("clip1080p25.mp4"));
    const bool made = runFfmpeg({ "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "smptehdbars=size=1920x1080:rate=25:duration=5", "-f", "lavfi", "-i",
                                  "sine=frequency=440:duration=5:sample_rate=48000", "-c:v", "libx264", "-preset",
                                  "veryfast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-shortest", path });
    return made ? path : QString();
}

struct Summary
{
    double median = 0;
    double p95 = 0;
    int samples = 0;
};

Summary summarise(std::vector<double> values)
{
    Summary summary;
    summary.samples = int(values.size());
    if (values.empty())
        return summary;
    std::sort(values.begin(), values.end());
    summary.median = values[values.size() / 2];
    summary.p95 = values[std::min(values.size() - 1, size_t(double(values.size()) * 0.95))];
    return summary;
}

void print(const char* label, const Summary& summary)
{
    std::printf("%-34s median %8.2f ms   p95 %8.2f ms   (%d runs)\n", label, summary.median, summary.p95, summary.samples);
}

// One play through a fresh engine; -1 for a first buffer or frame that never came.
void measurePlay(const QString& clip, std::vector<double>& audio, std::vector<double>& video)
{
    Engine engine;
    QVideoSink sink;
    engine.setPrimaryVideoSink(&sink);
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("mediaPath"), clip);
    engine.cues = QJsonArray { cue };
    engine.selectedIndex = 0;

    QElapsedTimer clock;
    double firstAudio = -1, firstVideo = -1;
    engine.audioTap = [&](const QString&, const QAudioBuffer&, qint64) {
        if (firstAudio < 0)
            firstAudio = double(clock.nsecsElapsed()) / 1e6;
    };
    QObject::connect(&sink, &QVideoSink::videoFrameChanged, &engine, [&](const QVideoFrame& frame) {
        if (firstVideo < 0 && frame.isValid())
            firstVideo = double(clock.nsecsElapsed()) / 1e6;
    });
    clock.start();
    if (!engine.command(QStringLiteral("play"), {})) {
        std::fprintf(stderr, "play refused: %s\n", qPrintable(engine.lastError));
        return;
    }
    while ((firstAudio < 0 || firstVideo < 0) && clock.elapsed() < WaitLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    engine.command(QStringLiteral("stop"), {});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (firstAudio >= 0)
        audio.push_back(firstAudio);
    if (firstVideo >= 0)
        video.push_back(firstVideo);
}

double measureFfmpeg(const QString& clip)
{
    QElapsedTimer clock;
    clock.start();
    if (!runFfmpeg({ "-loglevel", "error", "-ss", "0", "-i", clip, "-frames:v", "1", "-f", "null", "-" }))
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QGuiApplication application(argc, argv);
    QTemporaryDir dir;
    const QString clip = dir.isValid() ? makeClip(QDir(dir.path())) : QString();
    if (clip.isEmpty()) {
        std::fprintf(stderr, "could not generate the 1080p25 clip with ffmpeg\n");
        return 1;
    }
    std::vector<double> audio, video, ffmpeg;
    for (int run = 0; run < Runs; ++run)
        measurePlay(clip, audio, video);
    for (int run = 0; run < Runs; ++run) {
        const double ms = measureFfmpeg(clip);
        if (ms >= 0)
            ffmpeg.push_back(ms);
    }
    std::printf("play start, 1920x1080 25 fps H.264 + AAC\n");
    print("play -> first decoded audio", summarise(audio));
    print("play -> first video frame", summarise(video));
    print("ffmpeg -ss 0 -frames:v 1 (process)", summarise(ffmpeg));
    return audio.size() == Runs && video.size() == Runs ? 0 : 1;
}
