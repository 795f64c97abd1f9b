#pragma once

#include <cmath>

/// The arrow-key step for a slider range (maximum − minimum): 100 above 1000, 10 above 100,
/// 1 above 10, else 0.1.
inline double parameterStepForRange(double range)
{
    if (range > 1000)
        return 100;
    if (range > 100)
        return 10;
    if (range > 10)
        return 1;
    return 0.1;
}

/// How many steps Shift (or Page Up/Down) takes: 10 above a range of 10, else 2.
inline double parameterLargeStepFactor(double range) { return range > 10 ? 10 : 2; }

/// `value` moved by `delta`, computed in hundredths so that 0.1 steps land on round values:
/// trunc(round(value × 100) + delta × 100) / 100 (halves away from zero).
inline double parameterSteppedValue(double value, double delta)
{
    return std::trunc(std::round(value * 100) + std::round(delta * 100 * 1000) / 1000) / 100;
}
