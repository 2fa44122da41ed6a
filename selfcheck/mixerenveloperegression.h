#pragma once

// Renders two sources through the embedded audio mixer under 16 configurations and compares
// every sample and the missing, clipped and peak counters with an independent reference.
// 0 when all pass, else 225..229. Part of the embedded audio check.
int mixerEnvelopeRegression();
