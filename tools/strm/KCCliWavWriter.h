#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>

// Writes a 16-bit PCM RIFF/WAVE file in blocks of interleaved frames; Finish fills in the sizes.
class KCCliWavWriter {
public:
    // Throws KCCliError when the file cannot be written.
    KCCliWavWriter(const std::filesystem::path& file, int sampleRate, int channels);
    KCCliWavWriter(const KCCliWavWriter&) = delete;
    KCCliWavWriter& operator=(const KCCliWavWriter&) = delete;

    void Write(const std::int16_t* interleaved, std::size_t frames);
    void Finish();

private:
    std::filesystem::path m_pathFile;
    std::ofstream m_Out;
    int m_nSampleRate;
    int m_nChannels;
    std::uint64_t m_ullDataBytes = 0;
};
