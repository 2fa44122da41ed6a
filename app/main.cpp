// Plain process entry: runs the show program's entry function and turns its result into an
// exit status the operating system can carry.
#include "app/entry.h"
#include "app/exitstatus.h"

int main(int argc, char** argv)
{
    return ExitStatus::fromModeResult(qMain(argc, argv));
}
