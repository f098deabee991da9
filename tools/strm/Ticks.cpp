/*
 * Computes where the ticks of an axis go and what their labels say. A value axis gets the smallest
 * round step that keeps the tick count within a limit; a time axis gets the shortest clock step
 * whose label, at the width GetTextWidth estimates, still fits with the wanted gap. Ticks are
 * whole multiples of the step, not offsets from the left edge, so they stay on round values when
 * the range moves. An empty or reversed range yields no ticks.
 */
#include "Ticks.h"

#include <date/date.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace Cli::Ticks {

namespace {

constexpr long long s_llSecond = 1000000;
constexpr long long s_llMinute = 60 * s_llSecond;
constexpr long long s_llHour = 60 * s_llMinute;
constexpr long long s_llDay = 24 * s_llHour;

// Steps a reader expects on a clock axis; every step below a day divides a day.
constexpr long long s_aTimeSteps[] = {1000,
                                      2000,
                                      5000,
                                      10000,
                                      20000,
                                      50000,
                                      100000,
                                      200000,
                                      500000,
                                      s_llSecond,
                                      2 * s_llSecond,
                                      5 * s_llSecond,
                                      10 * s_llSecond,
                                      15 * s_llSecond,
                                      30 * s_llSecond,
                                      s_llMinute,
                                      2 * s_llMinute,
                                      5 * s_llMinute,
                                      10 * s_llMinute,
                                      15 * s_llMinute,
                                      30 * s_llMinute,
                                      s_llHour,
                                      2 * s_llHour,
                                      3 * s_llHour,
                                      6 * s_llHour,
                                      12 * s_llHour,
                                      s_llDay,
                                      2 * s_llDay,
                                      7 * s_llDay,
                                      14 * s_llDay,
                                      28 * s_llDay,
                                      91 * s_llDay,
                                      182 * s_llDay,
                                      364 * s_llDay};

// C++ division truncates towards zero, which would round times before 1970 the wrong way. For
// -1500 and 1000 the quotient is -1 with remainder -500, and since the signs differ the result is
// -2. The divisor must not be 0.
long long FloorDiv(long long a, long long b)
{
    const long long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The step decides how much of the time is shown: 6-hour ticks read "18:00", 5-second ticks
// "18:00:05", and from a day upwards the date stands alone.
std::string ClockLabel(long long us, long long step)
{
    using namespace std::chrono;
    const date::sys_time<microseconds> point{microseconds(us)};
    if (step >= s_llDay)
        return date::format("%F", date::floor<date::days>(point));
    if (step >= s_llMinute)
        return date::format("%H:%M", date::floor<minutes>(point));
    if (step >= s_llSecond)
        return date::format("%H:%M:%S", date::floor<seconds>(point));
    std::string label = date::format("%H:%M:%S", date::floor<milliseconds>(point));  // hh:mm:ss.fff
    // A 200 ms step needs one decimal, a 20 ms step two and a 5 ms step three; the surplus digits
    // are cut from the end of the three that were printed.
    const int digits = step >= 100000 ? 1 : step >= 10000 ? 2 : 3;
    label.resize(label.size() - static_cast<size_t>(3 - digits));
    return label;
}

std::string DateLabel(long long us)
{
    using namespace std::chrono;
    return date::format("%F", date::floor<date::days>(date::sys_time<microseconds>{microseconds(us)}));
}

}  // namespace

double GetTextWidth(const std::string& text, double fontSize)
{
    // Average advance of the sans-serif faces in use; digits are 0.64 em, narrow punctuation less.
    double em = 0.0;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Continuation bytes of UTF-8 add nothing, so a character of several bytes counts once, by
        // its lead byte.
        if ((u & 0xC0) == 0x80)
            continue;
        if (c == ':' || c == '.' || c == ',' || c == ' ' || c == 'i' || c == 'l' || c == '|')
            em += 0.34;
        else if (c >= 'A' && c <= 'Z')
            em += 0.72;
        else if (c == 'm' || c == 'w' || c == 'M' || c == 'W')
            em += 0.9;
        else
            em += 0.64;
    }
    return em * fontSize;
}

