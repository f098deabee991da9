/*
 * Writes a synthetic recording into a folder: an EDF of three signals with annotations, a CSV of
 * heart rates, a stereo WAV and the JSON manifest that ties them together. One seeded generator
 * passes through all of it, so the order of the calls and of the draws within them decides the
 * content of the files. The beat times are made first and shared, which is why the heart rate in
 * the CSV agrees with the ECG. The manifest comes last and returns its path to the caller; its
 * camera and narration streams are described there without a media file.
 */
#include "Demo.h"

#include "EdfWriter.h"
#include "Error.h"
#include "WavWriter.h"

#include <strm/base/KCBasePathText.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace Cli::Demo {

namespace {

constexpr double s_dPi = 3.14159265358979323846;

// The demo's clock: every file starts at its own time.
constexpr const char* s_pszEdfStart = "2024-03-14T09:30:00Z";
// Seen from the EDF's start, the CSV begins at 20 s, the audio at 180 s, the video at -15 s and
// the narration at 450 s, so the streams overlap only in part.
constexpr const char* s_pszCsvStart = "2024-03-14T09:30:20Z";
constexpr const char* s_pszAudioStart = "2024-03-14T09:33:00Z";
constexpr const char* s_pszVideoStart = "2024-03-14T09:29:45Z";
constexpr const char* s_pszNarrationStart = "2024-03-14T09:37:30Z";
constexpr int s_nEdfSeconds = 600;
// Must match the gap between the two start texts above, 09:30:20 less 09:30:00, or the heart rates
// slide away from the beats they were computed from.
constexpr double s_dCsvOffset = 20.0;  // the CSV starts this much after the EDF
constexpr int s_nAudioRate = 8000;
constexpr int s_nAudioSeconds = 120;

// A small deterministic generator, so that every run writes the same files.
class Random {
public:
    // The seed must not be 0: shifts and exclusive ors of 0 give 0, and each draw would be the
    // same.
    explicit Random(std::uint64_t seed) : m_ullState(seed) {}
    double Uniform()  // [0, 1)
    {
        m_ullState ^= m_ullState << 13;
        m_ullState ^= m_ullState >> 7;
        m_ullState ^= m_ullState << 17;
        // Keeps the upper 53 bits, as many as a double holds exactly, and divides by 2^53, so the
        // result stays below 1.
        return static_cast<double>(m_ullState >> 11) * (1.0 / 9007199254740992.0);
    }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    double Gauss()
    {
        // Box-Muller: two uniform draws make one normal value. The floor keeps the logarithm
        // finite when the first draw is 0.
        const double u = std::max(Uniform(), 1e-12);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * s_dPi * Uniform());
    }

private:
    std::uint64_t m_ullState;
};

double Gaussian(double t, double centre, double width)
{
    const double z = (t - centre) / width;
    return std::exp(-0.5 * z * z);
}

// Beat times of a heart whose rate drifts slowly and follows the breath.
std::vector<double> BeatTimes(Random& random)
{
    std::vector<double> beats;
    // Runs one second past the end of the recording, because a beat just after it already shapes
    // the last samples through its P wave.
    for (double t = 0.4; t < s_nEdfSeconds + 1.0;) {
        beats.push_back(t);
        // The rate is in beats per minute, so 68 puts the next beat 60 / 68 = 0.88 s later. The
        // term between 300 s and 360 s is half a sine that adds up to 12 at 330 s, the tachycardia
        // marked in the EDF.
        const double rate = 68 + 7 * std::sin(2 * s_dPi * t / 170) + 3 * std::sin(2 * s_dPi * 0.25 * t) +
                            (t > 300 && t < 360 ? 12 * std::sin(s_dPi * (t - 300) / 60) : 0) + 1.2 * random.Gauss();
        t += 60.0 / rate;
    }
    return beats;
}

double EcgAt(double t, const std::vector<double>& beats, size_t& next)
{
    // The cursor belongs to the caller and only moves forward, which spares a search from the
    // first beat for each sample. It needs calls with t that never decreases; going back in time
    // would miss beats already passed.
    while (next < beats.size() && beats[next] < t - 0.6)
        ++next;
    double value = 0;
    // Only beats from 0.6 s before t to 0.4 s after it count. The widest wave peaks 0.28 s after
    // its beat with a width of 0.05 s, so what is cut off is negligible.
    for (size_t b = next; b < beats.size() && beats[b] < t + 0.4; ++b) {
        const double r = beats[b];
        value += 150 * Gaussian(t, r - 0.2, 0.025) - 100 * Gaussian(t, r - 0.03, 0.01) + 1200 * Gaussian(t, r, 0.012) -
                 250 * Gaussian(t, r + 0.03, 0.01) + 300 * Gaussian(t, r + 0.28, 0.05);
    }
    return value;
}

