#include "platform/biofile/Tal.h"

#include "platform/biofile/Text.h"

#include <algorithm>
#include <string_view>

namespace Bio::Tal {
namespace {

constexpr char kDurationMark = '\x15';
constexpr char kTextEnd = '\x14';

// Digits with at most one decimal point, and at least one digit.
bool IsDecimal(std::string_view text) noexcept
{
    const auto digits = std::count_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const auto points = std::count(text.begin(), text.end(), '.');
    return digits > 0 && points <= 1 && static_cast<size_t>(digits + points) == text.size();
}

// The onset carries its sign always; a duration never a minus.
std::optional<long long> ParseOnset(std::string_view text) noexcept
{
    if (text.empty() || (text.front() != '+' && text.front() != '-') || !IsDecimal(text.substr(1)))
        return std::nullopt;
    return Text::ParseSeconds(text);
}

std::optional<long long> ParseDuration(std::string_view text) noexcept
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (!IsDecimal(text))
        return std::nullopt;
    return Text::ParseSeconds(text);
}

struct Stamped {
    long long m_onset = 0;
    std::optional<long long> m_duration;
    std::string_view m_texts;  // every text with its closing 0x14
};

// One TAL without its closing 0x00; nothing when it is malformed.
std::optional<Stamped> SplitTal(std::string_view tal) noexcept
{
    const size_t stampEnd = tal.find(kTextEnd);
    if (stampEnd == std::string_view::npos || tal.back() != kTextEnd)
        return std::nullopt;
    const std::string_view stamp = tal.substr(0, stampEnd);
    const size_t mark = stamp.find(kDurationMark);
    Stamped stamped;
    const std::optional<long long> onset = ParseOnset(stamp.substr(0, mark));
    if (!onset)
        return std::nullopt;
    stamped.m_onset = *onset;
    if (mark != std::string_view::npos) {
        stamped.m_duration = ParseDuration(stamp.substr(mark + 1));
        if (!stamped.m_duration)
            return std::nullopt;
    }
    stamped.m_texts = tal.substr(stampEnd + 1);
    return stamped;
}

}  // namespace

Record Parse(const char* bytes, std::size_t size, bool timeKeeping)
{
    Record record;
    std::string_view rest(bytes, size);
    bool firstTal = true;
    while (true) {
        rest.remove_prefix(std::min(rest.find_first_not_of('\0'), rest.size()));  // unused bytes
        if (rest.empty())
            break;
        // A last TAL that fills the record to its end needs no closing 0x00.
        const size_t end = std::min(rest.find('\0'), rest.size());
        const std::optional<Stamped> stamped = SplitTal(rest.substr(0, end));
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const bool keepsTime = timeKeeping && firstTal;
        firstTal = false;
        if (!stamped) {
            ++record.m_nMalformed;
            continue;
        }
        std::string_view texts = stamped->m_texts;
        // The time keeping is the TAL's first text being empty; texts after it are annotations of their own.
        if (keepsTime && !texts.empty() && texts.front() == kTextEnd) {
            record.m_onTimeKeeping = stamped->m_onset;
            texts.remove_prefix(1);
        }
        for (size_t textEnd = texts.find(kTextEnd); textEnd != std::string_view::npos;
             texts.remove_prefix(textEnd + 1), textEnd = texts.find(kTextEnd)) {
            if (textEnd == 0)
                continue;  // an empty text says nothing
            KCBioAnnotation annotation;
            annotation.m_tdOnset = KCBaseTimeDiff(stamped->m_onset);
            annotation.m_bHasDuration = stamped->m_duration.has_value();
            annotation.m_tdDuration = KCBaseTimeDiff(stamped->m_duration.value_or(0));
            annotation.m_strText.assign(texts.substr(0, textEnd));
            record.m_vecAnnotations.push_back(std::move(annotation));
        }
    }
    return record;
}

}  // namespace Bio::Tal
