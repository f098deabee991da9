#pragma once

#include <functional>
#include <vector>

namespace Snd {

// Runs every task, spread over up to `threads` threads (the calling one among them); the first
// exception of a task reaches the caller once all have ended. Tasks of threads that cannot be had
// run on the calling thread.
void RunSpread(const std::vector<std::function<void()>>& tasks, unsigned threads);

}  // namespace Snd
