#pragma once

// Long recordings for the viewer's browser test and benchmarks: one EDF+ file of `signals` signals at
// `rate` Hz over `hours`, in one-second records, and its manifest recording.json beside it.

#include "KCCliEdfWriter.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ViewTest {

inline std::filesystem::path WriteLongRecording(const std::filesystem::path& folder, int signals, int rate, int hours)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path manifest = folder / "recording.json";
    const std::string name = "long-" + std::to_string(signals) + "x" + std::to_string(rate) + "Hz-" +
                             std::to_string(hours) + "h.edf";
    const std::filesystem::path edf = folder / name;
    const long long records = 3600LL * hours;
    std::vector<KCCliEdfSignal> list;
    for (int s = 0; s < signals; ++s)
        list.push_back({"EEG " + std::to_string(s + 1), "AgAgCl", "uV", -500, 500, rate});
    if (!std::filesystem::exists(edf)) {
        const std::filesystem::path partial = folder / (name + ".partial");
        KCCliEdfWriter writer(partial, KCBaseTime::FromIso8601("2024-03-14T22:00:00Z"), 1, records, list,
                              "X X X X", "X X X");
        std::vector<std::vector<double>> record(signals, std::vector<double>(rate));
        constexpr double s_dTwoPi = 6.283185307179586;
        for (long long r = 0; r < records; ++r) {
            for (int s = 0; s < signals; ++s) {
                const double amplitude = 60 + 40 * std::sin(static_cast<double>(r) / (600.0 + 50 * s));
                for (int i = 0; i < rate; ++i)
                    record[s][i] = amplitude * std::sin(s_dTwoPi * (s % 7 + 2) * i / rate) + (r % 97) - 48;
            }
            writer.WriteRecord(record);
        }
        writer.Finish();
        std::filesystem::rename(partial, edf);
    }
    std::ofstream out(manifest, std::ios::trunc);
    out << "{\"title\": \"" << signals << " signals over " << hours << " h\", \"streams\": [\n";
    for (int s = 0; s < signals; ++s)
        out << (s ? ",\n" : "") << "  {\"kind\": \"phys\", \"name\": \"EEG " << s + 1 << "\", \"files\": [\"" << name
            << "#" << s + 1 << "\"]}";
    out << "\n]}\n";
    return manifest;
}

}  // namespace ViewTest
