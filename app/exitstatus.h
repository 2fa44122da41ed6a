#pragma once

#include <optional>

// Linux keeps 8 bits of an exit status. Mode results above 255 (several checks number their
// steps in the 300s) would otherwise wrap around, possibly to 0, and a failure would pass.
namespace ExitStatus {

// 0..255 are returned unchanged; anything else exits 255 after printing the full code on
// standard error. A negative result is a failure too and never maps to 0.
int fromModeResult(int result);

// The program's result, once it is known and only its teardown is left.
void remember(int result);
std::optional<int> remembered();

// Ends the process at once with the remembered result's exit status, output flushed and no
// further teardown: for a teardown that cannot finish safely (a worker thread still inside a
// player while the objects it would touch are going).
[[noreturn]] void endNow();

}
