#pragma once

// The tester's built-in policy checks, run without a window: the engine output capture (11 when
// it fails), then the long-run rules and the output route matrix (their own codes). 0 when all
// pass.
namespace PolicySelfTest {

int run();

}
