/*
 * Builds ffmpeg command lines and runs them to write test media. The public functions choose
 * inputs and encoders, small helpers spell the filter sources, and make() runs the program and
 * returns the path, or an empty string on failure.
 */
#include "generatedmedia.h"

#include <QDir>
#include <QProcess>

namespace {

// Blocks until ffmpeg ends, for at most 60 s. -y overwrites a file of the same name, where ffmpeg
// would otherwise ask first.
QString make(const QString& path, const QStringList& input)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList { "-loglevel", "error", "-y" } + input + QStringList { path });
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning().noquote() << "ffmpeg failed for" << path << ffmpeg.readAllStandardError();
        return QString();
    }
    return path;
}

// The amplitude is an expression in t, which lets steppedTone() change the level midway. ffmpeg
// applies the single expression to both stereo channels.
QString sineSource(const QString& amplitude, double hz, double seconds)
{
    return QStringLiteral("aevalsrc=exprs=%1*sin(2*PI*%2*t):channel_layout=stereo:sample_rate=48000:duration=%3")
        .arg(amplitude)
        .arg(hz)
        .arg(seconds);
}

QString sine(const QString& folder, const QString& name, const QString& amplitude, double hz, double seconds)
{
    return make(QDir(folder).filePath(name), { "-f", "lavfi", "-i", sineSource(amplitude, hz, seconds), "-c:a", "pcm_s16le" });
}

QString picture(int width, int height, double seconds)
{
    return QStringLiteral("testsrc2=size=%1x%2:rate=25:duration=%3").arg(width).arg(height).arg(seconds);
}

}

namespace GeneratedMedia {

QString tone(const QString& folder, const QString& name, double hz, double seconds, double peak)
{
    return sine(folder, name, QString::number(peak), hz, seconds);
}

// A step at 1 s from 0.1 to 0.5 becomes if(lt(t\,1)\,0.1\,0.5): the sample at exactly 1 s has the
// new level, and the sine's phase runs on unbroken.
QString steppedTone(const QString& folder, const QString& name, double hz, double seconds, double stepSeconds, double before, double after)
{
    // Commas inside a filter option are escaped for the filter graph parser.
    return sine(folder, name, QStringLiteral("if(lt(t\\,%1)\\,%2\\,%3)").arg(stepSeconds).arg(before).arg(after), hz, seconds);
}

QString still(const QString& folder, const QString& name)
{
    // The bars are given no duration, so the limit of one frame is what ends the run.
    return make(QDir(folder).filePath(name), { "-f", "lavfi", "-i", "smptebars=size=320x240", "-frames:v", "1" });
}

QString noiseFilm(const QString& folder, const QString& name, int width, int height, double seconds, double peak)
{
    // The fixed seed makes the same noise on each run.
    const QString sound = QStringLiteral("anoisesrc=color=white:amplitude=%1:sample_rate=48000:seed=7:duration=%2").arg(peak).arg(seconds);
    // pan copies the one noise channel to left and right.
    return make(QDir(folder).filePath(name), { "-f", "lavfi", "-i", picture(width, height, seconds), "-f", "lavfi", "-i", sound, "-af", "pan=stereo|c0=c0|c1=c0", "-c:v", "libx264",
                                               "-preset", "ultrafast", "-g", "50", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le" });
}

QString toneFilm(const QString& folder, const QString& name, int width, int height, double hz, double seconds, double peak)
{
    return make(QDir(folder).filePath(name), { "-f", "lavfi", "-i", picture(width, height, seconds), "-f", "lavfi", "-i",
                                               sineSource(QString::number(peak), hz, seconds), "-c:v", "libx264", "-preset",
                                               "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le" });
}

}
