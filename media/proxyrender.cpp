/*
 * Turns one linked cue into a movie file in the cache, checks it and then points the cue's record
 * at it. start() validates the cue and takes the folder lock; after that the work is a chain of
 * signal handlers: one probe per chosen track, one render, one probe of the result, then commit().
 * The runs share a single tool runner, whose finished signal is rewired before each one. The track
 * probes fill the graph, the total length and the picture size, on which the later steps rely. An
 * active chain ends in conclude(), which drops the temporary file and the lock.
 */
#include "media/proxyrender.h"
#include "media/proxycache.h"
#include "media/cachebudget.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"
#include "engine/mediaformats.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <cmath>
#include <filesystem>
#include <system_error>

namespace {

constexpr qint64 DefaultTotalMs = 10000;
constexpr qint64 MinimumTotalMs = 100;
constexpr qint64 DurationToleranceMs = 100;
constexpr int ErrorTailCharacters = 2000;

QString textOf(const QJsonObject& record, const char* key)
{
    return record.value(QLatin1StringView(key)).toString();
}

// ffprobe's JSON carries durations as strings of seconds: "12.3456" becomes 12346. A missing,
// unreadable or non-finite value becomes 0, so callers must treat 0 as "no known length".
qint64 roundedMs(const QJsonValue& seconds)
{
    bool ok = false;
    const double value = seconds.toString().toDouble(&ok);
    return ok && std::isfinite(value) ? qint64(std::llround(value * 1000.0)) : 0;
}

// An empty object means that no stream of the type exists; callers test for that with isEmpty().
QJsonObject firstStream(const QJsonObject& probe, const QString& type)
{
    for (const QJsonValue& stream : probe.value(QStringLiteral("streams")).toArray()) {
        if (stream.toObject().value(QStringLiteral("codec_type")).toString() == type)
            return stream.toObject();
    }
    return QJsonObject();
}

// Only the absolute angle modulo 180 matters: -90 and 270 both leave 90 and count as a quarter
// turn, while 180 leaves 0 and does not. Without side data the picture counts as upright.
bool quarterTurn(const QJsonObject& stream)
{
    for (const QJsonValue& entry : stream.value(QStringLiteral("side_data_list")).toArray()) {
        const qint64 rotation = std::llround(std::abs(entry.toObject().value(QStringLiteral("rotation")).toDouble(0.0)));
        if (rotation % 180 == 90)
            return true;
    }
    return false;
}

// A stream the graph maps must be in the result and span the composition on its own: the
// container is as long as its longest stream, so a picture that lost its place on the timeline
// or a sound cut short passes a check of the container alone. A stream it does not map must
// be absent.
bool streamSpans(const QJsonObject& probe, const QString& type, bool mapped, qint64 totalMs)
{
    const QJsonObject stream = firstStream(probe, type);
    if (stream.isEmpty())
        return !mapped;
    // With a total of 10000 ms, a stream of 9900 to 10100 ms passes. A stream without a duration
    // reads as 0 ms.
    return mapped && std::abs(roundedMs(stream.value(QStringLiteral("duration"))) - totalMs) <= DurationToleranceMs;
}

// The two caller-chosen options select which JSON sections are written. "-v error" limits the log
// to errors, so the error tail quoted in failure messages stays short.
QStringList probeArguments(const QString& path, bool still, const char* first, const char* second)
{
    return QStringList { "-v", "error", QString::fromLatin1(first), QString::fromLatin1(second), "-of", "json" }
        + ProxyFilterGraph::literalInput(path, still);
}

} // namespace

ProxyRender::ProxyRender(Engine& target, QObject* parent)
    : QObject(parent)
    , engine(&target)
{
    pruneTimer.setInterval(PruneIntervalMs);
    connect(&pruneTimer, &QTimer::timeout, this, &ProxyRender::checkCacheDuringRender);
    // Only the line signal is wired for good. The finished signal gets its handler from the step
    // that starts each run.
    connect(&run, &ProxyToolRun::line, this, &ProxyRender::onRenderLine);
}

