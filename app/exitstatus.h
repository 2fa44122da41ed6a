#pragma once

// Linux keeps 8 bits of an exit status. Mode results above 255 (several checks number their
// steps in the 300s) would otherwise wrap around, possibly to 0, and a failure would pass.
namespace ExitStatus {

// 0..255 are returned unchanged; anything else exits 255 after printing the full code on
// standard error. A negative result is a failure too and never maps to 0.
int fromModeResult(int result);

}
