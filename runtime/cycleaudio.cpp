#include "runtime/cueruntime.h"

#include <QMutexLocker>

// Decoded audio of a pass, on the decoding thread that delivers it. It anchors the pass's
// media clock on the first buffer of a live pass and measures how late the audio of an
// activated pass starts.
//
// Passes whose output embeds audio in a sender's stream, and passes prepared ahead of a loop
// iteration, also need their buffers trimmed, held back until activation and delivered on the
// runtime clock; that intake is not part of this build, so their audio leaves only through the
// child engine's own output or sound-card routing, like every other pass.

namespace {

constexpr qint64 LateStartMs = 100;
constexpr qint64 EarlyStartMs = -50;
constexpr qint64 StartCheckSpanMs = 499;

}

void CueRuntime::receiveAudio(Cycle& pass, const QString& source, const QAudioBuffer& buffer, qint64 positionMs)
{
    QMutexLocker lock(&pass.mutex);
    pass.audioSeen = true;
    const qint64 bufferStartMs = buffer.startTime() / 1000;
    if (pass.audible && pass.live && !pass.anchored) {
        qint64 expected = pass.startAnchorMs;
        pass.anchorMs.compare_exchange_strong(expected,
                                              pass.startMs + pass.sinceStart.elapsed() - bufferStartMs - positionMs);
        pass.anchored = true;
    }
    if (!pass.startCheckPending || !pass.audible || !pass.live || !buffer.isValid() || buffer.startTime() < 0)
        return;
    const qint64 mediaMs = bufferStartMs + positionMs;
    const qint64 lag = pass.startCheckBaseMs + pass.startCheckClock.elapsed() - pass.anchorMs - mediaMs;
    if (lag > LateStartMs) {
        pass.catchUpMs.exchange(lag);
        pass.startCheckPending = false;
    } else if (lag >= EarlyStartMs) {
        const auto head = pass.headUs.constFind(source);
        const qint64 headMs = positionMs + (head != pass.headUs.constEnd() ? *head / 1000 : 0);
        if (headMs + StartCheckSpanMs < mediaMs)
            pass.startCheckPending = false;
    }
}