// Defined here because the unique_ptr members need the complete QLockFile and QTemporaryFile
// types, which the header only declares.
ProxyRender::~ProxyRender() = default;

bool ProxyRender::create(Engine& engine, QString* error)
{
    ProxyRender render(engine);
    QEventLoop loop;
    bool ok = false;
    connect(&render, &ProxyRender::finished, &loop, [&](bool success) {
        ok = success;
        loop.quit();
    });
    if (render.start())
        loop.exec();
    if (error)
        *error = render.error();
    return ok;
}

bool ProxyRender::start()
{
    // A second start during a render is refused before any state is touched, so the running render
    // keeps its error text and flags.
    if (active)
        return false;
    failure.clear();
    cancelled = false;
    overLimit = false;
    if (!prepare()) {
        // takeLock() stores the lock object before it tries to lock, so it is dropped here whether
        // or not the lock was obtained.
        lock.reset();
        return false;
    }
    active = true;
    setLabel(I18n::ui(QStringLiteral("Proxy vorbereiten …")));
    setProgress(0);
    chooseTracks();
    probeNext();
    return true;
}

// Fills the state that the later steps read. The checks on the cue and the tools come before
// anything is created on disk, and the lock comes before any cleanup in the folder.
bool ProxyRender::prepare()
{
    const int index = engine->selectedIndex >= 0 && engine->selectedIndex < engine->cues.size() ? engine->selectedIndex : 0;
    // With no cues the object is empty, so the "linked" test below rejects it with the same
    // message as an ordinary cue.
    cue = engine->cues.isEmpty() ? QJsonObject() : engine->cues.at(index).toObject();
    cueId = textOf(cue, "id");
    if (!cue.value(QStringLiteral("linked")).toBool(false))
        return fail(I18n::ui(QStringLiteral("Proxy ist nur für Linked-Cues verfügbar")));
    ffmpeg = ProxyCache::tool(QStringLiteral("ffmpeg"));
    ffprobe = ProxyCache::tool(QStringLiteral("ffprobe"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty())
        return fail(I18n::ui(QStringLiteral("Proxy-Renderer fehlt")));
    const QString audioMode = cue.value(QStringLiteral("audioMode")).toString(QStringLiteral("Stereo"));
    if (!QStringList { "Stereo", "Mono", "5.1", "7.1" }.contains(audioMode))
        return fail(I18n::ui(QStringLiteral("Proxy benötigt die Standard-Kanalreihenfolge")));
    // One output stream can serve only one device. The comparison covers muted tracks too, and a
    // track and a cue that both lack a device name count as equal.
    for (const QJsonValue& track : cue.value(QStringLiteral("mediaTracks")).toArray()) {
        if (textOf(track.toObject(), "kind") == QLatin1String("audio")
            && textOf(track.toObject(), "audioDevice") != textOf(cue, "audioDevice"))
            return fail(I18n::ui(QStringLiteral("Proxy benötigt dasselbe Audiogerät für alle Spuren")));
    }
    // The key is taken before the first probe and compared again in commit(), which is how a
    // change of the sources during the render is noticed.
    key = ProxyCache::fingerprint(cue, engine->projectPath);
    if (key.isEmpty())
        return fail(I18n::ui(QStringLiteral("Quelldatei fehlt oder ist nicht lesbar")));
    folder = ProxyCache::directory();
    // The link test must come before mkpath, or folders could be created at the link's target.
    if (CacheBudget::reachedThroughLink(folder) || !QDir().mkpath(folder))
        return fail(I18n::ui(QStringLiteral("Proxy-Cache kann nicht angelegt werden")));
    folder = QFileInfo(folder).absoluteFilePath();
    if (!takeLock())
        return false;
    // Runs only while the lock is held; without it, the temporary file of another process's live
    // render could be taken for a leftover.
    ProxyCache::removeAbandonedRenders();
    finalPath = ProxyCache::expectedPath(QString::fromLatin1(key));
    // Handed to each prune until the new file is in place, so that the proxy the cue still refers
    // to is not removed to make room.
    oldPath = ProxyCache::trustedPath(cue.value(QStringLiteral("proxy")).toObject());

    totalMs = std::max(CuePlayback::integer(cue, QStringLiteral("durationMs"), DefaultTotalMs), MinimumTotalMs);
    width = 0;
    height = 0;
    // Stands until a moving video track supplies a rate that acceptedFrameRate() lets through.
    frameRate = QStringLiteral("25");
    videoTaken = false;
    graph = std::make_unique<ProxyFilterGraph>(cueAudioChannels(textOf(cue, "audioMode")));
    return true;
}

// A lock is never stale by age: a long render keeps it. One whose process has gone is taken over.
bool ProxyRender::takeLock()
{
    lock = std::make_unique<QLockFile>(QDir(folder).filePath(QStringLiteral(".render.lock")));
    lock->setStaleLockTime(0);
    if (lock->tryLock(0))
        return true;
    return fail(I18n::ui(QStringLiteral("Ein anderer Proxy-Render verwendet diesen Cache bereits.")));
}

// Only the first video track makes the picture; muted audio tracks are left out. A hidden
// video track still renders: hiding is a playback choice.
void ProxyRender::chooseTracks()
{
    tracks.clear();
    nextTrack = 0;
    bool video = false;
    for (const QJsonValue& value : cue.value(QStringLiteral("mediaTracks")).toArray()) {
        const QJsonObject record = value.toObject();
        const bool isVideo = textOf(record, "kind") == QLatin1String("video");
        // For a video track the test is whether a picture was already chosen, for any other kind
        // whether it is muted. Video A, video B, a muted audio track and audio C thus leave A and
        // C.
        if (isVideo ? video : record.value(QStringLiteral("muted")).toBool(false))
            continue;
        video = video || isVideo;
        tracks.append(Track { record, isVideo });
    }
}

// Each call handles the track at nextTrack and returns at once; onProbed() advances the index and
// calls again. Past the last track the chain moves on to the render.
void ProxyRender::probeNext()
{
    if (nextTrack >= tracks.size()) {
        startRender();
        return;
    }
    const QString path = engine ? engine->mediaPath(tracks.at(nextTrack).record) : QString();
    step = Phase::Probing;
    // The runner is reused, so the previous handler has to go first; otherwise a second probe
    // would call onProbed() twice and the render's end would still reach it. The line signal stays
    // connected.
    disconnect(&run, &ProxyToolRun::finished, this, nullptr);
    connect(&run, &ProxyToolRun::finished, this, &ProxyRender::onProbed);
    run.start(ffprobe, probeArguments(path, MediaFormats::isImage(path), "-show_streams", "-show_format"), ProbeDeadlineMs, false);
}

void ProxyRender::onProbed(bool ok)
{
    // Tested before the run's result, because a cancelled run also ends as failed and would
    // otherwise be reported as a tool error. The engine may have been destroyed while the probe
    // ran.
    if (cancelled || !engine)
        return conclude(false, I18n::ui(QStringLiteral("Abgebrochen")));
    if (!ok)
        return conclude(false, runFailure(QStringLiteral("Quelle kann nicht analysiert werden")));
    const QJsonObject probe = QJsonDocument::fromJson(run.output()).object();
    // False means that acceptTrack() has already concluded the render, so nothing may follow here.
    if (!acceptTrack(tracks.at(nextTrack++), probe))
        return;
    probeNext();
}

// Adds a probed track to the graph and widens the totals. It returns false only after calling
// conclude(); true also covers an audio track whose file has no sound, which is simply left out.
bool ProxyRender::acceptTrack(const Track& track, const QJsonObject& probe)
{
    const QString path = engine->mediaPath(track.record);
    const bool still = MediaFormats::isImage(path);
    // A still has no playing time of its own, so its length comes from the track record instead of
    // the probe.
    const qint64 sourceMs = still ? CuePlayback::integer(track.record, QStringLiteral("imageDurationMs"), DefaultTotalMs)
                                  : roundedMs(probe.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")));
    const QJsonObject stream = firstStream(probe, track.video ? QStringLiteral("video") : QStringLiteral("audio"));
    if (stream.isEmpty()) {
        if (track.video)
            conclude(false, I18n::ui(QStringLiteral("Keine Videospur gefunden")));
        return !track.video;
    }
    if (track.video) {
        // The rate reported for a still says nothing about motion, so it does not replace the
        // current one.
        if (!still) {
            const QString rate = ProxyFilterGraph::acceptedFrameRate(stream.value(QStringLiteral("avg_frame_rate")).toString());
            if (!rate.isEmpty())
                frameRate = rate;
        }
        width = stream.value(QStringLiteral("width")).toInt(0);
        height = stream.value(QStringLiteral("height")).toInt(0);
        // The probe reports the stored size, while the record should hold the displayed one:
        // 1920x1080 with a quarter turn becomes 1080x1920.
        if (quarterTurn(stream))
            std::swap(width, height);
    }
    const QJsonObject settings = track.record.value(QStringLiteral("settings")).toObject();
    const qint64 in = CuePlayback::integer(settings, QStringLiteral("inMs"), 0);
    qint64 out = CuePlayback::integer(settings, QStringLiteral("outMs"), 0);
    // An out point of 0 or less stands for the end of the source.
    if (out <= 0)
        out = sourceMs;
    // Also catches a source whose length could not be read: with no out point set, in and out are
    // then both 0.
    if (out <= in) {
        conclude(false, I18n::ui(QStringLiteral("Ungültige Spur-Dauer")));
        return false;
    }
    const qint64 offset = CuePlayback::integer(track.record, QStringLiteral("offsetMs"), 0);
    // The total only grows. A cue of 10000 ms with a track at offset 4000 and a source of 8000 ms
    // becomes 12000.
    totalMs = std::max(totalMs, offset + sourceMs);

    ProxyRenderInput input;
    // Taken from the graph, not from the position in the track list, because left-out tracks get
    // no input number: with a silent file in the middle, three tracks use 0 and 1.
    input.index = graph->inputCount();
    input.video = track.video;
    input.path = path;
    input.still = still;
    input.sourceMs = sourceMs;
    input.inMs = in;
    input.outMs = out;
    input.offsetMs = offset;
    input.fadeInMs = CuePlayback::integer(settings, QStringLiteral("fadeInMs"), 0);
    input.fadeOutMs = CuePlayback::integer(settings, QStringLiteral("fadeOutMs"), 0);
    input.gainExpression = ProxyCache::dbExpression(track.record);
    // Includes this track but not the ones still to be probed; the final total reaches the graph
    // in startRender().
    input.totalSoFarMs = totalMs;
    graph->add(input);
    return true;
}

void ProxyRender::startRender()
{
    if (!graph->hasVideo() && !graph->hasAudio())
        return conclude(false, I18n::ui(QStringLiteral("Keine renderbaren Spuren")));
    temporary = std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("render-XXXXXX.mov")));
    if (!temporary->open())
        return conclude(false, temporary->errorString());
    // Closing keeps the file and its name reserved for ffmpeg to write to. The object still
    // removes it on destruction until commit() turns that off.
    temporary->close();
    setLabel(I18n::ui(QStringLiteral("Linked-Komposition rendern (ProRes / PCM) …")));
    // The tail outlives single runs, so messages from the probes would otherwise show up in a
    // render error.
    run.clearErrorTail();
    step = Phase::Rendering;
    disconnect(&run, &ProxyToolRun::finished, this, nullptr);
    connect(&run, &ProxyToolRun::finished, this, &ProxyRender::onRendered);
    // No deadline, since a render may take as long as the composition demands; cancel and the
    // cache check are the ways to stop it. Output goes out by line for the progress.
    run.start(ffmpeg, graph->arguments(totalMs, frameRate, QFileInfo(temporary->fileName()).absoluteFilePath()), 0, true);
    pruneTimer.start();
}

