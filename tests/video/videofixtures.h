#pragma once

// What the video tests share: the ffmpeg the program itself would use (beside it in renderer/,
// else on PATH) for making test movies, and a recorder of the frames a video sink receives.

#include <QFileInfo>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QVideoFrame>
#include <QVideoSink>

#include <utility>

namespace VideoFixtures {

inline QString ffmpegProgram()
{
    const QString beside = QFileInfo(QStringLiteral(LUMORIN_PROGRAM)).absolutePath() + QStringLiteral("/renderer/ffmpeg");
    if (QFileInfo(beside).isExecutable())
        return beside;
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

inline bool runFfmpeg(const QStringList& arguments, QString* error)
{
    QProcess process;
    process.start(ffmpegProgram(), QStringList { "-v", "error", "-y" } + arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }
    return true;
}

// Whatever reached the sink, from whichever thread delivered it.
struct FrameRecorder
{
    QMutex mutex;
    QList<QVideoFrame> frames;

    explicit FrameRecorder(QVideoSink& sink)
    {
        QObject::connect(&sink, &QVideoSink::videoFrameChanged, &sink, [this](const QVideoFrame& frame) {
            QMutexLocker lock(&mutex);
            frames.append(frame);
        }, Qt::DirectConnection);
    }

    QList<QVideoFrame> taken()
    {
        QMutexLocker lock(&mutex);
        return std::exchange(frames, {});
    }
};

}
