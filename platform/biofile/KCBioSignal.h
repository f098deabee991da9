#pragma once

#include "platform/base/ByteSource.h"
#include "platform/biofile/KCBioSampleValues.h"
#include "platform/biofile/KCBioTimeline.h"

#include <strm/base/KCBaseTime.h>
#include <strm/biofile/KCBioBiofile.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

namespace Bio {

// What a format reader hands over for one signal.
struct KCBioSignalContent {
    std::array<std::wstring, KCBioBiofile::ePredefinedFieldCount> m_arrFields;
    KCBaseTime m_tStart;
    KCBaseTimeDiff m_tdOffset;
    double m_dSampleRate = 0.0;
    std::unique_ptr<KCBioSampleValues> m_spValues;
    std::unique_ptr<KCBioTimeline> m_spTimeline;
};

// One opened signal: its samples and times in memory, or the reason it could not be read.
// This is the byte-source entry point of the signal-file readers.
class KCBioSignal {
public:
    // Reads the signal that `selector` names ("" for the first data signal, "N" or a label)
    // from `source`; `fileName` is the file that error texts name.
    static std::unique_ptr<KCBioSignal> Read(const Base::KCBaseByteSource& source, const std::string& selector,
                                             const std::filesystem::path& fileName);
    // A signal that could not be read; `fault` says why.
    static std::unique_ptr<KCBioSignal> Failed(const std::filesystem::path& fileName, const std::string& fault);

    bool IsValid() const noexcept { return m_content.m_spValues != nullptr; }
    const std::string& GetErrorText() const noexcept { return m_strError; }
    const std::filesystem::path& GetFileName() const noexcept { return m_pathFile; }
    const KCBioSignalContent& GetContent() const noexcept { return m_content; }

    std::uint64_t GetNrOfSamples() const noexcept { return IsValid() ? m_content.m_spValues->GetNrOfSamples() : 0; }
    KCBiofileSample GetSample(std::uint64_t index) const noexcept;
    KCBaseTimeDiff GetTime(std::uint64_t index) const noexcept;
    std::uint64_t FindLastSampleBefore(const KCBaseTimeDiff& time) const noexcept;
    Base::KCMinMax<double> GetRange(std::int64_t first, std::int64_t last) const noexcept;

private:
    KCBioSignal(std::filesystem::path fileName, std::string error, KCBioSignalContent content);

    std::filesystem::path m_pathFile;
    std::string m_strError;
    KCBioSignalContent m_content;
};

}  // namespace Bio
