#pragma once

#include "media/waveform.h"

#include <QString>

// The disk form of one successfully analysed waveform: "LMW3", duration, channel count, peak
// count, then 8 (minimum, maximum) float pairs per peak, all big-endian; exactly
// 20 + 64 x count bytes. The folder of these files stays within its budget: older files go first.
namespace PeakFile {

inline constexpr qint64 FolderBudgetBytes = 128ll * 1024 * 1024;
inline constexpr qint64 MaximumFileBytes = 9000000;
// The names the budget may delete.
QString namePattern();
qint64 bytesFor(qsizetype peakCount);

// Writes atomically (a temporary in the same folder, renamed over the name only when complete)
// after making room in the folder; writes nothing when the budget cannot hold the file. Whatever
// stood at the name, a link included, is replaced, never written through. Silent: a waveform
// that could not be stored is simply analysed again next time.
void write(const QString& path, const Waveform& waveform);

// Fills `target` (peaks, duration, channels, ready) from the file and answers true; leaves it
// untouched and answers false for a missing, oversized, truncated or implausible file. Only a
// regular file is read: a named pipe or a device at the name counts as missing, without waiting.
bool read(const QString& path, Waveform& target);

}
