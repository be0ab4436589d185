/*
 * Spreads numbered tasks over threads that claim indices from one atomic counter, with the calling
 * thread working beside its helpers until all are joined.
 */
#include <pixcomp/documents/Workers.h>
#include <sched.h>

#include <algorithm>
#include <atomic>

namespace pixcomp::documents {

int AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

void ParallelFor(int jobs, size_t count, const std::function<void(size_t)>& task) {
    const size_t threads = std::min(count, size_t(std::max(jobs, 1)));
    // Run inline, a throwing task ends the loop at once; with threads, the remaining indices still
    // run.
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) task(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> failures(count);
    const auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                task(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
    work();
    for (std::thread& helper : helpers) helper.join();
    // Each index has its own slot, so threads need no lock, and the lowest failing index is the
    // one rethrown.
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace pixcomp::documents
