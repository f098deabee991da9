#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Bio::Selector {

// The data signal that `selector` names among `labels` (trimmed, in file order): "N" the N-th from 1,
// else the first signal with that label, else the one whose label matches it ignoring case when only
// one label does. Raises the fault that says why no signal is named.
std::size_t Select(const std::vector<std::string>& labels, const std::string& selector);

// A path split into the file and what follows its '#': the whole path when a file has it, else the
// longest prefix before a '#' of the last component that names a regular file.
struct Split {
    std::filesystem::path m_pathFile;
    std::optional<std::string> m_oSelector;  // nothing without a '#'
};
Split SplitPath(const std::filesystem::path& path);

}  // namespace Bio::Selector
