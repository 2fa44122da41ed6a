#include "runtime/cueruntime.h"

#include "app/i18n.h"
#include "engine/cueplayback.h"
#include "engine/engine.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QJsonDocument>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <chrono>

// The runtime object, its clock, the armed cue and the GO that turns the armed cue into a run.

namespace {

QString idText(const QJsonObject& cue)
{
    return cue.value(QStringLiteral("id")).toString();
}

// A run counts as running its cue until it is done or asked to stop.
bool countsAsRunning(const CueRuntime::Run& run)
{
    return run.phase != QLatin1String("done") && !run.stopping;
}

} // namespace

// Changes whenever the cue or one of its files changes, so that a cached crossfade picture of
// an older version of the cue is never used again, nor a pass prepared from it.
QString CueRuntime::mediaSignature(const QJsonObject& cue)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QJsonDocument(cue).toJson(QJsonDocument::Compact));
    auto addFile = [&hash](const QJsonObject& record) {
        const QFileInfo info(record.value(QStringLiteral("mediaPath")).toString());
        hash.addData(QByteArray::number(info.size()));
        hash.addData(QByteArray::number(info.lastModified().toMSecsSinceEpoch()));
    };
    addFile(cue);
    for (const QJsonValue& item : cue.value(QStringLiteral("mediaTracks")).toArray())
        addFile(item.toObject());
    return QString::fromLatin1(hash.result().toHex());
}

// The monotonic clock that QElapsedTimer also reads, in nanoseconds.
qint64 CueRuntime::steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CueRuntime::CueRuntime(Engine& owner)
    : QObject(&owner)
    , engine(owner)
    , soundCards(std::make_unique<SoundCardOutputs>())
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [this] { tick(); });
    standbyTimer.setInterval(10);
    connect(&standbyTimer, &QTimer::timeout, this, [this] { tickIdle(); });
    aheadTimer.setSingleShot(true);
    aheadTimer.setInterval(0);
    connect(&aheadTimer, &QTimer::timeout, this, [this] { stepAhead(); });
    clock.start();
    publishClock();
    changedClock.start();
    connect(&engine, &Engine::changed, this, [this] {
        syncVisualSettings();
        openProjectSoundCards();
        // A project whose desk triggers name cues has them prepared even with nothing armed.
        if (runs.empty() && !stoppingAll && !standbyTimer.isActive() && !standbyCandidates().isEmpty())
            standbyTimer.start();
    });
    reset();
    openProjectSoundCards();
}

CueRuntime::~CueRuntime()
{
    if (!stoppingAll)
        stop();
    dropStandby();
}

qint64 CueRuntime::now() const
{
    if (paused)
        return pausedAtMs - pausedTotalMs;
    return clock.elapsed() - pausedTotalMs;
}

qint64 CueRuntime::audioNow() const
{
    return (steadyNs() - clockOriginNs.load()) / 1000000;
}

int CueRuntime::indexOf(const QString& id) const
{
    Q_ASSERT(QThread::currentThread() == thread());
    return cueListIndex.indexOf(engine.cues, id);
}

int CueRuntime::readyIndex() const
{
    return armedId.isEmpty() ? -1 : indexOf(armedId);
}

void CueRuntime::arm(int index)
{
    if (index < 0 || index >= engine.cues.size()) {
        armedId.clear();
    } else {
        engine.selectedIndex = index;
        armedId = idText(engine.cues.at(index).toObject());
    }
    // The cues likely fired next are prepared ahead of their GO: by the tick while runs exist,
    // else by the standby timer, which stops once there is nothing to prepare.
    if (runs.empty())
        standbyTimer.start();
}

int CueRuntime::refreshActive()
{
    engine.activeIndex = -1;
    for (auto it = runs.rbegin(); it != runs.rend(); ++it) {
        const Run& run = **it;
        if (run.stopping || run.phase == QLatin1String("done"))
            continue;
        engine.activeIndex = indexOf(run.cueId);
        break;
    }
    return engine.activeIndex;
}

bool CueRuntime::running(int index) const
{
    if (index < 0 || index >= engine.cues.size())
        return false;
    const QString id = idText(engine.cues.at(index).toObject());
    return std::any_of(runs.begin(), runs.end(), [&id](const std::unique_ptr<Run>& run) {
        return run->cueId == id && countsAsRunning(*run);
    });
}

