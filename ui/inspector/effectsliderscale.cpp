/*
 * Converts between slider positions and parameter values; both directions ask logarithmic() for
 * the curve, so they stay inverse to each other apart from rounding.
 */
#include "ui/inspector/effectsliderscale.h"

#include <algorithm>
#include <cmath>

namespace EffectSliderScale {

namespace {

// A logarithmic scale needs a positive range; a schema row without one is shown linearly.
bool logarithmic(const EffectParameters::Parameter& parameter)
{
    return parameter.logarithmic && parameter.minimum > 0.0 && parameter.maximum > parameter.minimum;
}

} // namespace

double value(const EffectParameters::Parameter& parameter, int position)
{
    const double fraction = double(std::clamp(position, 0, Steps)) / Steps;
    const double low = parameter.minimum;
    const double high = parameter.maximum;
    // From 20 to 20000, position 500 gives 20 * 1000^0.5, about 632.
    if (logarithmic(parameter))
        return low * std::pow(high / low, fraction);
    return low + (high - low) * fraction;
}

int position(const EffectParameters::Parameter& parameter, double value)
{
    const double low = parameter.minimum;
    const double high = parameter.maximum;
    // An empty range would divide by zero below.
    if (!(high > low))
        return 0;
    double fraction = 0.0;
    if (logarithmic(parameter))
        fraction = value > 0.0 ? std::log(value / low) / std::log(high / low) : 0.0;
    else
        fraction = (value - low) / (high - low);
    const double scaled = fraction * Steps;
    // lround() has no usable result for NaN or infinity, so these go to position 0.
    if (!std::isfinite(scaled))
        return 0;
    return int(std::clamp<long>(std::lround(scaled), 0, Steps));
}

}
