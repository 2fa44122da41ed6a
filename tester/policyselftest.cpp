#include "tester/policyselftest.h"

#include "tester/benchmarkdiagnosticcapture.h"
#include "tester/benchmarkevent.h"

namespace PolicySelfTest {

int run()
{
    if (!BenchmarkDiagnosticCapture::selfTest())
        return 11;
    return BenchmarkEvent::selfTest();
}

}
