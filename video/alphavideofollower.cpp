#include "video/alphavideofollower.h"

#include "app/crashdiagnostics.h"
#include "engine/threadedplayer.h"
#include "video/frameimage.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QThread>
#include <QUrl>

#include <optional>

namespace {

// What the probes found, per file version, so that a file played again (a show runs the same
// media cue after cue) passes through at once and its first frame never waits for a probe.
// Process-wide; the mutex is a leaf lock.
class ProbeMemory
{
public:
    static ProbeMemory& instance()
    {
        static ProbeMemory memory;
        return memory;
    }
    // Whether the file needs own decoding; nothing when it was not probed in this version.
    std::optional<bool> recall(const QString& path)
    {
        const QString key = keyOf(path);
        QMutexLocker lock(&mutex);
        const auto found = results.constFind(key);
        return found == results.cend() ? std::nullopt : std::optional<bool>(*found);
    }
    void remember(const QString& path, bool needed)
    {
        const QString key = keyOf(path);
        QMutexLocker lock(&mutex);
        // Bounded: a show's media fit many times over; beyond that it starts afresh.
        if (results.size() >= 4096)
            results.clear();
        results.insert(key, needed);
    }

private:
    static QString keyOf(const QString& path)
    {
        const QFileInfo file(path);
        return path + QLatin1Char('|') + QString::number(file.size()) + QLatin1Char('|')
            + QString::number(file.lastModified().toMSecsSinceEpoch());
    }

    QMutex mutex;
    QHash<QString, bool> results;
};

std::atomic<int> workerCount{0};
QMutex hookMutex;
std::function<void()> probeHook;

void runProbeHook()
{
    std::function<void()> hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = probeHook;
    }
    if (hook)
        hook();
}

} // namespace

AlphaVideoFollower::AlphaVideoFollower(ThreadedPlayer* player)
    : player(player)
{
    state->decoder.setInterrupt(&state->stopping);
    // Qt's rendering thread calls in here directly; the frame goes on without a hop.
    QObject::connect(&pacing, &QVideoSink::videoFrameChanged, &pacing,
                     [state = state](const QVideoFrame& frame) { state->playerFrame(frame); }, Qt::DirectConnection);
    outputConnection = QObject::connect(player, &ThreadedPlayer::videoOutputChanged, player, [this] { adoptSink(); });
    sourceConnection = QObject::connect(player, &ThreadedPlayer::sourceChanged, player,
                                        [this](const QUrl& source) { sourceChanged(source); });
    adoptSink();
    sourceChanged(player->source());
}

AlphaVideoFollower::~AlphaVideoFollower()
{
    QObject::disconnect(outputConnection);
    QObject::disconnect(sourceConnection);
    QObject::disconnect(targetConnection);
    QVideoSink* restored = nullptr;
    {
        QMutexLocker lock(&state->mutex);
        state->closing = true;
        state->stopping = true;
        restored = state->target;
        state->target = nullptr;
        state->wake.wakeAll();
    }
    if (player && player->videoSink() == &pacing)
        player->setVideoSink(restored);
}

bool AlphaVideoFollower::decodingOwnFrames() const
{
    QMutexLocker lock(&state->mutex);
    return state->mode == Mode::Own;
}

int AlphaVideoFollower::liveWorkers()
{
    return workerCount.load();
}

void AlphaVideoFollower::setProbeHookForTest(std::function<void()> hook)
{
    QMutexLocker lock(&hookMutex);
    probeHook = std::move(hook);
}

// Runs on the GUI thread whenever the player's sink was set, by us or by anybody else.
void AlphaVideoFollower::adoptSink()
{
    QVideoSink* sink = player->videoSink();
    if (sink == &pacing)
        return;
    {
        QMutexLocker lock(&state->mutex);
        state->target = sink;
        // Work for the previous target dies here.
        ++state->clearSerial;
        state->request.pending = false;
        state->held = {};
    }
    QObject::disconnect(targetConnection);
    if (!sink)
        return;
    // Too late to be safe: a frame may have been handed to the target while it was torn down.
    // Its owner failed to clear it through the player first; said, and nothing goes there again.
    targetConnection = QObject::connect(sink, &QObject::destroyed, &pacing, [state = state, sink] {
        QMutexLocker lock(&state->mutex);
        if (state->target != sink)
            return;
        state->target = nullptr;
        qWarning("Alpha video: a video sink was destroyed while the player still fed it");
    }, Qt::DirectConnection);
    // Frames the player makes for a graphics context keep being made for it.
    pacing.setRhi(sink->rhi());
    player->setVideoSink(&pacing);
}

