/*
 * Splits a path such as "rec.edf#3" into file and selector, and turns a selector into an index
 * into the file's labels. SplitPath asks the file system, because '#' may also be part of a real
 * file name; Select works on the labels alone. A selector that cannot be resolved ends in
 * Base::Fail, so an index that Select returns lies within the labels.
 */
#include "platform/biofile/Selector.h"

#include "platform/base/Fault.h"
#include "platform/biofile/Text.h"

#include <algorithm>
#include <system_error>

namespace Bio::Selector {
namespace {

// Folds only A to Z, whatever the locale; other bytes, such as those of accented letters, must be
// equal.
bool SameIgnoringCase(std::string_view a, std::string_view b) noexcept
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string Quoted(const std::vector<std::string>& labels)
{
    std::string list;
    for (std::size_t i = 0; i < labels.size(); ++i)
        list += (i == 0 ? "" : ", ") + Text::Quote(labels[i]);
    return list;
}

}  // namespace

std::size_t Select(const std::vector<std::string>& labels, const std::string& selector)
{
    if (selector.empty())
        Base::Fail("nothing follows '#': name a data signal by its number (from 1) or its label");
    // Digits alone are read as a position, even when a label is spelt the same. With three labels,
    // "3" gives index 2, while "0", "4" and a number too large to parse fail.
    if (std::all_of(selector.begin(), selector.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const auto number = Text::ParseInteger(selector);
        if (!number || *number < 1 || static_cast<std::uint64_t>(*number) > labels.size())
            Base::Fail("no data signal #" + selector + " (the file holds " + std::to_string(labels.size()) + ")");
        return static_cast<std::size_t>(*number - 1);
    }
    const std::string_view wanted = Text::Trim(selector);
    const auto exact = std::find(labels.begin(), labels.end(), wanted);
    if (exact != labels.end())
        return static_cast<std::size_t>(exact - labels.begin());
    std::vector<std::size_t> matches;
    // A repeat of the first match is left out: with two signals labelled "EEG", "eeg" picks the
    // first, while "EEG" beside "Eeg" stays ambiguous.
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (SameIgnoringCase(labels[i], wanted) && (matches.empty() || labels[i] != labels[matches.front()]))
            matches.push_back(i);
    if (matches.size() == 1)
        return matches.front();
    if (matches.size() > 1) {
        std::vector<std::string> found;
        for (const std::size_t i : matches)
            found.push_back(labels[i]);
        Base::Fail("the label " + Text::Quote(selector) + " matches several signals ignoring case: " + Quoted(found));
    }
    Base::Fail("no data signal labelled " + Text::Quote(selector) + "; " +
               (labels.empty() ? std::string("the file holds none") : "the labels are " + Quoted(labels)));
}

Split SplitPath(const std::filesystem::path& path)
{
    std::error_code ec;
    if (std::filesystem::exists(path, ec))
        return Split{path, std::nullopt};
    const std::string& whole = path.native();
    const std::size_t slash = whole.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Tries the last '#' first: "a#b#c" is tested as "a#b", then as "a". The check for 0 ends the
    // search before hash - 1 could wrap around.
    for (std::size_t hash = whole.rfind('#'); hash != std::string::npos && hash >= nameStart;
         hash = hash == 0 ? std::string::npos : whole.rfind('#', hash - 1)) {
        const std::filesystem::path file(whole.substr(0, hash));
        if (std::filesystem::is_regular_file(file, ec))
            return Split{file, whole.substr(hash + 1)};
    }
    return Split{path, std::nullopt};
}

}  // namespace Bio::Selector
