#pragma once

#include <QJsonObject>
#include <QStringList>

// The cues an operator's desk fires directly, whatever is armed: those the project's DMX direct
// triggers and MIDI "play cue" mappings name while their input is switched on. In the order they
// stand, DMX first, each cue once.
QStringList triggerTargetIds(const QJsonObject& project);
