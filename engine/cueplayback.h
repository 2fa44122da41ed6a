#pragma once

#include <QJsonObject>
#include <QString>

// The one reading of a cue record's timing and level keys. Editors write these keys loosely
// (missing, wrong type, out of range); every player, mixer and editor reads them through here
// so they all agree on defaults and limits. Stateless and safe on any thread.
namespace CuePlayback {

qint64 in(const QJsonObject& cue);
qint64 out(const QJsonObject& cue, qint64 durationMs);
QString after(const QJsonObject& cue);
qint64 delay(const QJsonObject& cue, const QString& key);
bool looping(const QJsonObject& cue);
bool infinite(const QJsonObject& cue);
qint64 crossfade(const QJsonObject& cue, qint64 durationMs);
int playCount(const QJsonObject& cue);

inline constexpr qint64 MaximumDelayMs = 86400000;
inline constexpr int MaximumPlayCount = 1000000;

// Loose readers shared by the document code: a value of the wrong JSON type counts as missing.
qint64 integer(const QJsonObject& record, const QString& key, qint64 fallback);
bool boolean(const QJsonObject& record, const QString& key, bool fallback);
double number(const QJsonObject& record, const QString& key, double fallback);

}

// Level in dB of a cue or track at a position: linear from gainDb at 0 ms through the gain
// points in stored order, holding the last point's level after it.
double trackGainAt(const QJsonObject& record, qint64 positionMs);

// Channel count of an audio mode: "7.1" 8, "5.1" 6, "Mono" 1, anything else 2.
int cueAudioChannels(const QString& audioMode);