double RespAt(double t)
{
    // Regular breathing with a pause between 330 s and 352 s.
    const double depth = (t > 330 && t < 352) ? 0.05 : 1.0 + 0.25 * std::sin(2 * s_dPi * t / 95);
    // The base of 0.25 cycles per second is 15 breaths a minute; the slow sine inside the phase
    // makes the breathing speed up and slow down without a jump.
    const double phase = 2 * s_dPi * (0.25 * t + 0.4 * std::sin(2 * s_dPi * t / 60));
    return 380 * depth * (std::sin(phase) + 0.2 * std::sin(2 * phase + 0.6));
}

std::filesystem::path WriteEdf(const std::filesystem::path& folder, Random& random, const std::vector<double>& beats)
{
    const std::filesystem::path file = folder / "polygraph.edf";
    std::vector<EdfSignal> signals = {
        {"ECG", "AgAgCl electrodes", "uV", -3000, 3000, 256},
        {"Resp", "Thoracic belt", "mV", -1000, 1000, 32},
        {"EDA", "Skin conductance, palmar", "uS", 0, 25, 16},
    };
    EdfWriter writer(file, KCBaseTime::FromIso8601(s_pszEdfStart), 1, s_nEdfSeconds, signals,
                     "DEMO-01 X X Demo_subject", "DEMO-01 X strm_demo");

    std::vector<double> responses;  // skin conductance responses
    // Responses start 18 to 60 s apart. These draws come before the noise of the samples, so
    // changing them changes everything generated afterwards.
    for (double t = 12; t < s_nEdfSeconds; t += random.Uniform(18, 60))
        responses.push_back(t);
    // What a technician marks during the recording; the apnoea and the tachycardia are in the signals.
    const std::vector<EdfAnnotation> events = {
        {12, 30, "Eyes closed"},  {95, std::nullopt, "Cough"},      {152, 8, "Arousal"},
        {300, 60, "Tachycardia"}, {330, 22, "Central apnoea"},      {421.5, std::nullopt, "Snore"},
        {480, 4, "Movement"},     {590, std::nullopt, "Lights on"},
    };
    // Lives outside the record loop so that the ECG's cursor carries on from one record to the
    // next.
    size_t nextBeat = 0;
    std::vector<std::vector<double>> record(signals.size());
    for (int r = 0; r < s_nEdfSeconds; ++r) {
        for (size_t s = 0; s < signals.size(); ++s) {
            const int n = signals[s].m_nSamplesPerRecord;
            record[s].resize(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i) {
                // A record lasts one second, so samples per record are also samples per second:
                // record 10, sample 128 of 256 lies at 10.5 s.
                const double t = r + static_cast<double>(i) / n;
                double& value = record[s][static_cast<size_t>(i)];
                // The branches go by position in the signals list above, so reordering that list
                // means reordering these too.
                if (s == 0) {
                    value = EcgAt(t, beats, nextBeat) + 60 * std::sin(2 * s_dPi * 0.25 * t) + 15 * random.Gauss();
                } else if (s == 1) {
                    value = RespAt(t) + 8 * random.Gauss();
                } else {
                    value = 4.0 + 1.5 * std::sin(2 * s_dPi * t / 600) + 0.01 * random.Gauss();
                    for (const double onset : responses) {
                        if (t > onset)
                            value += 0.9 * (1 - std::exp(-(t - onset) / 0.8)) * std::exp(-(t - onset) / 6.0);
                    }
                }
            }
        }
        std::vector<EdfAnnotation> marks;
        for (const EdfAnnotation& event : events) {
            // The half-open second puts each event into exactly one record; the one at 421.5 s
            // goes into record 421.
            if (event.m_dOnset >= r && event.m_dOnset < r + 1)
                marks.push_back(event);
        }
        writer.WriteRecord(record, marks);
    }
    writer.Finish();
    return file;
}

