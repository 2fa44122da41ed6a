/*
 * Runs four checks in a fixed order and stops at the first failure, so a non-zero result says
 * nothing about the checks after it.
 */
#include "tester/policyselftest.h"

#include "tester/benchmarkdiagnosticcapture.h"
#include "tester/benchmarkevaluation.h"
#include "tester/benchmarkevent.h"
#include "tester/benchmarkmatrix.h"

namespace PolicySelfTest {

int run()
{
    if (!BenchmarkDiagnosticCapture::selfTest())
        return 11;
    if (const int code = BenchmarkEvaluation::selfTest())
        return code;
    if (const int event = BenchmarkEvent::selfTest())
        return event;
    return BenchmarkMatrix::selfTest();
}

}
