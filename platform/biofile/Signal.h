#pragma once

#include "platform/base/ByteSource.h"
#include "platform/biofile/SignalFile.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Bio {

// One data signal of a shared file object, or the reason it could not be read.
// This is the byte-source entry point of the signal-file readers.
class KCSignal {
public:
    // Reads the signal that `selector` names ("" for the first data signal, "N" or a label) from
    // `source`; `fileName` is the file that error texts name.
    static std::unique_ptr<KCSignal> Read(std::shared_ptr<const Base::KCBaseByteSource> source,
                                          const std::string& selector, const std::filesystem::path& fileName);
    // The signal a path names: a file, or a file and a selector after its '#'. Channels on the same
    // file share its file object.
    static std::unique_ptr<KCSignal> Open(const std::filesystem::path& path);
    // A signal that could not be read; `fault` says why.
    static std::unique_ptr<KCSignal> Failed(const std::filesystem::path& fileName, const std::string& fault);

    bool IsValid() const noexcept { return m_content.m_spValues != nullptr; }
    // The fault of an invalid signal, or that the file changed while open.
    const std::string& GetErrorText() const noexcept;
    const std::string& GetWarningText() const noexcept;
    const std::filesystem::path& GetFileName() const noexcept { return m_pathFile; }
    const KCSignalContent& GetContent() const noexcept { return m_content; }
    // The shared file object; nullptr when none could be opened.
    const std::shared_ptr<const KCSignalFile>& GetFile() const noexcept { return m_spFile; }

    std::uint64_t GetNrOfSamples() const noexcept { return IsValid() ? m_content.m_spValues->GetNrOfSamples() : 0; }
    KCBiofileSample GetSample(std::uint64_t index) const noexcept;
    KCBaseTimeDiff GetTime(std::uint64_t index) const noexcept;
    std::uint64_t FindLastSampleBefore(const KCBaseTimeDiff& time) const noexcept;
    // The values of first ≤ index < first + count that lie in the file, NaN for invalid ones; their count.
    std::uint64_t ReadValues(std::uint64_t first, std::uint64_t count, double* values) const noexcept;
    Base::KCMinMax<double> GetRange(std::int64_t first, std::int64_t last) const noexcept;
    KCBaseRangeMoments GetMoments(std::int64_t first, std::int64_t last) const noexcept;

private:
    KCSignal(std::filesystem::path fileName, std::string error, std::shared_ptr<const KCSignalFile> file,
             KCSignalContent content);
    // The signal `selector` names in `file` (nothing: the first data signal).
    static std::unique_ptr<KCSignal> Select(std::shared_ptr<const KCSignalFile> file,
                                            const std::optional<std::string>& selector);
    // The signal `make` gives, or the invalid signal of `fileName` with the text of the fault it raises
    // (as `file` explains it, where there is one) or of memory running out: the one place where a
    // fault of the readers becomes the public error.
    template <typename Make>
    static std::unique_ptr<KCSignal> Guarded(const std::filesystem::path& fileName, const KCSignalFile* file,
                                             Make&& make);

    std::filesystem::path m_pathFile;
    std::string m_strError;
    std::shared_ptr<const KCSignalFile> m_spFile;
    KCSignalContent m_content;
};

}  // namespace Bio