// Heart rate at every beat, timed from the CSV's own start; a run of cells is left invalid.
std::filesystem::path WriteCsv(const std::filesystem::path& folder, const std::vector<double>& beats)
{
    const std::filesystem::path file = folder / "heart_rate.csv";
    std::ofstream out(file, std::ios::trunc);
    out << "# start: " << s_pszCsvStart << "\n";
    out << "time,heart_rate\n";
    // Starts at the second beat, since a rate needs the interval from the beat before.
    for (size_t b = 1; b < beats.size(); ++b) {
        const double t = beats[b] - s_dCsvOffset;
        // Keeps 0 to 540 s on the CSV's clock, which is 20 to 560 s on the EDF's, so the heart
        // rate starts later and ends earlier than the ECG.
        if (t < 0 || t > s_nEdfSeconds - s_dCsvOffset - 40)
            continue;
        char line[64];
        if (t > 230 && t < 262) {
            // Alternates empty cells with "NaN", so the demo holds both spellings of a missing
            // value.
            std::snprintf(line, sizeof line, "%.3f,%s\n", t, b % 2 == 0 ? "" : "NaN");  // electrode off
        } else {
            std::snprintf(line, sizeof line, "%.3f,%.1f\n", t, 60.0 / (beats[b] - beats[b - 1]));
        }
        out << line;
    }
    // Flushing first brings a write error of buffered data to light before the check; otherwise it
    // would surface only in the destructor, unnoticed.
    out.flush();
    if (!out)
        throw Error::CannotWrite(Base::PathToUtf8(file));
    return file;
}

// Two speakers taking turns: syllables of a voiced sound with a gliding pitch and shifting formants.
std::filesystem::path WriteWav(const std::filesystem::path& folder, Random& random)
{
    const std::filesystem::path file = folder / "room.wav";
    const size_t frames = static_cast<size_t>(s_nAudioRate) * s_nAudioSeconds;
    std::vector<double> left(frames, 0.0);
    std::vector<double> right(frames, 0.0);
    int speaker = 0;
    for (double t = 1.0; t < s_nAudioSeconds - 2;) {
        // A turn ends by 119 s at the latest. A syllable begun just before that lasts at most 0.3
        // s more and still fits the 120 s file.
        const double turnEnd = std::min(t + random.Uniform(3, 9), s_nAudioSeconds - 1.0);
        const double pitch = speaker == 0 ? 115 : 205;
        const double loudness = random.Uniform(0.25, 0.55);
        while (t < turnEnd) {
            const double length = random.Uniform(0.12, 0.3);
            const double f1 = random.Uniform(350, 800);
            const double f2 = random.Uniform(1100, 2300);
            const double glide = random.Uniform(-0.25, 0.25);
            const double stress = random.Uniform(0.35, 1.0);
            const size_t first = static_cast<size_t>(t * s_nAudioRate);
            const size_t count = static_cast<size_t>(length * s_nAudioRate);
            double phase = 0;
            for (size_t i = 0; i < count && first + i < frames; ++i) {
                const double u = static_cast<double>(i) / static_cast<double>(count);
                const double f0 = pitch * (1 + glide * u) * (1 + 0.03 * std::sin(2 * s_dPi * 5 * u));
                // The phase is summed sample by sample because the pitch changes; computing it
                // from the current pitch times the elapsed time would bend the tone.
                phase += 2 * s_dPi * f0 / s_nAudioRate;
                double voice = 0;
                // Harmonics stop below half the sample rate, 4000 Hz, as higher ones would fold
                // back as false tones. At 205 Hz that allows 19 of them, at 115 Hz the limit of 24
                // applies first.
                for (int h = 1; h * f0 < s_nAudioRate / 2.0 && h <= 24; ++h) {
                    const double f = h * f0;
                    const double weight = Gaussian(f, f1, 120) + 0.6 * Gaussian(f, f2, 180) + 0.05 / h;
                    voice += weight * std::sin(h * phase);
                }
                // The squared sine is 0 at the start of the syllable and falls back towards 0 at
                // its end, so syllables join the silence without clicks.
                const double envelope = std::pow(std::sin(s_dPi * u), 2) * loudness * stress;
                (speaker == 0 ? left : right)[first + i] += envelope * voice * 0.6;
                (speaker == 0 ? right : left)[first + i] += envelope * voice * 0.15;  // crosstalk
            }
            t += length + random.Uniform(0.03, 0.09);
            if (random.Uniform() < 0.18)
                t += random.Uniform(0.2, 0.5);  // a breath between words
        }
        // Time jumps to the planned end of the turn plus a pause, and the other speaker takes
        // over.
        t = turnEnd + random.Uniform(0.4, 1.6);
        speaker = 1 - speaker;
    }

    WavWriter writer(file, s_nAudioRate, 2);
    std::vector<std::int16_t> block;
    block.reserve(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        for (const double value : {left[i], right[i]}) {
            // Clamped before the conversion, because a value outside 16 bits would not survive the
            // cast. The noise is drawn left then right for each frame, in the interleaved order of
            // the file.
            const double scaled = std::clamp((value + 0.0015 * random.Gauss()) * 32767.0, -32768.0, 32767.0);
            block.push_back(static_cast<std::int16_t>(std::lround(scaled)));
        }
    }
    // The length is given in frames, while the block holds two values for each.
    writer.Write(block.data(), frames);
    writer.Finish();
    return file;
}