std::vector<Tick> GetValueTicks(double low, double high, int maxCount)
{
    std::vector<Tick> ticks;
    if (!(high > low) || !std::isfinite(low) || !std::isfinite(high))
        return ticks;
    maxCount = std::max(maxCount, 2);
    // The finest step of 1, 2, 2.5 or 5 times a power of ten that gives no more than maxCount ticks.
    const double base = std::pow(10.0, std::floor(std::log10((high - low) / maxCount)) - 1);
    double step = 0;
    int decimals = 0;
    // For 0 to 10 and at most 5 ticks, base is 0.1 and the steps are tried upwards: 2 would give 6
    // ticks, 2.5 gives 5 and is taken, with one decimal because the factor 2.5 needs one more than
    // its power of ten.
    for (int decade = 0; decade < 4 && step == 0; ++decade) {
        for (const double factor : {1.0, 2.0, 2.5, 5.0}) {
            const double candidate = base * std::pow(10.0, decade) * factor;
            // Ticks at the ends count even when the division lands just beside a whole number: 0.3
            // / 0.1 gives 2.9999999999999996, which floor alone would turn into 2. The loop that
            // places the ticks uses the same tolerance.
            const double count = std::floor(high / candidate + 1e-9) - std::ceil(low / candidate - 1e-9) + 1;
            if (count <= maxCount) {
                step = candidate;
                decimals =
                    std::max(0, static_cast<int>(-std::floor(std::log10(candidate) + 1e-9)) + (factor == 2.5 ? 1 : 0));
                break;
            }
        }
    }
    for (double k = std::ceil(low / step - 1e-9); k * step <= high + step * 1e-9; k += 1.0) {
        const double value = std::fabs(k) < 0.5 ? 0.0 : k * step;  // no "-0"
        char buffer[64];
        if (std::fabs(value) >= 1e6)
            std::snprintf(buffer, sizeof buffer, "%.3g", value);
        else
            std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        ticks.push_back({value, buffer, ""});
    }
    return ticks;
}

std::vector<Tick> GetTimeTicks(long long fromUs, long long toUs, double widthPx, double fontSize, double gapPx)
{
    std::vector<Tick> ticks;
    if (toUs <= fromUs || !(widthPx > 0))
        return ticks;
    const double pxPerUs = widthPx / static_cast<double>(toUs - fromUs);
    const auto fits = [&](long long candidate) {
        // The label at toUs serves as the sample for the width, as clock labels of one step have
        // the same form.
        return static_cast<double>(candidate) * pxPerUs >= GetTextWidth(ClockLabel(toUs, candidate), fontSize) + gapPx;
    };
    long long step = 0;
    for (const long long candidate : s_aTimeSteps) {
        if (fits(candidate)) {
            step = candidate;
            break;
        }
    }
    // Centuries and beyond: tens of the longest step.
    if (step == 0) {
        step = s_aTimeSteps[sizeof s_aTimeSteps / sizeof s_aTimeSteps[0] - 1];
        while (!fits(step) && step < std::numeric_limits<long long>::max() / 10)
            step *= 10;
    }
    // The first k is fromUs / step rounded up: from -1 us with a step of 1000 us, FloorDiv gives
    // -1 and the remainder adds 1, so the first tick is at 0.
    for (long long k = FloorDiv(fromUs, step) + (fromUs % step != 0 ? 1 : 0); k <= FloorDiv(toUs, step); ++k) {
        const long long at = k * step;
        Tick tick{static_cast<double>(at), ClockLabel(at, step), ""};
        if (step < s_llDay && at % s_llDay == 0)
            tick.m_strSubLabel = DateLabel(at);
        ticks.push_back(std::move(tick));
    }
    return ticks;
}

}  // namespace Cli::Ticks
