#pragma once

#include <Qt>

// The state bits of a cue-list row, kept in the role after the cue id of the row's first cell:
// the refresh writes them, the number delegate paints them.
namespace CueMarker {

inline constexpr int Role = Qt::UserRole + 1;

inline constexpr int Running = 1;
// Armed: the cue that the next GO starts.
inline constexpr int Ready = 2;
// Only together with Running.
inline constexpr int Paused = 4;

}
