#pragma once

#include <filesystem>
#include <string>

namespace Base {

enum class ELinks { eFollow, eRefuse };

// Opens `path` for reading as data: without blocking (a FIFO without a writer, a device), and
// only when it is a regular file (with eRefuse, not through a symbolic link as its last part).
// Returns the descriptor (close-on-exec, blocking again), or −1 with `error` saying why ("No such
// file or directory", "not a regular file (a FIFO)", …).
int OpenRegularFile(const std::filesystem::path& path, std::string& error, ELinks links = ELinks::eFollow);

}  // namespace Base
