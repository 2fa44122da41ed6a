#pragma once

// The check of the frame cadence counters on made-up frame sequences; its result is the exit code.
int benchmarkMetricsSelfTest();