// Progress is measured against the whole composition, the length ffmpeg writes.
void ProxyRender::onRenderLine(const QByteArray& line)
{
    static const QByteArray prefix("out_time_us=");
    if (!line.startsWith(prefix))
        return;
    bool ok = false;
    const qint64 writtenUs = line.mid(prefix.size()).trimmed().toLongLong(&ok);
    // A value that is not a number, such as N/A, is skipped and the last progress stays.
    if (ok)
        setProgress(percent(writtenUs, totalMs));
}

int ProxyRender::percent(qint64 writtenUs, qint64 compositionMs)
{
    // Microseconds divided by 10 and then by milliseconds give percent: 5000000 us of 10000 ms is
    // 500000 / 10000 = 50. The upper limit of 99 leaves 100 to commit(), and the divisor is at
    // least 1.
    return int(std::clamp<qint64>(writtenUs / 10 / std::max<qint64>(compositionMs, 1), 0, 99));
}

// The growing temporary counts against the budget; the volume must keep room for everyone else.
void ProxyRender::checkCacheDuringRender()
{
    if (!run.running())
        return;
    const CacheBudget::Result result = ProxyCache::prune({ temporary->fileName(), oldPath }, 0);
    const qint64 freeBytes = QStorageInfo(folder).bytesAvailable();
    if (result.ok && result.usedBytes <= ProxyCache::BudgetBytes && freeBytes >= MinimumFreeBytes)
        return;
    // Set before the kill, because kill() can end the run at once and onRendered() then reads this
    // flag.
    overLimit = true;
    run.setErrorTail(I18n::ui(QStringLiteral("Proxy überschreitet das Cachelimit oder zu wenig freier Speicher")));
    run.kill();
}

