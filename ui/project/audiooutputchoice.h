#pragma once

#include <QAudioDevice>
#include <QString>

class QComboBox;

// The audio device choice of the cue defaults: "Standardgerät" (empty value), then the
// system's audio outputs in its order, each with its identifier's bytes in lower-case hex as
// value. A stored device the system does not list now (unplugged, switched off) stays in the
// list as "Gerät nicht verfügbar" with its value and is selected, so the operator sees it and
// an Apply keeps it instead of falling back to the default device unnoticed.
void fillAudioOutputChoice(QComboBox& choice, const QString& storedValue);

// The output that a stored value names: the system's default output for an empty value, the
// first output whose hex identifier equals it, else a null device.
QAudioDevice audioOutputOf(const QString& value);
