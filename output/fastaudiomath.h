#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

// Helpers for the per-sample loops of the audio effects and the mixer, written so that the
// loops vectorise with plain SSE2.
//
// Sample checks choose with integer masks rather than with a branch or a float select: a
// compiler that must keep floating-point exceptions exact (the default) will not turn those
// into vector blends, and then the whole loop stays scalar.
//
// Replacements for std::pow and std::tanh in the per-sample loops of the audio effects. The
// library functions are calls the compiler cannot vectorise and cost tens of cycles each; these
// use only double arithmetic, compares and 64-bit integer adds and shifts, so a loop over them
// vectorises with plain SSE2. Their error stays near 1e-13, some five orders below the
// resolution of the float samples they produce, so the output is that of the library functions.
namespace FastAudioMath {

inline constexpr double Ln2 = 0.69314718055994530942;
inline constexpr double Log2E = 1.44269504088896340736;
// Adding 1.5 * 2^52 rounds a double below 2^51 in magnitude to an integer, and leaves that
// integer in the low bits of the sum's representation.
inline constexpr double RoundingShift = 0x1.8p52;

// f when `condition` holds, else 0.
inline float keepIf(bool condition, float f)
{
    const std::uint32_t keep = condition ? ~0u : 0u;
    return std::bit_cast<float>(std::bit_cast<std::uint32_t>(f) & keep);
}

// False for infinities and NaN (all exponent bits set).
inline bool isFinite(float s)
{
    return (std::bit_cast<std::uint32_t>(s) & 0x7f800000u) != 0x7f800000u;
}

inline float finiteOrZero(float s)
{
    return keepIf(isFinite(s), s);
}

// a when `condition` holds, else b.
inline double choose(bool condition, double a, double b)
{
    const std::uint64_t mask = condition ? ~std::uint64_t(0) : 0;
    return std::bit_cast<double>((std::bit_cast<std::uint64_t>(a) & mask) | (std::bit_cast<std::uint64_t>(b) & ~mask));
}

inline double minimum(double a, double b)
{
    return a < b ? a : b;
}

inline double maximum(double a, double b)
{
    return a > b ? a : b;
}

// e^x - 1 for |x| <= ln(2) / 2, by its Taylor series to x^10 (truncation below 1e-12
// relative); without the constant term, so tiny arguments keep their full relative precision.
inline double expm1Reduced(double x)
{
    double p = 1.0 / 3628800.0;
    p = p * x + 1.0 / 362880.0;
    p = p * x + 1.0 / 40320.0;
    p = p * x + 1.0 / 5040.0;
    p = p * x + 1.0 / 720.0;
    p = p * x + 1.0 / 120.0;
    p = p * x + 1.0 / 24.0;
    p = p * x + 1.0 / 6.0;
    p = p * x + 0.5;
    p = p * x + 1.0;
    return p * x;
}

// 2^y - 1, for y clamped to -1000..1000 (beyond that 2^y is 0 or huge for every use here).
// y = n + r with n an integer and |r| <= 1/2: 2^y - 1 = 2^n (2^r - 1) + (2^n - 1), exact in
// the second term and relative-precise in the first.
inline double exp2m1(double y)
{
    y = maximum(minimum(y, 1000.0), -1000.0);
    const double shifted = y + RoundingShift;
    const double n = shifted - RoundingShift;
    const double scale = std::bit_cast<double>((std::bit_cast<std::uint64_t>(shifted) + 1023) << 52);
    return scale * expm1Reduced((y - n) * Ln2) + (scale - 1.0);
}

inline double exp2(double y)
{
    return exp2m1(y) + 1.0;
}

// log2 of a positive, finite, normal x. x = 2^k m with m in [sqrt(1/2), sqrt(2)); then
// ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| <= 0.172, summed to s^15.
inline double log2(double x)
{
    constexpr std::uint64_t SqrtHalf = 0x3fe6a09e667f3bcdULL;
    constexpr std::uint64_t Mantissa = (std::uint64_t(1) << 52) - 1;
    const std::uint64_t shifted = std::bit_cast<std::uint64_t>(x) - SqrtHalf;
    const double m = std::bit_cast<double>((shifted & Mantissa) + SqrtHalf);
    // The exponent k, biased by 1024 so that it is never negative, read back as a double
    // through the bit pattern of 2^52 + (k + 1024).
    const std::uint64_t biased = (shifted + (std::uint64_t(1024) << 52)) >> 52;
    const double k = std::bit_cast<double>(biased | 0x4330000000000000ULL) - 0x1p52 - 1024.0;
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    double p = 1.0 / 15.0;
    p = p * z + 1.0 / 13.0;
    p = p * z + 1.0 / 11.0;
    p = p * z + 1.0 / 9.0;
    p = p * z + 1.0 / 7.0;
    p = p * z + 1.0 / 5.0;
    p = p * z + 1.0 / 3.0;
    p = p * z + 1.0;
    return k + 2.0 * Log2E * s * p;
}

// tanh through e^(-2|x|) - 1, which keeps small arguments precise and reaches exactly +-1
// for large ones (infinities included).
inline double tanh(double x)
{
    const double q = exp2m1(-2.0 * Log2E * std::fabs(x));
    return std::copysign(-q / (2.0 + q), x);
}

} // namespace FastAudioMath
