// Engine: adding media files as cues and probing their durations in the background.
#include "engine/engine.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/mediaformats.h"
#include "engine/playbackbackend.h"

#include <QFileInfo>
#include <QImageReader>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <memory>

namespace {

// Upper limit for one probe; after it the cue gets the duration error and the queue moves on.
constexpr int ProbeTimeoutMs = 15000;

QString durationError()
{
    return I18n::ui(QStringLiteral("Dauer konnte nicht gelesen werden"));
}

} // namespace

// Appends one cue per usable file and carries on past the others, so after several failures
// lastError names only the last one. Images get their duration here; everything else is queued for
// probing.
void Engine::addMedia(const QStringList& paths)
{
    const int first = int(cues.size());
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.isFile()) {
            lastError = I18n::ui(QStringLiteral("Media not found: ")) + path;
            emit changed();
            continue;
        }
        // Starts from a copy of the defaults; the inserts that follow overwrite whatever id, name,
        // path, range or markers the defaults hold.
        QJsonObject cue = defaults;
        cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        cue.insert(QStringLiteral("name"), info.fileName());
        cue.insert(QStringLiteral("mediaPath"), info.absoluteFilePath());
        cue.insert(QStringLiteral("inMs"), 0);
        cue.insert(QStringLiteral("outMs"), 0);
        cue.insert(QStringLiteral("markers"), QJsonArray());
        if (MediaFormats::isImage(path)) {
            QImageReader reader(path);
            if (!reader.canRead()) {
                lastError = I18n::ui(QStringLiteral("Bild konnte nicht geladen werden")) + QStringLiteral(": ") + path;
                emit changed();
                continue;
            }
            // A still has no duration to probe, so one value from the defaults goes into both the
            // cue and its single video track.
            const qint64 duration = CuePlayback::integer(defaults, QStringLiteral("imageDurationMs"), 10000);
            cue.insert(QStringLiteral("durationMs"), duration);
            const QJsonObject track { { "id", QUuid::createUuid().toString(QUuid::WithBraces) },
                                      { "kind", "video" },
                                      { "mediaPath", cue.value(QStringLiteral("mediaPath")) },
                                      { "imageDurationMs", duration },
                                      { "settings", QJsonObject() } };
            cue.insert(QStringLiteral("mediaTracks"), QJsonArray { track });
        } else {
            // Queued by id, not index, because cues can move or go before their turn comes.
            pendingProbes << cue.value(QStringLiteral("id")).toString();
        }
        cues.append(cue);
    }
    if (selectedIndex < 0 && !cues.isEmpty())
        selectedIndex = 0;
    // Also reached when no file was usable; first then equals the cue count and points at no cue.
    backEnd->cuesAdded(first);
    emit changed();
    probeNextDuration();
}

// One probe player at a time, so a long import never opens many decoders at once.
void Engine::probeNextDuration()
{
    if (probing)
        return;
    while (!pendingProbes.isEmpty()) {
        const QString id = pendingProbes.takeFirst();
        const int index = indexOfCue(id);
        // The cue was removed while it waited: its id is dropped and the loop tries the next one.
        if (index < 0)
            continue;
        probing = true;
        auto* probe = new QMediaPlayer(this);
        // A positive duration, an error and the timeout can each end the probe. The lambdas share
        // this flag so that only the first of them counts.
        const auto finished = std::make_shared<bool>(false);
        connect(probe, &QMediaPlayer::durationChanged, this, [this, probe, id, finished](qint64 durationMs) {
            if (durationMs > 0)
                finishProbe(probe, id, *finished, durationMs);
        });
        connect(probe, &QMediaPlayer::errorOccurred, this,
                [this, probe, id, finished] { finishProbe(probe, id, *finished, 0); });
        // The probe is the timer's context object, so its deletion also cancels a pending timeout.
        QTimer::singleShot(ProbeTimeoutMs, probe, [this, probe, id, finished] { finishProbe(probe, id, *finished, 0); });
        // Set after the handlers are connected, so that no signal from loading is missed.
        probe->setSource(QUrl::fromLocalFile(mediaPath(cues.at(index).toObject())));
        return;
    }
}

void Engine::finishProbe(QMediaPlayer* probe, const QString& cueId, bool& finished, qint64 durationMs)
{
    if (finished)
        return;
    finished = true;
    // The cue may have moved or gone while the player was loading.
    const int index = indexOfCue(cueId);
    if (index >= 0) {
        QJsonObject cue = cues.at(index).toObject();
        if (durationMs > 0)
            cue.insert(QStringLiteral("durationMs"), durationMs);
        else
            cue.insert(QStringLiteral("durationError"), durationError());
        // The object edited above is a copy; the list changes only when it is put back.
        cues.replace(index, cue);
    }
    // This can run inside one of the probe's own signals, so the player must outlive the call.
    probe->deleteLater();
    // Cleared before changed(), so a handler that adds media can start the next probe at once; the
    // queued call below then finds probing set and returns.
    probing = false;
    emit changed();
    QTimer::singleShot(0, this, &Engine::probeNextDuration);
}
