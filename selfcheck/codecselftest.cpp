/*
 * Plays movies one at a time into canvases that are never shown, judges the first few frames of
 * each, and turns the outcome into a JSON report and an exit code. codecSelfTest picks the movies
 * of a folder and hands each to decodeFile, which waits in a local event loop; a failed movie
 * spoils the verdict but does not stop the rest. sourceAlphaSelfTest makes a partly transparent
 * movie with ffmpeg and sends it down the same path with alpha required.
 */
#include "selfcheck/codecselftest.h"

#include "selfcheck/renderertools.h"
#include "selfcheck/selfcheckharness.h"
#include "video/alphavideofollower.h"
#include "video/frameimage.h"
#include "engine/mediaformats.h"
#include "engine/threadedplayer.h"
#include "video/videocanvas.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMediaMetaData>
#include <QPainter>
#include <QProcess>
#include <QSaveFile>
#include <QTimer>
#include <QUrl>
#include <QVideoFrameFormat>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

// What one decoding attempt saw of its frames.
struct Attempt
{
    // The defaults describe an attempt without frames: -1 for time and size, and an inverted alpha
    // range (255 down to 0) that the first sampled pixel replaces at both ends.
    int frames = 0;
    qint64 firstFrameMs = -1;
    QSize size{-1, -1};
    bool hasImage = false;
    bool hasAlpha = false;
    QString pixelFormat;
    int minimumAlpha = 255;
    int maximumAlpha = 0;
};

void sampleAlpha(const QImage& image, Attempt& attempt)
{
    // The grid keeps the cost nearly independent of the picture size: 1920 x 1080 gives steps of
    // 60 and 33, hence 32 columns by 33 rows. A null image has no rows and leaves the range
    // unchanged.
    const int rowStep = image.height() >= 64 ? image.height() / 32 : 1;
    const int columnStep = image.width() >= 64 ? image.width() / 32 : 1;
    for (int y = 0; y < image.height(); y += rowStep) {
        for (int x = 0; x < image.width(); x += columnStep) {
            const int alpha = qAlpha(image.pixel(x, y));
            attempt.minimumAlpha = std::min(attempt.minimumAlpha, alpha);
            attempt.maximumAlpha = std::max(attempt.maximumAlpha, alpha);
        }
    }
}

// Runs until the third valid frame, a player error, the end of the media or eight seconds,
// whichever comes first, and then judges what arrived. Running out of time is no failure in
// itself: one good frame can be enough.
QJsonObject decodeFile(const QFileInfo& file, bool alphaRequired)
{
    auto player = std::make_unique<ThreadedPlayer>();
    auto a = std::make_unique<VideoCanvas>();
    auto b = std::make_unique<VideoCanvas>();
    a->resize(320, 180);
    b->resize(640, 360);
    player->setVideoSink(a->sink());
    // The same path real playback takes, so that a movie with alpha keeps it here as well.
    const auto alphaVideo = std::make_unique<AlphaVideoFollower>(player.get());

    Attempt attempt;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(8000, &loop, &QEventLoop::quit);
    QObject::connect(player.get(), &ThreadedPlayer::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(player.get(), &ThreadedPlayer::mediaStatusChanged, &loop, [&loop](QMediaPlayer::MediaStatus status) {
        // A movie of one or two frames never reaches the three-frame exit and ends here; the 100
        // ms leave time for frames still on their way.
        if (status == QMediaPlayer::EndOfMedia)
            QTimer::singleShot(100, &loop, &QEventLoop::quit);
    });
    a->compositor().onFrame = [&](const QVideoFrame& frame) {
        if (!frame.isValid())
            return;
        ++attempt.frames;
        if (attempt.firstFrameMs < 0)
            attempt.firstFrameMs = clock.elapsed();
        // Size, image and pixel format describe the latest frame, while the alpha range grows over
        // all of them.
        attempt.size = frame.size();
        const QImage image = FrameImage::convert(frame);
        attempt.hasImage = !image.isNull();
        attempt.hasAlpha = image.hasAlphaChannel();
        attempt.pixelFormat = QVideoFrameFormat::pixelFormatToString(frame.pixelFormat());
        sampleAlpha(image, attempt);
        // Frame sharing and painting at two sizes, for every decoded frame.
        b->compositor().copyFrameFrom(a->compositor());
        // grab() paints a widget even if it was never shown; the resulting pictures are discarded.
        a->grab();
        b->grab();
        if (attempt.frames > 2)
            loop.quit();
    };
    player->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    player->play();
    loop.exec();
    // The callback refers to locals that are destroyed before the canvas and the player, and a
    // late frame would also change the numbers being reported.
    a->compositor().onFrame = nullptr;

    // Alpha counts as kept only if both nearly clear and nearly solid pixels turned up: a range of
    // 3 to 252 passes, a fully opaque movie with 255 to 255 fails.
    const bool alphaKept = !alphaRequired || (attempt.minimumAlpha <= 5 && attempt.maximumAlpha >= 250);
    const bool success = attempt.frames > 0 && attempt.hasImage && player->error() == QMediaPlayer::NoError && alphaKept;
    QJsonObject entry;
    entry.insert(QStringLiteral("file"), file.fileName());
    entry.insert(QStringLiteral("decodedFrames"), attempt.frames);
    entry.insert(QStringLiteral("firstFrameMs"), attempt.firstFrameMs);
    entry.insert(QStringLiteral("width"), attempt.size.width());
    entry.insert(QStringLiteral("height"), attempt.size.height());
    entry.insert(QStringLiteral("imageHasAlpha"), attempt.hasAlpha);
    entry.insert(QStringLiteral("pixelFormat"), attempt.pixelFormat);
    entry.insert(QStringLiteral("minimumAlpha"), attempt.minimumAlpha);
    entry.insert(QStringLiteral("maximumAlpha"), attempt.maximumAlpha);
    entry.insert(QStringLiteral("codec"), player->metaData().stringValue(QMediaMetaData::VideoCodec));
    entry.insert(QStringLiteral("success"), success);
    entry.insert(QStringLiteral("error"), player->errorString());
    player->stop();
    // The player may still be presenting frames: its sink goes before the canvases that own it.
    player->setVideoSink(nullptr);
    return entry;
}

// The rectangle leaves a clear border, so sampling in steps of 4 columns and 2 rows meets both
// extremes: (0, 0) is transparent, (32, 18) opaque. The fill is needed because a new QImage holds
// uninitialised pixels.
QImage alphaTestPicture()
{
    QImage picture(128, 72, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.fillRect(QRect(32, 18, 64, 36), QColor(255, 0, 0, 255));
    return picture;
}

// The report is the check's result: written whole or not at all, and a report that cannot be
// written is said on standard error, since the exit code alone would not tell why.
bool writeReport(const QString& path, const QJsonObject& document)
{
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(QJsonDocument(document).toJson(QJsonDocument::Indented)) >= 0
        && out.commit())
        return true;
    std::fprintf(stderr, "codec self-test: cannot write the report %s: %s\n",
                 qPrintable(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())), qPrintable(out.errorString()));
    std::fflush(stderr);
    return false;
}

} // namespace

