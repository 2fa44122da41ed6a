/*
 * Times operations during a measurement run and returns the records as JSON. begin() resets the
 * clock origin and the collections; a Scope then measures its own lifetime and passes it to add(),
 * which files the record in a rolling window and, when long enough, among the critical ones too.
 * finish() ends the run, merges both collections and empties them. Start times count from the
 * origin set by begin(), so they compare only within one run.
 */
#include "app/playbackdiagnostics.h"

#include <QCoreApplication>
#include <QMap>
#include <QThread>

#include <algorithm>

namespace PlaybackDiagnostics {

std::atomic_bool active { false };
Clock::time_point origin = Clock::now();
std::deque<QJsonObject> events;
QList<QJsonObject> critical;

namespace {

bool onApplicationThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

// Below capacity the record is simply appended. At capacity a linear search finds the shortest
// kept one, which is replaced only by a strictly longer record, so a tie keeps the older.
// Replacement breaks time order; finish() sorts.
void fileCritical(const QJsonObject& record)
{
    if (critical.size() < CriticalCapacity) {
        critical.append(record);
        return;
    }
    qsizetype shortest = 0;
    for (qsizetype i = 1; i < critical.size(); ++i) {
        if (critical.at(i).value(QLatin1String("durationMs")).toDouble()
            < critical.at(shortest).value(QLatin1String("durationMs")).toDouble())
            shortest = i;
    }
    if (record.value(QLatin1String("durationMs")).toDouble()
        > critical.at(shortest).value(QLatin1String("durationMs")).toDouble())
        critical[shortest] = record;
}

} // namespace

qint64 nowUs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - origin).count() / 1000;
}

void begin()
{
    origin = Clock::now();
    events.clear();
    critical.clear();
    // Raised last, so a scope that sees the flag finds the new origin in place.
    active.exchange(true);
}

void add(const QString& operation, qint64 startUs, qint64 durationUs, QJsonObject extra)
{
    if (!active.load() || !onApplicationThread())
        return;
    extra.insert(QLatin1String("operation"), operation);
    extra.insert(QLatin1String("startMs"), double(startUs) / 1000.0);
    extra.insert(QLatin1String("durationMs"), double(durationUs) / 1000.0);
    if (events.size() >= size_t(EventCapacity))
        events.pop_front();
    events.push_back(extra);
    // A long record stays here after the window has dropped it.
    if (durationUs >= CriticalThresholdUs)
        fileCritical(extra);
}

QJsonArray finish()
{
    active.exchange(false);
    // A record can sit in both collections; keyed by operation and start it is returned once.
    QMap<QString, QJsonObject> merged;
    auto file = [&merged](const QJsonObject& record) {
        // Three decimals of a millisecond keep the full microsecond: "seek" at 1234567 µs gives
        // "seek1234.567".
        const QString key = record.value(QLatin1String("operation")).toString()
            + QString::number(record.value(QLatin1String("startMs")).toDouble(), 'f', 3);
        merged.insert(key, record);
    };
    for (const QJsonObject& record : events)
        file(record);
    for (const QJsonObject& record : critical)
        file(record);
    QList<QJsonObject> records = merged.values();
    // The map orders by text, where "seek10.000" comes before "seek9.000", so the start times are
    // compared as numbers here.
    std::stable_sort(records.begin(), records.end(), [](const QJsonObject& a, const QJsonObject& b) {
        return a.value(QLatin1String("startMs")).toDouble() < b.value(QLatin1String("startMs")).toDouble();
    });
    events.clear();
    critical.clear();
    QJsonArray result;
    for (const QJsonObject& record : records)
        result.append(record);
    return result;
}

// The flag is sampled once: a scope opened outside a run records nothing, even if a run begins
// before it closes.
Scope::Scope(QString operation, QString id, qint64 thresholdUs)
    : active(PlaybackDiagnostics::active.load())
    , operation(std::move(operation))
    , id(std::move(id))
    , thresholdUs(thresholdUs)
{
    if (active)
        startUs = nowUs();
}

Scope::~Scope()
{
    if (!active)
        return;
    const qint64 elapsed = nowUs() - startUs;
    if (elapsed >= thresholdUs)
        add(operation, startUs, elapsed, QJsonObject { { QLatin1String("id"), id } });
}

DeferredDeletion::DeferredDeletion(QObject* parent, QObject* target, QString operation)
    : QObject(parent)
    , target(target)
    , operation(std::move(operation))
{
    if (target)
        target->setParent(this);
}

// Deleting the target here, not leaving it to QObject's child cleanup, keeps the work inside the
// scope's lifetime. If the target is already gone, the QPointer is null and the delete does
// nothing.
DeferredDeletion::~DeferredDeletion()
{
    Scope scope(operation, QString(), 5000);
    delete target.data();
}

} // namespace PlaybackDiagnostics
