#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Cli::Sync {

// The text of a manifest with members of one stream's object set: each (key, JSON value text)
// replaces the member's value where the object has it and is added after its last member where it
// does not; every other byte stays as it was. `stream` counts the entries of "streams" from 0. Throws
// Error naming `label` when the text has no such stream object.
std::string SetStreamMembers(const std::string& text, std::size_t stream,
                             const std::vector<std::pair<std::string, std::string>>& members, const std::string& label);

// Replaces `file` by `text` at once: written to a new file beside it with the same permissions,
// flushed to disk, then renamed over it. Throws Error when it cannot.
void ReplaceFile(const std::filesystem::path& file, const std::string& text);

}  // namespace Cli::Sync
