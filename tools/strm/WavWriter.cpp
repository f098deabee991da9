/*
 * Streams 16-bit samples into a WAV file whose length is not known beforehand. The constructor
 * writes a header with sizes of 0 to hold its place, Write appends samples and counts their bytes,
 * and Finish goes back and overwrites the header with the real sizes. Finish must come last, as it
 * closes the file.
 */
#include "WavWriter.h"

#include "Error.h"

#include <strm/base/KCBasePathText.h>

#include <string>
#include <vector>

namespace Cli {

namespace {

// Lowest byte first, as RIFF requires: 44100 is 0xAC44 and goes out as 44 AC.
void Put(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string Header(int sampleRate, int channels, std::uint32_t dataBytes)
{
    const auto blockAlign = static_cast<std::uint32_t>(channels * 2);
    std::string header = "RIFF";
    // The RIFF size leaves out its own 8 leading bytes: 44 header bytes less 8 make 36.
    Put(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    Put(header, 16, 4);
    Put(header, 1, 2);  // PCM
    Put(header, static_cast<std::uint32_t>(channels), 2);
    Put(header, static_cast<std::uint32_t>(sampleRate), 4);
    Put(header, static_cast<std::uint32_t>(sampleRate) * blockAlign, 4);
    Put(header, blockAlign, 2);
    Put(header, 16, 2);
    header += "data";
    Put(header, dataBytes, 4);
    return header;
}

}  // namespace

WavWriter::WavWriter(const std::filesystem::path& file, int sampleRate, int channels)
    : m_pathFile(file), m_Out(file, std::ios::binary | std::ios::trunc), m_nSampleRate(sampleRate),
      m_nChannels(channels)
{
    if (!m_Out)
        throw Error::CannotWrite(Base::PathToUtf8(file));
    const std::string header = Header(sampleRate, channels, 0);
    m_Out.write(header.data(), static_cast<std::streamsize>(header.size()));
}

void WavWriter::Write(const std::int16_t* interleaved, std::size_t frames)
{
    std::vector<char> bytes;
    bytes.reserve(frames * static_cast<std::size_t>(m_nChannels) * 2);
    for (std::size_t i = 0; i < frames * static_cast<std::size_t>(m_nChannels); ++i) {
        const auto bits = static_cast<std::uint16_t>(interleaved[i]);
        bytes.push_back(static_cast<char>(bits & 0xFF));
        bytes.push_back(static_cast<char>(bits >> 8));
    }
    // A failed write leaves the stream in a failed state, which Finish tests.
    m_Out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    m_ullDataBytes += bytes.size();
}

void WavWriter::Finish()
{
    // The header stores this count plus 36, and the sum must still fit into 32 bits.
    if (m_ullDataBytes > 0xFFFFFFFFull - 36)
        throw Error(Base::PathToUtf8(m_pathFile), "is too large for a WAV file", Error::s_nFailureExitCode);
    const std::string header = Header(m_nSampleRate, m_nChannels, static_cast<std::uint32_t>(m_ullDataBytes));
    m_Out.seekp(0);
    m_Out.write(header.data(), static_cast<std::streamsize>(header.size()));
    m_Out.flush();
    if (!m_Out)
        throw Error(Base::PathToUtf8(m_pathFile), "could not be written completely", Error::s_nFailureExitCode);
    m_Out.close();
}

}  // namespace Cli