QSet<QString> CueRuntime::runningCueIds() const
{
    QSet<QString> ids;
    for (const std::unique_ptr<Run>& run : runs) {
        if (countsAsRunning(*run))
            ids.insert(run->cueId);
    }
    return ids;
}

qint64 CueRuntime::duration() const
{
    // A pass that has just started may not know its length yet; the cue's probed one stands in.
    if (const Engine* child = foreground(); child && child->duration() > 0)
        return child->duration();
    if (const Run* run = focused())
        return CuePlayback::integer(run->cue, QStringLiteral("durationMs"), 0);
    return 0;
}

bool CueRuntime::lengthPending() const
{
    const Cycle* pass = foregroundPass();
    const Run* run = focused();
    return pass && run && !pass->finished && pass->engine->duration() <= 0
        && CuePlayback::integer(run->cue, QStringLiteral("durationMs"), 0) <= 0;
}

// A refused GO changes nothing but the error text; the command that asked emits changed().
bool CueRuntime::refuse(const QString& message)
{
    engine.lastError = message;
    return false;
}

bool CueRuntime::trigger()
{
    byGo = true;
    const bool ok = triggerDue(now());
    byGo = false;
    return ok;
}

bool CueRuntime::resolveCue(int index, QJsonObject* resolved, QString* error) const
{
    QJsonObject cue = engine.cues.at(index).toObject();
    const QString path = engine.mediaPath(cue);
    if (!QFileInfo(path).isFile()) {
        *error = I18n::ui(QStringLiteral("Media missing: ")) + path;
        return false;
    }
    cue.insert(QStringLiteral("mediaPath"), path);
    QJsonArray tracks = cue.value(QStringLiteral("mediaTracks")).toArray();
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        QJsonObject track = tracks.at(i).toObject();
        const QString trackPath = engine.mediaPath(track);
        if (!QFileInfo(trackPath).isFile()) {
            *error = I18n::ui(QStringLiteral("Media missing: ")) + trackPath;
            return false;
        }
        track.insert(QStringLiteral("mediaPath"), trackPath);
        tracks.replace(i, track);
    }
    if (cue.contains(QStringLiteral("mediaTracks")))
        cue.insert(QStringLiteral("mediaTracks"), tracks);
    *resolved = cue;
    return true;
}

bool CueRuntime::triggerDue(qint64 dueMs)
{
    Q_ASSERT(QThread::currentThread() == thread());
    const int index = readyIndex();
    if (index < 0)
        return refuse(I18n::ui(QStringLiteral("Kein Cue bereit – Cue auswählen")));
    if (runs.size() >= MaximumRuns)
        return refuse(I18n::ui(QStringLiteral("Maximal 16 gleichzeitig ausgelöste Cues")));
    QJsonObject cue;
    QString error;
    if (!resolveCue(index, &cue, &error))
        return refuse(error);
    const QString signature = mediaSignature(cue);
    std::unique_ptr<Run> run = adoptStandby(signature);

    // How long ago the GO fell due; kept across the restart of the clock below.
    const qint64 dueInMs = dueMs - now();
    if (runs.empty()) {
        clock.restart();
        ++clockEpoch;
        paused = false;
        pausedTotalMs = 0;
        ++engine.playbackGeneration;
        publishClock();
    }
    if (!run) {
        run = std::make_unique<Run>();
        run->instanceId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    run->cueId = idText(cue);
    run->cue = cue;
    run->byGo = byGo;
    if (byGo)
        rememberGo(run->cueId);
    run->deadlineMs = now() + dueInMs + CuePlayback::delay(cue, QStringLiteral("preWaitMs"));
    run->mediaSignature = signature;
    lastCue = cue;
    outputCues.insert(cue.value(QStringLiteral("outputId")).toString(), cue);
    runs.push_back(std::move(run));
    arm(index + 1);
    refreshActive();
    if (!timer.isActive())
        timer.start();
    const bool nested = triggering;
    triggering = true;
    tick();
    triggering = nested;
    emit engine.changed();
    return true;
}

void CueRuntime::stopCue(const QString& id)
{
    for (const std::unique_ptr<Run>& run : runs) {
        if (run->cueId == id)
            run->stopping = true;
    }
    tick();
}