void AlphaVideoFollower::sourceChanged(const QUrl& source)
{
    const QString path = source.isLocalFile() ? source.toLocalFile() : QString();
    const bool known = !path.isEmpty() && ProbeMemory::instance().recall(path) == std::optional<bool>(false);
    const bool probing = !path.isEmpty() && !known;
    // The target may have gained a graphics context since it was adopted; the target is only
    // ever written on this thread, so it is read here without the lock, and no sink is called
    // with the lock held but for deliveries.
    if (state->target && player->videoSink() == &pacing)
        pacing.setRhi(state->target->rhi());
    {
        QMutexLocker lock(&state->mutex);
        ++state->sourceSerial;
        ++state->clearSerial;
        state->request.pending = false;
        state->held = {};
        // Until the probe has answered, the player's frames wait: an opaque first frame of a
        // transparent overlay would flash in front of the audience.
        state->mode = probing ? Mode::Probing : Mode::PassThrough;
        // An empty probe only lets the worker close the previous file.
        state->probePath = probing ? path : QString();
        state->probePending = true;
        state->wake.wakeAll();
    }
    if (!workerStarted && probing)
        startWorker();
}

void AlphaVideoFollower::startWorker()
{
    workerStarted = true;
    QThread* worker = QThread::create([state = state] { state->run(); });
    worker->setObjectName(QStringLiteral("Alpha video"));
    ++workerCount;
    // Deleted on this thread's event loop only once finished, so never while running; the state
    // goes with the last of the follower and the thread's function.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    QObject::connect(worker, &QObject::destroyed, [] { --workerCount; });
    worker->start();
}

void AlphaVideoFollower::State::playerFrame(const QVideoFrame& frame)
{
    QMutexLocker lock(&mutex);
    if (closing)
        return;
    if (!frame.isValid()) {
        // The player cleared its picture (stop, end): so does the target, at once.
        ++clearSerial;
        request.pending = false;
        held = {};
        deliverLocked(frame);
        return;
    }
    switch (mode) {
    case Mode::PassThrough:
        deliverLocked(frame);
        break;
    case Mode::Probing:
        held = frame;
        break;
    case Mode::Own:
        requestLocked(frame);
        break;
    }
}

void AlphaVideoFollower::State::requestLocked(const QVideoFrame& frame)
{
    if (request.pending)
        ++superseded;
    request.frame = frame;
    request.serial = clearSerial;
    request.pending = true;
    wake.wakeAll();
}

void AlphaVideoFollower::State::deliverLocked(const QVideoFrame& frame)
{
    if (target)
        target->setVideoFrame(frame);
}

void AlphaVideoFollower::State::run()
{
    CrashDiagnostics::guardCurrentThread();
    QMutexLocker lock(&mutex);
    while (!closing) {
        if (probePending) {
            const QString path = probePath;
            const quint64 source = sourceSerial;
            probePending = false;
            lock.unlock();
            probe(path, source);
            lock.relock();
        } else if (request.pending) {
            const Request taken = request;
            request.pending = false;
            lock.unlock();
            serve(taken);
            lock.relock();
        } else if (mode == Mode::Own && decoder.canReadAhead()) {
            lock.unlock();
            decoder.readAhead();
            lock.relock();
        } else {
            wake.wait(&mutex);
        }
    }
    lock.unlock();
    decoder.close();
}

void AlphaVideoFollower::State::probe(const QString& path, quint64 source)
{
    runProbeHook();
    const bool own = !path.isEmpty() && decoder.open(path) && decoder.needed();
    if (!own)
        decoder.close();
    // A probe cut short by the follower's end found nothing about the file.
    if (!path.isEmpty() && !stopping)
        ProbeMemory::instance().remember(path, own);
    QMutexLocker lock(&mutex);
    if (source != sourceSerial)
        return;
    mode = own ? Mode::Own : Mode::PassThrough;
    // A failure is reported once per source, not once per frame.
    if (own)
        warned = false;
    if (!held.isValid())
        return;
    const QVideoFrame frame = held;
    held = {};
    if (own)
        requestLocked(frame);
    else
        deliverLocked(frame);
}

void AlphaVideoFollower::State::serve(const Request& taken)
{
    const qint64 startUs = taken.frame.startTime();
    const AlphaVideoDecoder::Picture picture = startUs >= 0 ? decoder.pictureAt(startUs) : AlphaVideoDecoder::Picture();
    QVideoFrame own;
    if (!picture.image.isNull()) {
        own = QVideoFrame(picture.image);
        own.setStartTime(taken.frame.startTime());
        own.setEndTime(taken.frame.endTime());
        // The stream's orientation travels on the player's frame; ours must show the same way.
        own.setRotation(QtVideo::Rotation(FrameImage::rotation(taken.frame)));
        own.setMirrored(FrameImage::mirrored(taken.frame));
    }
    QMutexLocker lock(&mutex);
    if (closing || taken.serial != clearSerial)
        return;
    if (own.isValid()) {
        ++replaced;
        deliverLocked(own);
        return;
    }
    // Better the picture without its alpha than no picture at all.
    ++fallbacks;
    if (!warned) {
        warned = true;
        qWarning().noquote() << "Alpha video: own decoding failed, showing frames without alpha:" << decoder.lastError;
    }
    deliverLocked(taken.frame);
}
