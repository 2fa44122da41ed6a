#pragma once

#include "video/effectparameters.h"

// The 0..1000 scale of an effect parameter's slider: linear between the parameter's minimum and
// maximum, or logarithmic where the schema says so (frequencies, Q), so the middle of a 20 Hz to
// 20 kHz slider sits at the geometric middle rather than at 10 kHz.
namespace EffectSliderScale {

inline constexpr int Steps = 1000;

double value(const EffectParameters::Parameter& parameter, int position);
// Nearest position (halves away from zero), limited to 0..Steps.
int position(const EffectParameters::Parameter& parameter, double value);

}
