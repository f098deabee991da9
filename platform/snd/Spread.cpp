/*
 * Deals tasks out to threads by stride, runs the first share on the calling thread, then joins the
 * helpers and reports a failure.
 */
#include "platform/snd/Spread.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

namespace Snd {

void RunSpread(const std::vector<std::function<void()>>& tasks, unsigned threads)
{
    threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(tasks.size())));
    std::vector<std::exception_ptr> failures(threads);
    auto share = [&](unsigned first) {
        try {
            // With 7 tasks and 3 shares, share 1 runs tasks 1 and 4.
            for (size_t k = first; k < tasks.size(); k += threads)
                tasks[k]();
        } catch (...) {
            // Each share writes its own slot, so no lock is needed; the rest of its tasks are
            // skipped.
            failures[first] = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    unsigned started = 1;
    for (; started < threads; ++started) {
        try {
            helpers.emplace_back(share, started);
        } catch (const std::system_error&) {
            break;  // the tasks of threads not to be had are run here
        }
    }
    share(0);
    for (unsigned t = started; t < threads; ++t)
        share(t);
    for (std::thread& helper : helpers)
        helper.join();
    // The lowest failed share wins, whichever threw first.
    for (const std::exception_ptr& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

}  // namespace Snd
