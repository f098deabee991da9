#pragma once

#include <vector>

// Display filters of a signal: second-order Butterworth high- and low-pass and a notch (Q = 30), run
// forward and backward over the samples read (zero phase), each pass started in the steady state of
// its first value.
namespace Cli::Filters {

struct Settings {
    double m_dHighPass = 0.0;  // Hz; 0: off
    double m_dLowPass = 0.0;
    double m_dNotch = 0.0;

    bool IsOn() const { return m_dHighPass > 0.0 || m_dLowPass > 0.0 || m_dNotch > 0.0; }
    // The samples to read on each side of those shown, in seconds, so that the passes have settled.
    double GetSettlingSeconds() const;
};

// One biquad section: y = b0·x + b1·x₋₁ + b2·x₋₂ − a1·y₋₁ − a2·y₋₂.
struct Section {
    double m_dB0 = 1.0;
    double m_dB1 = 0.0;
    double m_dB2 = 0.0;
    double m_dA1 = 0.0;
    double m_dA2 = 0.0;
};

// The sections of the settings at `rate` Hz; a frequency at or above half the rate is left out.
std::vector<Section> Design(const Settings& settings, double rate);

// Filters `values` in place, forward then backward through every section.
void FilterZeroPhase(const std::vector<Section>& sections, std::vector<double>& values);

}  // namespace Cli::Filters
