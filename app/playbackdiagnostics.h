#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>

// Timing records of slow operations, collected while a measurement run is active. Outside a
// run a scope costs one atomic load; inside one, the records stay bounded: the newest 384 plus
// the 128 longest of 20 ms or more. The collections are touched on the application thread only.
namespace PlaybackDiagnostics {

using Clock = std::chrono::steady_clock;

extern std::atomic_bool active;
extern Clock::time_point origin;
extern std::deque<QJsonObject> events;
extern QList<QJsonObject> critical;

inline constexpr int EventCapacity = 384;
inline constexpr int CriticalCapacity = 128;
inline constexpr qint64 CriticalThresholdUs = 20000;

// Microseconds since the origin of the current run.
qint64 nowUs();

void begin();
void add(const QString& operation, qint64 startUs, qint64 durationUs, QJsonObject extra);
QJsonArray finish();

class Scope
{
public:
    Scope(QString operation, QString id, qint64 thresholdUs);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    bool active;
    QString operation;
    QString id;
    qint64 startUs = 0;
    qint64 thresholdUs;
};

// Deletes its target inside a timing scope when it is itself deleted (by deleteLater), so the
// cost of tearing down a player shows in the records.
class DeferredDeletion : public QObject
{
public:
    DeferredDeletion(QObject* parent, QObject* target, QString operation);
    ~DeferredDeletion() override;

private:
    QPointer<QObject> target;
    QString operation;
};

} // namespace PlaybackDiagnostics
