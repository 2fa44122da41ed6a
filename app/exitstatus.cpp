#include "app/exitstatus.h"

#include <cstdio>

namespace ExitStatus {

int fromModeResult(int result)
{
    if (result >= 0 && result <= 255)
        return result;
    std::fprintf(stderr, "exit code %d (reported as 255)\n", result);
    std::fflush(stderr);
    return 255;
}

}