void ProxyRender::onRendered(bool ok)
{
    pruneTimer.stop();
    if (cancelled)
        return conclude(false, I18n::ui(QStringLiteral("Abgebrochen")));
    if (!ok) {
        // Set again because the killed process's remaining error output is appended to the tail
        // before the run ends.
        if (overLimit)
            run.setErrorTail(I18n::ui(QStringLiteral("Proxy überschreitet das Cachelimit oder zu wenig freier Speicher")));
        return conclude(false, runFailure(QStringLiteral("Proxy-Rendering fehlgeschlagen")));
    }
    verify();
}

void ProxyRender::verify()
{
    step = Phase::Verifying;
    disconnect(&run, &ProxyToolRun::finished, this, nullptr);
    connect(&run, &ProxyToolRun::finished, this, &ProxyRender::onVerified);
    run.start(ffprobe, probeArguments(QFileInfo(temporary->fileName()).absoluteFilePath(), false, "-show_format", "-show_streams"),
              ProbeDeadlineMs, false);
}

void ProxyRender::onVerified(bool ok)
{
    if (cancelled)
        return conclude(false, I18n::ui(QStringLiteral("Abgebrochen")));
    if (!ok)
        return conclude(false, runFailure(QStringLiteral("Proxy-Prüfung fehlgeschlagen")));
    const QJsonObject probe = QJsonDocument::fromJson(run.output()).object();
    const qint64 durationMs = roundedMs(probe.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")));
    // The container and each mapped stream are measured against the same total: at 10000 ms, a
    // container of 10080 passes and one of 10150 does not.
    if (probe.value(QStringLiteral("streams")).toArray().isEmpty() || std::abs(durationMs - totalMs) > DurationToleranceMs
        || !streamSpans(probe, QStringLiteral("video"), graph->hasVideo(), totalMs)
        || !streamSpans(probe, QStringLiteral("audio"), graph->hasAudio(), totalMs))
        return conclude(false, I18n::ui(QStringLiteral("Proxy-Dauer stimmt nicht mit der Komposition überein")));
    commit();
}

// The order matters: sources and budget are checked while the old proxy is untouched, the file
// moves into place, and only then does the cue refer to it. A failure up to the rename leaves the
// cue as it was.
void ProxyRender::commit()
{
    if (!engine || ProxyCache::fingerprint(presentCue(), engine->projectPath) != key)
        return conclude(false, I18n::ui(QStringLiteral("Quellen wurden während des Renderns geändert")));
    const CacheBudget::Result room = ProxyCache::prune({ temporary->fileName(), oldPath }, 0);
    if (!room.ok || room.usedBytes > ProxyCache::BudgetBytes)
        return conclude(false, I18n::ui(QStringLiteral("Proxy überschreitet das Cachelimit oder zu wenig freier Speicher")));
    // rename(2): an older proxy of the same name is replaced in one step, never leaving two.
    std::error_code failed;
    std::filesystem::rename(std::filesystem::path(temporary->fileName().toStdString()),
                            std::filesystem::path(finalPath.toStdString()), failed);
    if (failed)
        return conclude(false, I18n::ui(QStringLiteral("Proxy kann nicht übernommen werden")));
    // The file now lives under its final name, so the object must no longer remove anything when
    // conclude() resets it.
    temporary->setAutoRemove(false);
    writeRecord();
    setProgress(100);
    // The old proxy is no longer protected here, since the cue's record now names the new file.
    ProxyCache::prune({ finalPath }, 0);
    emit engine->changed();
    conclude(true);
}

// Looks the cue up by id, because cues may have been moved, edited or removed since prepare() took
// its copy. An empty object means it is gone.
QJsonObject ProxyRender::presentCue() const
{
    for (const QJsonValue& value : engine->cues) {
        if (textOf(value.toObject(), "id") == cueId)
            return value.toObject();
    }
    return QJsonObject();
}

void ProxyRender::writeRecord()
{
    const QJsonObject record { { "path", finalPath },
                               { "key", QString::fromLatin1(key) },
                               { "enabled", true },
                               { "profile", graph->profile(frameRate) },
                               { "durationMs", double(totalMs) },
                               { "width", width },
                               { "height", height } };
    for (qsizetype index = 0; index < engine->cues.size(); ++index) {
        // JSON values are copies, so the changed cue has to be put back with replace(). Only the
        // "proxy" entry differs from the cue as it is now.
        QJsonObject present = engine->cues.at(index).toObject();
        if (textOf(present, "id") != cueId)
            continue;
        present.insert(QStringLiteral("proxy"), record);
        engine->cues.replace(index, present);
        return;
    }
}

void ProxyRender::cancel()
{
    if (!active || cancelled)
        return;
    // Set before the kill so that the handler of the ending run sees it, even if the run ends
    // inside kill(). That handler then calls conclude().
    cancelled = true;
    run.kill();
}

// For errors before the render is active: it only stores the text and emits nothing. Later errors
// go through conclude().
bool ProxyRender::fail(const QString& message)
{
    failure = message;
    return false;
}

// The temporary file goes before the lock, so the next holder does not find it. The state is idle
// before the signal goes out, so a receiver sees running() as false and may start again.
void ProxyRender::conclude(bool ok, const QString& message)
{
    pruneTimer.stop();
    failure = ok ? QString() : message;
    temporary.reset();
    lock.reset();
    active = false;
    step = Phase::Idle;
    emit finished(ok);
}

QString ProxyRender::runFailure(const QString& german) const
{
    // The German text is the lookup key for the translation; only the end of the tool's output is
    // added.
    return I18n::ui(german) + QStringLiteral(": ") + run.errorTail().right(ErrorTailCharacters);
}

void ProxyRender::setLabel(const QString& text)
{
    stage = text;
    emit labelChanged(text);
}

void ProxyRender::setProgress(int percent)
{
    // Progress lines arrive more often than the percentage changes, so repeated values are not
    // announced.
    if (percent == value)
        return;
    value = percent;
    emit progressChanged(percent);
}
