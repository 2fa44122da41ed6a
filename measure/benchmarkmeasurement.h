#pragma once

#include "platform/system/measurementevent.h"

#include <QString>

// The event with which a sending engine ends a receiving engine's measurement window at the
// same moment. Both take its name from LUMORIN_BENCHMARK_MEASUREMENT_EVENT and apply the same
// rule before touching it: "Local\LumorinBench-" and a UUID without braces, nothing else. Any
// other name means no event: both then measure on their own and report the hand-over as not
// done.
class BenchmarkMeasurement
{
public:
    static constexpr const char* EnvironmentVariable = "LUMORIN_BENCHMARK_MEASUREMENT_EVENT";

    explicit BenchmarkMeasurement(const QString& name);
    BenchmarkMeasurement(const BenchmarkMeasurement&) = delete;
    BenchmarkMeasurement& operator=(const BenchmarkMeasurement&) = delete;

    // The event named by the environment of this process.
    static QString nameFromEnvironment();
    static bool nameAllowed(const QString& name);
    // A fresh name, as the tester makes one for every case.
    static QString newName();

    bool exists() const { return event.isOpen(); }
    // True when the event was set by this call or before it; false without an event.
    bool signal();
    bool isSignalled() const { return event.isSet(); }

    // The check of --measurement-sync-self-test; its result is the exit code.
    static int selfTest();

private:
    MeasurementEvent event;
};
