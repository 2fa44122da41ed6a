#pragma once

// A show on a top-level engine with the cue runtime enabled, driven through Engine::command as
// every controller drives it, and read back through the runtime's clock and records.

#include "engine/engine.h"
#include "engine/tracktransport.h"
#include "runtime/cueruntime.h"
#include "runtime/runtimeoutputs.h"

#include "mediafixtures.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTest>
#include <QUuid>

#include <functional>

namespace RuntimeShow {

// Generous: decoders start slowly on a loaded two-core machine.
constexpr int Patience = 30000;

inline QJsonObject cue(const Engine& engine, const QString& path, const QJsonObject& extra = {})
{
    QJsonObject record = engine.defaults;
    record.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    record.insert(QStringLiteral("name"), QFileInfo(path).fileName());
    record.insert(QStringLiteral("mediaPath"), path);
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

inline QJsonObject track(const QString& kind, const QString& path, const QJsonObject& extra = {})
{
    QJsonObject record { { "id", QUuid::createUuid().toString() }, { "kind", kind }, { "mediaPath", path } };
    for (auto it = extra.begin(); it != extra.end(); ++it)
        record.insert(it.key(), it.value());
    return record;
}

inline QString idOf(const QJsonObject& cue)
{
    return cue.value(QStringLiteral("id")).toString();
}

// The instance record of the newest run of a cue; empty when it has none.
inline QJsonObject instanceOf(const Engine& engine, const QString& cueId)
{
    QJsonObject found;
    for (const QJsonValue& item : engine.runningInstances()) {
        if (item.toObject().value(QStringLiteral("cueId")).toString() == cueId)
            found = item.toObject();
    }
    return found;
}

inline QString phaseOf(const Engine& engine, const QString& cueId)
{
    return instanceOf(engine, cueId).value(QStringLiteral("phase")).toString();
}

inline CueRuntime::Run* runOf(const Engine& engine, const QString& cueId)
{
    for (const auto& run : engine.runtime()->runs) {
        if (run->cueId == cueId)
            return run.get();
    }
    return nullptr;
}

// Waits until every card the runtime opened plays, as a show's cards do long before its first
// GO: a GO while one still starts waits for it (up to two seconds on an idle null sink), which
// tests of what a GO does at once must not measure. False when they do not within Patience.
inline bool cardsPlaying(Engine& engine)
{
    CueRuntime& runtime = *engine.runtime();
    return QTest::qWaitFor([&runtime] {
        QStringList cards;
        for (const QJsonValue& card : runtime.soundCards->statistics())
            cards.append(card.toObject().value(QStringLiteral("device")).toString());
        return !runtime.soundCards->starting(cards);
    }, Patience);
}

inline bool play(Engine& engine, int index)
{
    return engine.command(QStringLiteral("select"), { { "index", index } })
        && engine.command(QStringLiteral("play"), {});
}

// Deferred deletions (released transports) happen only when the loop gets to them.
inline void drainDeletions()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Every child engine and transport that the runtime's passes hold now, to be checked for
// release after a stop.
struct ChildWatch
{
    QList<QPointer<Engine>> engines;
    QList<QPointer<TrackTransport>> transports;

    void collect(const CueRuntime& runtime)
    {
        for (const auto& run : runtime.runs) {
            for (const auto& pass : run->cycles) {
                engines.append(pass->engine.get());
                if (pass->engine->transport())
                    transports.append(pass->engine->transport());
            }
        }
    }

    int alive() const
    {
        int count = 0;
        for (const auto& engine : engines)
            count += engine ? 1 : 0;
        for (const auto& transport : transports)
            count += transport ? 1 : 0;
        return count;
    }
};

// The runtime's side of a headless show: routes updated on every Engine::framesChanged, no
// preview and no output-ready hook.
struct HeadlessShow
{
    Engine engine;
    RuntimeOutputs outputs;

    HeadlessShow(const QJsonObject& output, const QString& media)
    {
        engine.project.insert(QStringLiteral("outputs"), QJsonArray { output });
        Engine probe;
        engine.cues.append(cue(probe, media, { { "outputId", output.value("id") } }));
        engine.selectedIndex = 0;
        engine.enableCueRuntime();
        QObject::connect(&engine, &Engine::framesChanged, &engine, [this] { outputs.update(engine, QString(), nullptr); });
    }

    ~HeadlessShow()
    {
        QObject::disconnect(&engine, nullptr, &engine, nullptr);
        engine.command(QStringLiteral("stop"), {});
    }
};

inline QJsonObject routeRecord(RuntimeOutputs& outputs, const QString& outputId)
{
    for (const QJsonValue& item : outputs.statistics(true)) {
        if (item.toObject().value(QStringLiteral("outputId")).toString() == outputId)
            return item.toObject();
    }
    return {};
}

}
