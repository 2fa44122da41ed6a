#pragma once

// Short media files made with ffmpeg at test time, and their lengths as ffprobe reads them.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace MediaFixtures {

inline bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments.join(QLatin1Char(' ')) << process.readAllStandardError();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

inline bool ffmpeg(const QStringList& arguments)
{
    return run(QStringLiteral("ffmpeg"), QStringList { "-loglevel", "error", "-y" } + arguments);
}

// 2 s of 25 fps picture with a 440 Hz tone.
inline QString videoWithAudio(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("clip.mp4"));
    return ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=2:sample_rate=48000", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", path })
        ? path
        : QString();
}

// 20 s of 360p25 picture with a 440 Hz tone, as a tester's run measures it; false when ffmpeg fails.
inline bool testerClip(const QString& path)
{
    return ffmpeg({ "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=20", "-f", "lavfi", "-i",
                    "sine=frequency=440:duration=20:sample_rate=48000", "-c:v", "libx264", "-preset", "ultrafast",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path });
}

inline QString audioOnly(const QDir& dir, const QString& name = QStringLiteral("tone.wav"), double seconds = 1.5)
{
    const QString path = dir.filePath(name);
    return ffmpeg({ "-f", "lavfi", "-i", QStringLiteral("sine=frequency=660:duration=%1:sample_rate=48000").arg(seconds),
                    "-ac", "2", path })
        ? path
        : QString();
}

inline QString stillImage(const QDir& dir)
{
    const QString path = dir.filePath(QStringLiteral("still.png"));
    return ffmpeg({ "-f", "lavfi", "-i", "smptebars=size=320x240", "-frames:v", "1", path }) ? path : QString();
}

// Colour bars with a burnt-in timecode (plain bars where ffmpeg has no font support) and no
// sound; `size` and `rate` as ffmpeg reads them.
inline QString colourBars(const QDir& dir, const QString& name = QStringLiteral("bars.mp4"), double seconds = 3,
                          const QString& size = QStringLiteral("320x240"), int rate = 25)
{
    const QString path = dir.filePath(name);
    const QString source = QStringLiteral("smptebars=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(seconds);
    const QString timecode
        = QStringLiteral(",drawtext=timecode='00\\:00\\:00\\:00':rate=%1:fontsize=32:fontcolor=white:x=10:y=10").arg(rate);
    const QStringList encode { "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", QString::number(rate), path };
    if (ffmpeg(QStringList { "-f", "lavfi", "-i", source + timecode } + encode))
        return path;
    return ffmpeg(QStringList { "-f", "lavfi", "-i", source } + encode) ? path : QString();
}

// A file whose name promises media but whose content is plain text.
inline QString notMedia(const QDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write("this is not a media file\n") < 0)
        return QString();
    return path;
}

// Container length in milliseconds as ffprobe reports it; -1 when it cannot.
inline double probedMs(const QString& path)
{
    QByteArray output;
    if (!run(QStringLiteral("ffprobe"), { "-v", "error", "-show_entries", "format=duration", "-of",
                                          "default=nw=1:nk=1", path }, &output))
        return -1;
    bool ok = false;
    const double seconds = output.trimmed().toDouble(&ok);
    return ok ? seconds * 1000.0 : -1;
}

}
