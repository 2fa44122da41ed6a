#include "video/pictureconversion.h"

#include "app/crashdiagnostics.h"
#include "video/crossfadeimage.h"
#include "video/frameimage.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

// `mutex` guards everything here; it is held only to move a request or a result in or out and
// never while a picture is converted.
struct PictureConversion::State
{
    std::mutex mutex;
    std::condition_variable wake;
    // Capacity one, newest kept: a newer request replaces the waiting one.
    std::optional<Request> waiting;
    // Capacity one, newest kept: a newer result replaces one the GUI thread has not taken yet.
    std::optional<Result> finished;
    // A delivery to the GUI thread is queued; it takes whatever result is newest then.
    bool posted = false;
    bool stopping = false;
    quint64 superseded = 0;
};

bool PictureConversion::Look::operator==(const Look& other) const
{
    if (serial != other.serial || sequence != other.sequence || crossfade != other.crossfade)
        return false;
    return !crossfade
        || (outgoingStart == other.outgoingStart && progress == other.progress && fadeLevel == other.fadeLevel
            && outgoingLevel == other.outgoingLevel);
}

PictureConversion::PictureConversion(Delivery delivery)
    : delivered(std::move(delivery))
    , state(std::make_shared<State>())
    , receiver(std::make_unique<QObject>())
{
    Q_ASSERT(QThread::isMainThread());
    // The thread sees only the state and the receiver, both of which outlive it.
    thread.reset(QThread::create([shared = state, target = receiver.get(), this] {
        CrashDiagnostics::guardCurrentThread();
        for (;;) {
            std::unique_lock lock(shared->mutex);
            shared->wake.wait(lock, [&] { return shared->stopping || shared->waiting; });
            if (shared->stopping)
                return;
            const Request job = std::move(*shared->waiting);
            shared->waiting.reset();
            lock.unlock();
            Result result = convert(job);
            lock.lock();
            if (shared->stopping)
                return;
            shared->finished = std::move(result);
            if (std::exchange(shared->posted, true))
                continue;
            lock.unlock();
            QMetaObject::invokeMethod(target, [this] { deliver(); }, Qt::QueuedConnection);
        }
    }));
    thread->setObjectName(QStringLiteral("Picture conversion"));
    thread->start();
}

PictureConversion::~PictureConversion()
{
    {
        const std::lock_guard lock(state->mutex);
        state->stopping = true;
    }
    state->wake.notify_all();
    thread->wait();
    // Deliveries still queued die with their receiver.
    receiver.reset();
}

void PictureConversion::request(Request next)
{
    Q_ASSERT(QThread::isMainThread());
    {
        const std::lock_guard lock(state->mutex);
        if (state->waiting)
            ++state->superseded;
        state->waiting = std::move(next);
    }
    state->wake.notify_one();
}

quint64 PictureConversion::superseded() const
{
    const std::lock_guard lock(state->mutex);
    return state->superseded;
}

void PictureConversion::deliver()
{
    std::optional<Result> result;
    {
        const std::lock_guard lock(state->mutex);
        state->posted = false;
        result.swap(state->finished);
    }
    if (result && delivered)
        delivered(*result);
}

PictureConversion::Result PictureConversion::convert(const Request& request)
{
    Result result;
    result.look = request.look;
    result.startTime = request.startTime;
    result.fromFrame = request.image.isNull();
    const QImage picture = result.fromFrame ? FrameImage::convert(request.frame) : request.image;
    if (result.fromFrame)
        result.converted = picture;
    if (!request.look.crossfade || picture.isNull()) {
        result.shown = picture;
        return result;
    }
    result.shown = CrossfadeImage::compose(picture, FrameImage::convert(request.outgoing), request.look.progress,
                                           request.look.fadeLevel, request.look.outgoingLevel);
    return result;
}
