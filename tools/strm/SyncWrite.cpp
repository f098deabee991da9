/*
 * Changes members of one stream in a manifest's JSON text and puts changed text on disk in place
 * of a file. The text is never parsed into a tree and written out again: a scanner finds the byte
 * positions of keys and values, and only those ranges are edited, so layout and unrelated members
 * survive. SetStreamMembers walks from the root object to the "streams" array to the wanted
 * object, collects its edits and applies them to a copy. ReplaceFile prepares a complete new file
 * first and touches the old name only with the final rename.
 */
#include "SyncWrite.h"

#include "Error.h"

#include <strm/base/KCBasePathText.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Cli::Sync {
namespace {

// Positions in a JSON text that has been checked already: the scanner follows its structure and
// stops at the end of the text whatever it holds.
class JsonScanner {
public:
    struct Member {
        std::string m_strKey;  // as written between the quotes
        std::size_t m_nKeyStart = 0;
        std::size_t m_nValueStart = 0;
        std::size_t m_nValueEnd = 0;
    };

    explicit JsonScanner(const std::string& text) : m_strText(text) {}

    std::size_t SkipSpace(std::size_t at) const
    {
        while (at < m_strText.size() &&
               (m_strText[at] == ' ' || m_strText[at] == '\t' || m_strText[at] == '\n' || m_strText[at] == '\r'))
            ++at;
        return at;
    }

    // The end of the value that starts at `at`.
    std::size_t SkipValue(std::size_t at) const
    {
        if (at >= m_strText.size())
            return at;
        const char c = m_strText[at];
        if (c == '"')
            return SkipString(at);
        if (c == '{' || c == '[') {
            int depth = 0;
            while (at < m_strText.size()) {
                const char d = m_strText[at];
                if (d == '"') {
                    at = SkipString(at);
                    continue;
                }
                // Only brackets outside strings get here, so a brace within a string value cannot
                // upset the depth. The loop ends just past the bracket that brings it back to 0.
                depth += d == '{' || d == '[' ? 1 : d == '}' || d == ']' ? -1 : 0;
                ++at;
                if (depth == 0)
                    break;
            }
            return at;
        }
        // Numbers, true, false and null have no closing mark, so they run up to the next
        // delimiter.
        while (at < m_strText.size() && std::strchr(",]} \t\r\n", m_strText[at]) == nullptr)
            ++at;
        return at;
    }

    // The members of the object at `at` ('{'), and where its closing brace lies.
    std::vector<Member> Members(std::size_t at, std::size_t& close) const
    {
        std::vector<Member> members;
        at = SkipSpace(at + 1);
        while (at < m_strText.size() && m_strText[at] == '"') {
            Member member;
            member.m_nKeyStart = at;
            const std::size_t keyEnd = SkipString(at);
            // keyEnd lies past the closing quote, so both quotes come off the length: "ab" at 10
            // ends at 14 and gives 14 - 10 - 2 = 2 characters. Escapes are left undecoded.
            member.m_strKey = m_strText.substr(at + 1, keyEnd - at - 2);
            at = SkipSpace(SkipSpace(keyEnd) + 1);  // past the colon
            member.m_nValueStart = at;
            member.m_nValueEnd = SkipValue(at);
            members.push_back(member);
            at = SkipSpace(member.m_nValueEnd);
            if (at < m_strText.size() && m_strText[at] == ',')
                at = SkipSpace(at + 1);
        }
        close = at;
        return members;
    }

    // Where each element of the array at `at` ('[') starts.
    std::vector<std::size_t> Elements(std::size_t at) const
    {
        // For [1, {"a": 2}] starting at 0 this gives 1 and 4; nested values are stepped over
        // whole.
        std::vector<std::size_t> elements;
        at = SkipSpace(at + 1);
        while (at < m_strText.size() && m_strText[at] != ']') {
            elements.push_back(at);
            at = SkipSpace(SkipValue(at));
            if (at < m_strText.size() && m_strText[at] == ',')
                at = SkipSpace(at + 1);
        }
        return elements;
    }

private:
    // Expects `at` on the opening quote and returns the position after the closing one, or the
    // text's size if there is none. The character after a backslash is skipped unseen, so an
    // escaped quote does not end the string.
    std::size_t SkipString(std::size_t at) const
    {
        for (++at; at < m_strText.size(); ++at) {
            if (m_strText[at] == '\\')
                ++at;
            else if (m_strText[at] == '"')
                return at + 1;
        }
        return m_strText.size();
    }

