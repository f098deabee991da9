// Writes small, valid seed inputs for every fuzz target into <folder>/<target>/, made with the
// test suite's signal-file builder and with libsndfile's writer (every container and codec it
// writes that this target can read back), and a peak file made by the audio proxy.
//   strm_fuzz_seeds <folder>
#include "BiofileFixtures.h"

#include "platform/index/SignalIndex.h"

#include <strm/snd/KCSndAudioStreamProxy.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using BiofileTest::BuildEdf;
using BiofileTest::KCEdfFile;
using BiofileTest::KCEdfSignal;

// Creates the parent folders first, so callers can name a file in a folder that does not exist
// yet. Binary mode and the explicit size keep line ends and zero bytes exactly as given. The
// temporary stream closes at the end of its statement, so the file is complete when this returns,
// and RecordingSeeds can read it back.
void Write(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Fills the signal with a rising ramp that starts at -32768 and wraps at 65536, so every value
// fits in 16 bits. With step 997, samples 0, 1 and 23 are -32768, -31771 and -9837.
KCEdfSignal Ramp(const std::string& label, int samplesPerRecord, int records, int step)
{
    KCEdfSignal s;
    s.m_strLabel = label;
    s.m_nSamplesPerRecord = samplesPerRecord;
    // The samples of all records stand one after another: 8 per record over 3 records gives 24.
    // The record count passed here must match the m_nRecords of the file that takes the signal.
    for (int i = 0; i < samplesPerRecord * records; ++i)
        s.m_vecDigital.push_back((i * step) % 65536 - 32768);
    return s;
}

void SignalSeeds(const fs::path& folder)
{
    KCEdfFile edf;
    edf.m_nRecords = 3;
    edf.m_vecSignals = {Ramp("EEG", 8, 3, 997), Ramp("ECG", 4, 3, 3001)};
    Write(folder / "edf-two-signals", BuildEdf(edf));

    KCEdfFile bdf = edf;
    bdf.m_bBdf = true;
    Write(folder / "bdf-two-signals", BuildEdf(bdf));

    // An EDF+ file needs a time-keeping annotation in each record, so the three entries go with
    // the three records. The later variants copy this object and change only what differs.
    KCEdfFile plusC;
    plusC.m_strReserved = "EDF+C";
    plusC.m_strRecording = "Startdate 14-MAR-2021 X X X";
    plusC.m_nRecords = 3;
    plusC.m_vecSignals = {Ramp("EEG", 8, 3, 511), BiofileTest::AnnotationSignal()};
    plusC.m_vecAnnotations = {BiofileTest::TimeKeeping("+0"), BiofileTest::TimeKeeping("+1"),
                              BiofileTest::TimeKeeping("+2")};
    Write(folder / "edf-plus-c", BuildEdf(plusC));

    // The onsets 0.5, 4 and 9.25 lie 3.5 and 5.25 apart, so the records do not follow each other
    // evenly as in the EDF+C seed.
    KCEdfFile plusD = plusC;
    plusD.m_strReserved = "EDF+D";
    plusD.m_vecAnnotations = {BiofileTest::TimeKeeping("+0.5"), BiofileTest::TimeKeeping("+4"),
                              BiofileTest::TimeKeeping("+9.25")};
    Write(folder / "edf-plus-d", BuildEdf(plusD));

    // Signal 1 is the annotation signal because plusC lists it behind the EEG ramp. BDF+ gives
    // that signal its own label, so the index must follow if the order of the signals changes.
    KCEdfFile bdfPlusD = plusD;
    bdfPlusD.m_bBdf = true;
    bdfPlusD.m_strReserved = "BDF+D";
    bdfPlusD.m_vecSignals[1].m_strLabel = "BDF Annotations";
    Write(folder / "bdf-plus-d", BuildEdf(bdfPlusD));

    // In EDF, -1 in the header's record count means that the number is not known. The copy keeps
    // m_nRecords at 3 and the samples of three records.
    KCEdfFile unknownRecords = edf;
    unknownRecords.m_strRecords = "-1";
    Write(folder / "edf-records-unknown", BuildEdf(unknownRecords));
}

void CsvSeeds(const fs::path& folder)
{
    // The rows are 0.25 apart, in agreement with the stated rate of 4. The cells "NaN", an empty
    // one and "x" give three ways in which a value can be missing or unreadable.
    Write(folder / "csv-start-rate", "# start: 2024-03-14T22:00:00.250+01:00\n# rate: 4\ntime,hr,spo2\n"
                                     "0,61.5,97\n0.25,62,NaN\n0.5,,96\n0.75,63.25,x\n1,64,95\n");
    // Has no comment lines, repeats the time 0.1, then jumps by 2.4 and 7.5, and uses exponents in
    // two values.
    Write(folder / "csv-uneven", "t,a\n0,1\n0.1,2\n0.1,3\n2.5,-4e3\n10,1e-7\n");
    // Starts with the UTF-8 byte order mark and ends its lines with CR LF. The comma in "value,
    // mV" belongs to the quoted name and must not split the column.
    Write(folder / "csv-quoted-crlf", "\xEF\xBB\xBF\"time\",\"value, mV\"\r\n0,\"1.5\"\r\n1,\"2\"\r\n");
}

// Writes a sine in any container and codec given by `format`, not only WAV. The folder must exist,
// because sf_open does not create it. A failure ends the whole program with status 1, so no later
// seeds are written.
void WriteWav(const fs::path& path, int format, int channels, int frames)
{
    SF_INFO info{};
    info.channels = channels;
    // Rates every codec accepts (Opus only 8, 12, 16, 24 and 48 kHz; XI only mono 16 kHz and below).
    info.samplerate = 8000;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        // With no handle to ask, the null argument makes libsndfile report the error of the failed
        // open.
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        std::exit(1);
    }
    // The samples are interleaved: 600 stereo frames take 1200 values, and frame 0 holds values 0
    // and 1. The sine runs on across the channels, so they differ slightly.
    std::vector<double> values(static_cast<size_t>(frames * channels));
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = 0.9 * std::sin(static_cast<double>(i) / 7.0);
    // A codec the writer cannot encode would leave a seed without audio.
    if (sf_writef_double(file, values.data(), frames) != frames) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(file));
        std::exit(1);
    }
    // Closing flushes the codec and completes the header. PeakSeeds and RecordingSeeds read some
    // of these files afterwards.
    sf_close(file);
}

