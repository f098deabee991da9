#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace Cli {

// Writes a 16-bit PCM RIFF/WAVE file in blocks of interleaved frames; Finish fills in the sizes.
class WavWriter {
public:
    // Throws Error when the file cannot be written.
    WavWriter(const std::filesystem::path& file, int sampleRate, int channels);
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    void Write(const std::int16_t* interleaved, std::size_t frames);
    void Finish();

private:
    std::filesystem::path m_pathFile;
    std::ofstream m_Out;
    int m_nSampleRate;
    int m_nChannels;
    std::uint64_t m_ullDataBytes = 0;
};

}  // namespace Cli
