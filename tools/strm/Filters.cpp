/*
 * Turns cutoff frequencies into biquad coefficients and runs them over a block of samples in
 * place. Design makes one section per usable setting, and FilterZeroPhase sends the block through
 * all of them forward and then backward. The running state lives inside each pass, so one designed
 * set can serve many blocks of the same rate. GetSettlingSeconds tells a caller how much extra
 * signal to read around the part it shows.
 */
#include "Filters.h"

#include <algorithm>
#include <cmath>

namespace Cli::Filters {

namespace {

constexpr double s_dPi = 3.14159265358979323846;
constexpr double s_dNotchQ = 30.0;
// Settling: this many periods of the lowest frequency filtered, at most a minute.
constexpr double s_dSettlingPeriods = 5.0;
constexpr double s_dMaxSettlingSeconds = 60.0;

// Second-order Butterworth by the bilinear transform, its frequency prewarped.
Section Butterworth(double hz, double rate, bool bHighPass)
{
    // Needs hz below half the rate, where the tangent diverges; Design sees to that. At a quarter
    // of the rate k is 1 and norm is 0.293, which makes a1 zero and a2 0.172.
    const double k = std::tan(s_dPi * hz / rate);
    const double norm = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    Section section;
    if (bHighPass) {
        section.m_dB0 = norm;
        section.m_dB1 = -2.0 * norm;
    } else {
        section.m_dB0 = k * k * norm;
        section.m_dB1 = 2.0 * k * k * norm;
    }
    section.m_dB2 = section.m_dB0;
    section.m_dA1 = 2.0 * (k * k - 1.0) * norm;
    section.m_dA2 = (1.0 - std::sqrt(2.0) * k + k * k) * norm;
    return section;
}

// A notch whose −3 dB band is hz / Q wide.
Section Notch(double hz, double rate)
{
    const double w0 = 2.0 * s_dPi * hz / rate;
    const double gain = 1.0 / (1.0 + std::tan(w0 / s_dNotchQ / 2.0));
    Section section;
    section.m_dB0 = gain;
    section.m_dB1 = -2.0 * gain * std::cos(w0);
    section.m_dB2 = gain;
    section.m_dA1 = section.m_dB1;
    section.m_dA2 = 2.0 * gain - 1.0;
    return section;
}

// One pass of one section in transposed direct form II, from the state of a constant input equal
// to the first value.
void Pass(const Section& s, std::vector<double>& values, bool bBackward)
{
    if (values.empty())
        return;
    const double first = bBackward ? values.back() : values.front();
    // The section's gain for a constant input: 0 for the high-pass, 1 for the low-pass and the
    // notch. Starting from that steady state keeps an offset in the signal from causing a jump at
    // the edge.
    const double dc = (s.m_dB0 + s.m_dB1 + s.m_dB2) / (1.0 + s.m_dA1 + s.m_dA2);
    double z2 = (s.m_dB2 - s.m_dA2 * dc) * first;
    double z1 = (s.m_dB1 - s.m_dA1 * dc) * first + z2;
    const auto step = [&](double& value) {
        const double x = value;
        const double y = s.m_dB0 * x + z1;
        // Uses the old z2, so it must run before z2 is updated.
        z1 = s.m_dB1 * x - s.m_dA1 * y + z2;
        z2 = s.m_dB2 * x - s.m_dA2 * y;
        value = y;
    };
    if (bBackward)
        std::for_each(values.rbegin(), values.rend(), step);
    else
        std::for_each(values.begin(), values.end(), step);
}

}  // namespace

double Settings::GetSettlingSeconds() const
{
    double lowest = 0.0;
    // A notch settles according to its bandwidth, not its centre: 50 Hz / 30 is 1.67 Hz, hence 3
    // s. A 0.5 Hz high-pass needs 10 s, and one at 0.05 Hz is capped at 60 s.
    for (const double hz : {m_dHighPass, m_dLowPass, m_dNotch / s_dNotchQ}) {
        if (hz > 0.0)
            lowest = lowest > 0.0 ? std::min(lowest, hz) : hz;
    }
    return lowest > 0.0 ? std::min(s_dSettlingPeriods / lowest, s_dMaxSettlingSeconds) : 0.0;
}

std::vector<Section> Design(const Settings& settings, double rate)
{
    std::vector<Section> sections;
    const auto below = [rate](double hz) { return hz > 0.0 && hz < rate / 2.0; };
    if (below(settings.m_dHighPass))
        sections.push_back(Butterworth(settings.m_dHighPass, rate, true));
    if (below(settings.m_dLowPass))
        sections.push_back(Butterworth(settings.m_dLowPass, rate, false));
    if (below(settings.m_dNotch))
        sections.push_back(Notch(settings.m_dNotch, rate));
    return sections;
}

void FilterZeroPhase(const std::vector<Section>& sections, std::vector<double>& values)
{
    // The backward run cancels the phase shift of the forward run but applies the gain twice, so
    // the 3 dB loss at a cutoff becomes 6 dB. Without sections the values stay as they are.
    for (const Section& section : sections)
        Pass(section, values, false);
    for (const Section& section : sections)
        Pass(section, values, true);
}

}  // namespace Cli::Filters