void AudioSeeds(const fs::path& folder)
{
    // WriteWav opens its file through libsndfile and not through Write, so the folder has to be
    // made here.
    fs::create_directories(folder);
    // Each format joins one container with one codec. PeakSeeds and RecordingSeeds look up some of
    // these files by name, so a renamed row must be renamed there too.
    struct {
        const char* m_szName;
        int m_nFormat;
        int m_nChannels;
    } const formats[] = {
        {"wav-pcm16-stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
        {"wav-pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
        {"wav-u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1},
        {"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
        {"wavex-pcm32", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 3},
        {"aiff-pcm16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},
        {"au-pcm16", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1},
        {"w64-pcm16", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1},
        {"flac-pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
        {"flac-pcm24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1},
        {"ogg-vorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1},
        {"ogg-opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 1},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1},
        {"wav-ima-adpcm", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 1},
        {"wav-ms-adpcm", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 2},
        {"wav-ulaw", SF_FORMAT_WAV | SF_FORMAT_ULAW, 1},
        {"wav-alaw", SF_FORMAT_WAV | SF_FORMAT_ALAW, 1},
        {"wav-gsm610", SF_FORMAT_WAV | SF_FORMAT_GSM610, 1},
        {"au-ulaw", SF_FORMAT_AU | SF_FORMAT_ULAW, 1},
        {"au-g721", SF_FORMAT_AU | SF_FORMAT_G721_32, 1},
        {"rf64-pcm16", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2},
        {"w64-ima-adpcm", SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM, 1},
        {"voc-u8", SF_FORMAT_VOC | SF_FORMAT_PCM_U8, 1},
        {"voc-pcm16", SF_FORMAT_VOC | SF_FORMAT_PCM_16, 2},
        {"aifc-ulaw", SF_FORMAT_AIFF | SF_FORMAT_ULAW, 1},
        {"aifc-ima-adpcm", SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM, 2},
        {"aifc-float", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1},
        {"aiff-dwvw16", SF_FORMAT_AIFF | SF_FORMAT_DWVW_16, 1},
        {"caf-alac16", SF_FORMAT_CAF | SF_FORMAT_ALAC_16, 1},
        {"caf-pcm24", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 2},
        {"nist-pcm16", SF_FORMAT_NIST | SF_FORMAT_PCM_16, 1},
        {"ircam-float", SF_FORMAT_IRCAM | SF_FORMAT_FLOAT, 1},
        {"paf-pcm24", SF_FORMAT_PAF | SF_FORMAT_PCM_24, 1},
        {"svx-pcm8", SF_FORMAT_SVX | SF_FORMAT_PCM_S8, 1},
        {"mat5-double", SF_FORMAT_MAT5 | SF_FORMAT_DOUBLE, 1},
        {"xi-dpcm16", SF_FORMAT_XI | SF_FORMAT_DPCM_16, 1},
        {"wve-alaw", SF_FORMAT_WVE | SF_FORMAT_ALAW, 1},
        {"htk-pcm16", SF_FORMAT_HTK | SF_FORMAT_PCM_16, 1},
        {"sds-pcm16", SF_FORMAT_SDS | SF_FORMAT_PCM_16, 1},
        {"avr-pcm16", SF_FORMAT_AVR | SF_FORMAT_PCM_16, 1},
        {"mpc2k-pcm16", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, 2},
    };
    // 600 frames at 8000 Hz last 0.075 s, which keeps the seeds small.
    for (const auto& f : formats)
        WriteWav(folder / f.m_szName, f.m_nFormat, f.m_nChannels, 600);
}

// The proxy writes the peak file of an audio file into the cache folder; that file is the seed.
void PeakSeeds(const fs::path& folder, const fs::path& audio)
{
    // The cache lies inside the target folder, so the renames below stay on one file system, which
    // fs::rename needs. The variable is set before the first proxy is built.
    const fs::path cache = folder / "cache";
    ::setenv("STRM_PEAK_CACHE_DIR", cache.c_str(), 1);
    int n = 0;
    for (const char* name : {"wav-pcm16-stereo", "wav-pcm24", "wav-u8", "wavex-pcm32"}) {
        const KCSndAudioStreamProxy proxy((audio / name).wstring(), L"seed");
        // Moves the peak file out before the cache is removed. Counting up first numbers the seeds
        // peak-1 to peak-4 in list order.
        fs::rename(proxy.GetPeakFilePath(), folder / ("peak-" + std::to_string(++n)));
    }
    fs::remove_all(cache);
}

// An index of one 16-bit signal of 3 records of 200 samples with onsets and an annotation, after its shape.
void SignalIndexSeeds(const fs::path& folder)
{
    Index::SignalIndex::KCIndex<std::int16_t> index;
    index.m_vecBlocks.resize(1);
    index.m_vecBlocks[0].m_vecMin = {-300, -20};
    index.m_vecBlocks[0].m_vecMax = {900, 45};
    index.m_vecBlocks[0].m_vecSum = {51200, 880};
    index.m_vecBlocks[0].m_vecSumSquares = {9000000, 40000};
    // One onset per record, 1000000 apart; the annotation at 500000 falls halfway between the
    // first two.
    index.m_vecOnsets = {0, 1000000, 2000000};
    KCBioAnnotation note;
    note.m_tdOnset = KCBaseTimeDiff(500000);
    note.m_strText = "Sleep stage W";
    index.m_vecAnnotations = {note};
    index.m_vecEven = {1};
    // The totals and piece moments are computed from block 0, so its four vectors must be filled
    // first. The 600 is 3 records of 200 samples, and 600 / 512 rounds up to 2, the number of
    // entries in each vector.
    index.m_vecTotals = {Index::SignalIndex::TotalOf<std::int16_t>(index.m_vecBlocks[0])};
    index.m_vecPieces = {Index::SignalIndex::PieceMoments<std::int16_t>(index.m_vecBlocks[0], 600, 512)};
    const std::vector<std::uint8_t> head = Index::SignalIndex::EncodeHead(index);
    const std::vector<std::uint8_t> blocks = Index::SignalIndex::EncodeBlocks<std::int16_t>(index.m_vecBlocks[0]);
    // The prefix contains zero bytes, so its length is given; without it the string would end at
    // the first zero.
    Write(folder / "index-edf-plus", std::string("\x02\x00\x03\x00\xC8", 5) + std::string(head.begin(), head.end()));
    Write(folder / "index-blocks", std::string("\x04\x00\x03\x00\xC8", 5) +
                                       std::string("\xD4\xFE\xFF\xFF\x84\x03\0\0", 8) +
                                       std::string(blocks.begin(), blocks.end()));
    // The same blocks against extremes they do not have, and heads whose times lie at the edge of
    // what a data file can give: the last onset just inside, the first just outside.
    Write(folder / "index-blocks-other-total", std::string("\x04\x00\x03\x00\xC8", 5) +
                                                   std::string("\xD3\xFE\xFF\xFF\x84\x03\0\0", 8) +
                                                   std::string(blocks.begin(), blocks.end()));
    // Only the onsets change between the heads, and each change needs a new EncodeHead call. The
    // shift needs a 64-bit 1, since an int cannot be shifted by 61.
    index.m_vecOnsets = {0, 1000000, (1LL << 61) - 1};
    const std::vector<std::uint8_t> edge = Index::SignalIndex::EncodeHead(index);
    Write(folder / "index-onset-at-the-edge",
          std::string("\x02\x00\x03\x00\xC8", 5) + std::string(edge.begin(), edge.end()));
    // Sets all three onsets anew, so the last is back at 2000000 and only the first is out of
    // range.
    index.m_vecOnsets = {-(1LL << 61), 1000000, 2000000};
    const std::vector<std::uint8_t> beyond = Index::SignalIndex::EncodeHead(index);
    Write(folder / "index-onset-beyond-the-edge",
          std::string("\x02\x00\x03\x00\xC8", 5) + std::string(beyond.begin(), beyond.end()));
}

void ManifestSeeds(const fs::path& folder)
{
    // The numbers agree with each other: 900000 frames of 400000 × 100 ns, or 0.04 s, give the
    // length of 36000 s. The video starts 2 s before the reference. The audio start is in UTC, so
    // it lies 1 h 5.5 s after the reference.
    Write(folder / "manifest-all-kinds",
          R"({"title": "Night", "reference": "2024-03-14T22:00:00+01:00", "streams": [
 {"kind": "phys", "name": "EEG", "files": ["psg.edf#1", "psg.edf#C4"], "precision": 1, "type": "EEG"},
 {"kind": "phys", "name": "SpO2", "files": ["ox.csv"], "unit": "%", "stretch": 1.0002,
  "time_bins": [{"start": 0, "end": 30}, {"start": 30, "end": 60}]},
 {"kind": "audio", "name": "Mic", "file": "room.flac", "start": "2024-03-14T22:00:05.5Z"},
 {"kind": "audio-display", "name": "Span", "duration": 12.5},
 {"kind": "video", "name": "Cam", "start": "2024-03-14T21:59:58+01:00",
  "frame_duration_100ns": 400000, "frames": 900000, "length": 36000}],
 "selections": [{"start": 600, "end": 660}]})");
    Write(folder / "manifest-minimal", R"({"streams": [{"kind": "phys", "name": "ECG", "files": ["/d/a.edf#ECG"]}]})");
}

std::string Read(const fs::path& path)
{
    // A file that cannot be opened gives an empty string and no message, so the files must be
    // written before they are read.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A manifest and the files it names, a, b and c, in the recording target's layout (FuzzRecording.cpp).
void RecordingSeeds(const fs::path& folder, const fs::path& root)
{
    const std::string separator = "\n--file--\n";
    // Puts a separator before each file, so three files give manifest, separator, a, separator, b,
    // separator, c. The order of the list decides which file gets which letter.
    const auto recording = [&](const std::string& manifest, const std::vector<fs::path>& files) {
        std::string bytes = manifest;
        for (const fs::path& file : files)
            bytes += separator + Read(root / file);
        return bytes;
    };
    // Here a is the EDF file, b the CSV and c the WAV. The second selection starts and ends at 1,
    // so it is empty.
    Write(folder / "recording-edf-csv-wav",
          recording(R"({"reference": "2021-03-14T00:00:00Z", "streams": [
 {"kind": "phys", "name": "EEG", "files": ["a", "a#2"], "precision": 2},
 {"kind": "phys", "name": "SpO2", "files": ["b#spo2"], "unit": "%", "time_bins": [{"start": 0, "end": 0.5}]},
 {"kind": "audio", "name": "Mic", "file": "c", "start": "2021-03-14T00:00:00.25Z"},
 {"kind": "audio-display", "name": "Span", "duration": 2.5},
 {"kind": "video", "name": "Cam", "frame_duration_100ns": 400000, "frames": 50, "length": 2}],
 "selections": [{"start": 0.5, "end": 1}, {"start": 1, "end": 1}]})",
                    {"signal/edf-two-signals", "csv/csv-start-rate", "audio/wav-pcm16-stereo"}));
    // One stream joins a signal from a BDF+D file with one from an EDF+C file, under a stretch
    // other than 1.
    Write(folder / "recording-plus-d-flac",
          recording(R"({"streams": [{"kind": "phys", "name": "EEG", "files": ["a#1", "b#EEG"], "stretch": 1.001},
 {"kind": "audio", "name": "Room", "file": "c"}]})",
                    {"signal/bdf-plus-d", "signal/edf-plus-c", "audio/flac-pcm16"}));
    // Both phys streams use the same file, once without a selector and once with one, so b is the
    // MP3 here.
    Write(folder / "recording-mp3-uneven-csv",
          recording(R"({"streams": [{"kind": "phys", "name": "All", "files": ["a"]},
 {"kind": "phys", "name": "A", "files": ["a#a"]}, {"kind": "audio", "name": "Voice", "file": "b"}]})",
                    {"csv/csv-uneven", "audio/mp3"}));
}

}  // namespace

// The order matters: PeakSeeds reads the audio seeds, and RecordingSeeds reads signal, CSV and
// audio seeds, so both must run after those are written. A wrong argument count returns 2, while a
// failed audio write exits with 1.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: strm_fuzz_seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    SignalSeeds(root / "signal");
    CsvSeeds(root / "csv");
    AudioSeeds(root / "audio");
    PeakSeeds(root / "peak", root / "audio");
    SignalIndexSeeds(root / "signal-index");
    ManifestSeeds(root / "manifest");
    RecordingSeeds(root / "recording", root);
    return 0;
}
