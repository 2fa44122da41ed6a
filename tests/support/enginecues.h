#pragma once

// Cues for tests that drive an engine directly: each starts from the engine's defaults, as a
// cue added in the cue list does, with an id of its own.

#include "engine/engine.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

namespace EngineCues {

inline QJsonObject cueFor(const Engine& engine, const QString& mediaPath, const QString& name)
{
    QJsonObject cue = engine.defaults;
    cue.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    cue.insert(QStringLiteral("name"), name);
    cue.insert(QStringLiteral("mediaPath"), mediaPath);
    return cue;
}

} // namespace EngineCues
