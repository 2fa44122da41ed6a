/*
 * Gathers the engine's change signals into one queued refresh, which replaces the held snapshot
 * and emits changed() only if the new one differs.
 */
#include "engine/statusmodel.h"

#include "engine/engine.h"

StatusModel::StatusModel(Engine& source, QObject* parent)
    : QObject(parent)
    , engine(&source)
    , current(source.snapshot())
{
    connect(&source, &Engine::changed, this, &StatusModel::schedule);
}

const StatusSnapshot& StatusModel::snapshot() const
{
    return current;
}

void StatusModel::schedule()
{
    if (pending)
        return;
    pending = true;
    QMetaObject::invokeMethod(this, &StatusModel::refresh, Qt::QueuedConnection);
}

void StatusModel::refresh()
{
    // Cleared before the snapshot is taken, so a change announced from here on queues another
    // refresh.
    pending = false;
    if (!engine)
        return;
    StatusSnapshot next = engine->snapshot();
    if (next == current)
        return;
    current = std::move(next);
    emit changed();
}
