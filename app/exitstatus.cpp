/*
 * Holds the program's result in two atomics and maps it to an exit status, for a normal return as
 * well as for endNow().
 */
#include "app/exitstatus.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace ExitStatus {

namespace {

std::atomic<bool> known { false };
std::atomic<int> rememberedResult { 0 };

}

int fromModeResult(int result)
{
    if (result >= 0 && result <= 255)
        return result;
    std::fprintf(stderr, "exit code %d (reported as 255)\n", result);
    std::fflush(stderr);
    return 255;
}

void remember(int result)
{
    // Stored before the flag, so a thread that sees known as true also reads this result.
    rememberedResult = result;
    known = true;
}

std::optional<int> remembered()
{
    return known ? std::optional<int>(rememberedResult) : std::nullopt;
}

void endNow()
{
    const std::optional<int> result = remembered();
    const int status = result ? fromModeResult(*result) : EXIT_FAILURE;
    // _Exit skips the flushing that exit() does, so buffered output would be lost without this.
    std::fflush(nullptr);
    std::_Exit(status);
}

}
