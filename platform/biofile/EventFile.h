#pragma once

#include "platform/base/ByteSource.h"

#include <strm/base/KCBaseTime.h>
#include <strm/biofile/KCBioAnnotation.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Event tables as annotations: comma- or tab-separated text with a header line naming an `onset`
// column (seconds), optionally `duration` and a label column, after optional "# start: <ISO 8601>".
namespace Bio::EventFile {

// Events kept compactly, for tables of a hundred million rows: per event its onset, its duration
// and the number of its text (20 bytes); each text once in one buffer.
class KCEvents {
public:
    size_t GetCount() const noexcept { return m_vecOnsets.size(); }
    // The index-th event (index < GetCount()) as an annotation, made when asked.
    KCBioAnnotation GetAnnotation(size_t index) const;
    std::string_view GetText(size_t index) const noexcept { return GetTextByNumber(m_vecTextNumbers[index]); }
    // The bytes held, for every event and text together.
    size_t GetHeldBytes() const noexcept;

    // A new text and its number, while GetTextCount() < 2^32 - 1; the same text may be added twice.
    std::uint32_t AddText(std::string_view text);
    void RemoveLastText() noexcept;
    std::string_view GetTextByNumber(std::uint32_t number) const noexcept;
    std::uint32_t GetTextCount() const noexcept { return static_cast<std::uint32_t>(m_vecTextStarts.size() - 1); }
    // `duration` negative for none.
    void Add(long long onset, long long duration, std::uint32_t text);
    // In onset order, ties in the order added.
    void SortByOnset();
    // Room for this many events, so that adding them does not copy; after std::bad_alloc they grow as added.
    void Reserve(size_t events);
    // Gives back the room kept for texts not added.
    void ShrinkTexts();
    void Clear() noexcept;

private:
    std::vector<long long> m_vecOnsets;     // microseconds
    std::vector<long long> m_vecDurations;  // microseconds, negative for none
    std::vector<std::uint32_t> m_vecTextNumbers;
    std::string m_strTexts;                          // every text, one after the other
    std::vector<size_t> m_vecTextStarts{size_t(0)};  // per text its start in m_strTexts, and the end
};

struct Result {
    KCEvents m_Events;                                           // in file order
    KCBaseTime m_tStart = KCBaseTime(KCBaseTime::eInitInvalid);  // from "# start:", else invalid
    std::string m_strError;                                      // empty when read; no file name in it
    std::string m_strWarning;                                    // rows skipped, …
};

bool LooksLikeEventFile(const Base::KCBaseByteSource& source);  // a header naming an `onset` column
Result Read(const Base::KCBaseByteSource& source);

}  // namespace Bio::EventFile