nlohmann::ordered_json Range(double start, double end) { return {{"start", start}, {"end", end}}; }

}  // namespace

std::filesystem::path ChooseFolder(const std::filesystem::path& parent)
{
    std::error_code error;
    // Tries "strm-demo", then "strm-demo-2" and so on, and returns the first name not found. The
    // folder is not created here; Write does that.
    for (int n = 1;; ++n) {
        const std::filesystem::path folder =
            parent / (n == 1 ? std::string("strm-demo") : "strm-demo-" + std::to_string(n));
        if (!std::filesystem::exists(folder, error))
            return folder;
    }
}

std::filesystem::path Write(const std::filesystem::path& folder)
{
    std::error_code error;
    // An existing folder is accepted, and the CSV and manifest in it are then overwritten.
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder))
        throw Error(Base::PathToUtf8(folder), "cannot create the folder: " + error.message(),
                    Error::s_nFailureExitCode);

    // A fixed seed makes each run draw the same sequence. BeatTimes, WriteEdf and WriteWav take
    // from it in this order, so swapping them changes their output.
    Random random(0x5EED2024ULL);
    const std::vector<double> beats = BeatTimes(random);
    WriteEdf(folder, random, beats);
    WriteCsv(folder, beats);
    WriteWav(folder, random);

    using Json = nlohmann::ordered_json;
    Json manifest;
    manifest["title"] = "strm demo recording";
    manifest["streams"] = Json::array();
    // An ordered_json object keeps its members in a vector, so adding a key to the manifest can
    // move them and leave this reference dangling. All streams are therefore pushed before
    // "selections" is added.
    auto& streams = manifest["streams"];
    streams.push_back({{"kind", "phys"},
                       {"name", "ECG"},
                       {"files", {"polygraph.edf#ECG"}},
                       {"precision", 0},
                       {"time_bins", {Range(255, 285), Range(285, 315), Range(315, 345)}}});
    // Picks the respiration by its number, counted from 1, where the neighbouring streams use the
    // signal's label.
    streams.push_back({{"kind", "phys"}, {"name", "Respiration"}, {"files", {"polygraph.edf#2"}}, {"precision", 1}});
    streams.push_back(
        {{"kind", "phys"}, {"name", "Skin conductance"}, {"files", {"polygraph.edf#EDA"}}, {"precision", 2}});
    streams.push_back({{"kind", "phys"},
                       {"name", "Heart rate"},
                       {"files", {"heart_rate.csv"}},
                       {"unit", "bpm"},
                       {"precision", 1},
                       {"stretch", 1.0005}});
    streams.push_back({{"kind", "audio"}, {"name", "Room audio"}, {"file", "room.wav"}, {"start", s_pszAudioStart}});
    // The figures must agree: 13500 frames of 400000 x 100 ns, or 0.04 s, make the length of 540
    // s.
    streams.push_back({{"kind", "video"},
                       {"name", "Camera"},
                       {"start", s_pszVideoStart},
                       {"frame_duration_100ns", 400000},
                       {"frames", 13500},
                       {"length", 540}});
    streams.push_back(
        {{"kind", "audio-display"}, {"name", "Narration"}, {"start", s_pszNarrationStart}, {"duration", 180}});
    manifest["selections"] = {Range(150, 185), Range(400, 450)};
    // The events written into the EDF also serve as the recording's annotations, so they are kept
    // in one place.
    manifest["annotations"] = {"polygraph.edf"};

    const std::filesystem::path file = folder / s_pszManifestName;
    std::ofstream out(file, std::ios::trunc);
    out << manifest.dump(2) << "\n";
    // Flushed before the check, as in WriteCsv, so that a full disk raises an Error here.
    out.flush();
    if (!out)
        throw Error::CannotWrite(Base::PathToUtf8(file));
    return file;
}

}  // namespace Cli::Demo
