#pragma once

#include <benchmark/benchmark.h>

// Runs the benchmarks this program registered, under the application object its main() made:
// players, sinks and windows need one before any benchmark body runs.
inline int runRegisteredBenchmarks(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
