#pragma once

#include "engine/statussnapshot.h"

#include <QObject>
#include <QPointer>

class Engine;

// The engine's status as a window reads it: a snapshot that follows the engine and one
// changed() per turn of the event loop in which the status moved. The engine may announce a
// single command several times (Engine::changed from the player, the runtime and the command
// itself); the model takes one snapshot after all of them, and none for announcements that
// moved nothing. GUI thread only.
class StatusModel : public QObject
{
    Q_OBJECT

public:
    explicit StatusModel(Engine& engine, QObject* parent = nullptr);

    const StatusSnapshot& snapshot() const;

signals:
    void changed();

private:
    void schedule();
    void refresh();

    QPointer<Engine> engine;
    StatusSnapshot current;
    bool pending = false;
};