int codecSelfTest(const QString& folder, const QString& report, bool alphaRequired)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files, QDir::Name);
    QJsonArray files;
    bool good = true;
    for (const QFileInfo& file : entries) {
        // Still images count as visual media for the media formats, but they are no movies.
        if (!MediaFormats::isVideo(file.fileName()) || MediaFormats::isImage(file.fileName()))
            continue;
        const QJsonObject entry = decodeFile(file, alphaRequired);
        good = good && entry.value(QLatin1StringView("success")).toBool();
        files.append(entry);
    }

    QJsonObject document;
    document.insert(QStringLiteral("version"), QCoreApplication::applicationVersion());
    document.insert(QStringLiteral("scope"), QStringLiteral("Decoder smoke test, not a sustained performance benchmark"));
    document.insert(QStringLiteral("sourceAlphaRequired"), alphaRequired);
    document.insert(QStringLiteral("files"), files);
    // Written before the verdict is returned, so a failed run leaves its details behind; an
    // unwritable report outranks a failed movie.
    if (!writeReport(report, document))
        return 167;
    // Without a single movie the flag is still true, hence the separate test for an empty list.
    return good && !files.isEmpty() ? 0 : 168;
}

int sourceAlphaSelfTest()
{
    const SelfCheck::TemporaryFolder folder;
    if (!folder.isValid())
        return 282;
    const QString source = folder.file(QStringLiteral("source.png"));
    if (!alphaTestPicture().save(source))
        return 283;

    QProcess ffmpeg;
    const QString program = RendererTools::find(QStringLiteral("ffmpeg"));
    if (!program.isEmpty()) {
        // Half a second of the looped picture gives about a dozen frames, more than the three that
        // end decoding. The pixel format yuva444p10le carries the alpha plane.
        ffmpeg.start(program, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-loop"), QStringLiteral("1"),
                               QStringLiteral("-i"), source, QStringLiteral("-t"), QStringLiteral("0.5"),
                               QStringLiteral("-c:v"), QStringLiteral("prores_ks"), QStringLiteral("-profile:v"),
                               QStringLiteral("4"), QStringLiteral("-pix_fmt"), QStringLiteral("yuva444p10le"),
                               QStringLiteral("-y"), folder.file(QStringLiteral("source-alpha.mov"))});
    }
    const bool finished = !program.isEmpty() && ffmpeg.waitForFinished(20000);
    if (!finished || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        qWarning().noquote() << QString::fromLocal8Bit(ffmpeg.readAllStandardError());
        // Still running means the 20 seconds ran out; the process is ended before its QProcess
        // object goes.
        if (ffmpeg.state() != QProcess::NotRunning) {
            ffmpeg.kill();
            ffmpeg.waitForFinished(2000);
        }
        return 284;
    }
    const QString report = QCoreApplication::applicationDirPath() + QStringLiteral("/codec-alpha-regression.json");
    return codecSelfTest(folder.path(), report, true);
}
