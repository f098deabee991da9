#pragma once

// Recordings for the viewer's tests and benchmarks.

#include "../biofile/BiofileFixtures.h"

#include "EdfWriter.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ViewTest {

// Ten minutes of discontinuous EDF+ (EDF+D) from 2024-03-14 09:30:00 with one 4 Hz signal, a pause of a
// minute after its first five (records 300 on start at 360 s), and an annotation every 30 records from
// record 10 on ("Arousal 1", … lasting 5 s, at its record's onset); returns the manifest entry that
// adds it as a stream "Events".
inline std::string WriteAnnotatedEdf(const std::filesystem::path& file)
{
    BiofileTest::KCEdfFile edf;
    edf.m_strReserved = "EDF+D";
    edf.m_strDate = "14.03.24";
    edf.m_strTime = "09.30.00";
    edf.m_nRecords = 600;
    BiofileTest::KCEdfSignal signal;
    signal.m_strLabel = "Marker";
    signal.m_nSamplesPerRecord = 4;
    for (int i = 0; i < 4 * edf.m_nRecords; ++i)
        signal.m_vecDigital.push_back((i % 40) * 800 - 16000);
    edf.m_vecSignals = {signal, BiofileTest::AnnotationSignal(32)};
    for (int r = 0; r < edf.m_nRecords; ++r) {
        const std::string onset = "+" + std::to_string(r < 300 ? r : r + 60);
        std::string tal = BiofileTest::TimeKeeping(onset);
        if (r % 30 == 10)
            tal += onset +
                   "\x15"
                   "5\x14"
                   "Arousal " +
                   std::to_string(r / 30 + 1) + "\x14" + std::string(1, '\0');
        edf.m_vecAnnotations.push_back(tal);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << BiofileTest::BuildEdf(edf);
    return "{\"kind\": \"phys\", \"name\": \"Events\", \"files\": [\"" + file.filename().u8string() + "\"]}";
}

// Adds the annotated EDF+ above, written beside it, to a manifest as its last stream and as its
// annotation file.
inline void AddAnnotatedStream(const std::filesystem::path& manifest)
{
    nlohmann::json root = nlohmann::json::parse(std::ifstream(manifest));
    root["streams"].push_back(nlohmann::json::parse(WriteAnnotatedEdf(manifest.parent_path() / "events.edf")));
    root["annotations"].push_back("events.edf");
    std::ofstream(manifest, std::ios::trunc) << root.dump(2);
}

// One EDF+ file of `signals` signals at `rate` Hz over `hours`, in one-second records, and its manifest
// recording.json beside it.

inline std::filesystem::path WriteLongRecording(const std::filesystem::path& folder, int signals, int rate, int hours)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path manifest = folder / "recording.json";
    const std::string name =
        "long-" + std::to_string(signals) + "x" + std::to_string(rate) + "Hz-" + std::to_string(hours) + "h.edf";
    const std::filesystem::path edf = folder / name;
    const long long records = 3600LL * hours;
    std::vector<Cli::EdfSignal> list;
    for (int s = 0; s < signals; ++s)
        list.push_back({"EEG " + std::to_string(s + 1), "AgAgCl", "uV", -500, 500, rate});
    if (!std::filesystem::exists(edf)) {
        const std::filesystem::path partial = folder / (name + ".partial");
        Cli::EdfWriter writer(partial, KCBaseTime::FromIso8601("2024-03-14T22:00:00Z"), 1, records, list, "X X X X",
                              "X X X");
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