    // A reference, not a copy: the text must outlive the scanner and stay unchanged while its
    // positions are in use.
    const std::string& m_strText;
};

[[noreturn]] void Fail(const std::filesystem::path& file, const std::string& reason, int error)
{
    throw Error(Base::PathToUtf8(file), reason + ": " + std::strerror(error), Error::s_nFailureExitCode);
}

}  // namespace

std::string SetStreamMembers(const std::string& text, std::size_t stream,
                             const std::vector<std::pair<std::string, std::string>>& members, const std::string& label)
{
    const JsonScanner scanner(text);
    const std::size_t root = scanner.SkipSpace(0);
    std::size_t close = 0;
    const auto missing = [&]() {
        return Error(label, "has no streams[" + std::to_string(stream) + "] object to write");
    };
    if (root >= text.size() || text[root] != '{')
        throw missing();
    std::size_t array = std::string::npos;
    for (const JsonScanner::Member& member : scanner.Members(root, close))
        if (member.m_strKey == "streams")
            array = member.m_nValueStart;
    if (array == std::string::npos || text[array] != '[')
        throw missing();
    const std::vector<std::size_t> elements = scanner.Elements(array);
    if (stream >= elements.size() || text[elements[stream]] != '{')
        throw missing();
    const std::vector<JsonScanner::Member> existing = scanner.Members(elements[stream], close);
    // Keys are compared as written, so an escaped spelling of a wanted key would not be recognised
    // and the member would be added a second time.
    for (const JsonScanner::Member& member : existing)
        if (member.m_strKey.find('\\') != std::string::npos)
            throw Error(label, "streams[" + std::to_string(stream) +
                                   "] has a member name written with escapes; write start and stretch by hand");

    // Edits from the end of the text backwards, so that earlier positions stay valid.
    std::vector<std::pair<std::size_t, std::pair<std::size_t, std::string>>> edits;  // at, (length, text)
    std::string added;
    // A new member follows the last one, with the spacing that the last one has before it.
    std::string spacing = " ";
    // What lies between the last two members, after its comma, is reused: members on lines of
    // their own give a line break and indentation, so the new one gets its own line too.
    if (existing.size() >= 2) {
        const JsonScanner::Member& previous = existing[existing.size() - 2];
        spacing = text.substr(previous.m_nValueEnd, existing.back().m_nKeyStart - previous.m_nValueEnd);
        spacing = spacing.substr(std::min(spacing.size(), spacing.find(',') + 1));
    }
    for (const auto& [key, value] : members) {
        bool bFound = false;
        for (const JsonScanner::Member& member : existing)
            if (member.m_strKey == key) {
                edits.push_back({member.m_nValueStart, {member.m_nValueEnd - member.m_nValueStart, value}});
                bFound = true;
            }
        if (!bFound)
            added += (existing.empty() && added.empty() ? "" : "," + spacing) + "\"" + key + "\": " + value;
    }
    // An insertion is an edit of length 0. In {"a": 1}, setting a to 25 and b to 3 gives an edit
    // at 6 and an insertion at 7; the insertion is applied first, and position 6 still holds for
    // the other.
    if (!added.empty())
        edits.push_back({existing.empty() ? elements[stream] + 1 : existing.back().m_nValueEnd, {0, added}});
    std::sort(edits.begin(), edits.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string result = text;
    for (const auto& [at, edit] : edits)
        result.replace(at, edit.first, edit.second);
    return result;
}

void ReplaceFile(const std::filesystem::path& file, const std::string& text)
{
    struct stat status {};
    // The file must already exist, as its mode is copied to the new one.
    if (::stat(file.c_str(), &status) != 0)
        Fail(file, "cannot be written", errno);
    // mkstemp overwrites the X's in place, so `name` then holds the real path. Being in the same
    // directory keeps the rename within one file system.
    std::string name = file.string() + ".XXXXXX";
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        Fail(file, "cannot be written (no new file beside it)", errno);
    std::size_t written = 0;
    int error = 0;
    // write() may take only part of the text, so the loop goes on from what was written. An
    // interrupted call is retried; a return of 0 sets no errno and is reported as EIO.
    while (written < text.size() && error == 0) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0)
            written += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            error = n == 0 ? EIO : errno;
    }
    // mkstemp creates the file for its owner alone, hence the mode is set here. The flush comes
    // before the rename so that the name does not come to stand for data not yet on disk.
    if (error == 0 && (::fchmod(fd, status.st_mode & 07777) != 0 || ::fsync(fd) != 0))
        error = errno;
    // The descriptor is closed on failure too, but the first error is the one kept.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(name.c_str(), file.c_str()) != 0)
        error = errno;
    // `error` was saved earlier because unlink may change errno.
    if (error != 0) {
        ::unlink(name.c_str());
        Fail(file, "cannot be written", error);
    }
}

}  // namespace Cli::Sync
