// Work spread over threads for the readers and the writer: the library itself creates none, so
// the program decides how many (the tool's --jobs). Two shapes: a count of independent pieces run
// all at once (ParallelFor: the writer's bands), and a queue whose results come back in the order
// they were given, with a bounded number of them running or done ahead (OrderedWork: the layers
// of a merge, decoded ahead of the merge that takes them, so that memory holds only the layers
// taken and those few ahead).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace pixcomp::documents {

// The cores this process may run on (its affinity mask), at least 1.
int AvailableCores();

// Runs task(0) to task(count - 1) on up to `jobs` threads, the caller's among them, and returns
// once every one has run. When some throw, the lowest index's exception is thrown; the others are
// dropped. jobs <= 1 runs them in order on the caller's thread, stopping at the first throw.
void ParallelFor(int jobs, size_t count, const std::function<void(size_t)>& task);

// Results in the order their tasks were submitted, the tasks run by `jobs` worker threads; with
// jobs <= 1 there are none and each task runs on the caller's thread when its result is taken,
// exactly as a plain loop would. A task's exception comes back from Take in its place, so the
// first failure in submission order is the first one seen, whatever ran first. Destroying the
// queue drops what was not taken: tasks not started never run, running ones are waited for.
template <class T>
class OrderedWork {
  public:
    // At most `ahead` tasks submitted and not yet taken (at least 1): the caller takes one before
    // submitting more once Full().
    OrderedWork(int jobs, size_t ahead) : ahead_(ahead > 0 ? ahead : 1) {
        for (int i = 0; jobs > 1 && i < jobs; ++i) workers_.emplace_back([this] { Work(); });
    }
    ~OrderedWork() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    bool Full() const {
        std::lock_guard lock(mutex_);
        return slots_.size() >= ahead_;
    }
    bool Empty() const {
        std::lock_guard lock(mutex_);
        return slots_.empty();
    }

    void Submit(std::function<T()> task) {
        {
            std::lock_guard lock(mutex_);
            slots_.push_back(std::make_unique<Slot>());
            slots_.back()->task = std::move(task);
        }
        wake_.notify_one();
    }

    // The oldest submitted task's result, waiting for it; throws what the task threw.
    T Take() {
        std::unique_lock lock(mutex_);
        std::unique_ptr<Slot> slot = std::move(slots_.front());
        slots_.pop_front();
        // No worker has it yet (or there are none): the caller, which would only wait, runs it.
        if (!slot->started) {
            lock.unlock();
            return slot->task();
        }
        done_.wait(lock, [&] { return slot->finished; });
        if (slot->failure) std::rethrow_exception(slot->failure);
        return std::move(*slot->result);
    }

  private:
    struct Slot {
        std::function<T()> task;
        bool started = false;
        bool finished = false;
        std::optional<T> result;
        std::exception_ptr failure;
    };

    // Runs the oldest task not started, until the queue stops.
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            Slot* next = nullptr;
            wake_.wait(lock, [&] { return stopping_ || (next = NextToStart()) != nullptr; });
            if (stopping_) return;
            next->started = true;
            // A slot stays where it is until taken, and Take waits for a started slot to finish.
            lock.unlock();
            std::optional<T> result;
            std::exception_ptr failure;
            try {
                result.emplace(next->task());
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            next->result = std::move(result);
            next->failure = failure;
            next->finished = true;
            done_.notify_all();
        }
    }

    Slot* NextToStart() {
        for (auto& slot : slots_) {
            if (!slot->started) return slot.get();
        }
        return nullptr;
    }

    const size_t ahead_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // a task was submitted, or the queue stops
    std::condition_variable done_;  // a task finished
    std::deque<std::unique_ptr<Slot>> slots_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

// How many tasks an OrderedWork of `jobs` threads keeps submitted ahead of the one taken: enough
// that no thread waits for work, few enough that their results hold little memory.
inline size_t AheadFor(int jobs) { return 2 * size_t(jobs > 1 ? jobs : 1); }

// task(item) for every item, run by `jobs` threads a few ahead of the one taken, the results in
// the items' order; the first failure in that order is the one thrown, as a plain loop throws it.
template <class Items, class Task>
auto InOrder(int jobs, const Items& items, Task task) {
    using Result = decltype(task(*std::begin(items)));
    std::vector<Result> results;
    OrderedWork<Result> work(jobs, AheadFor(jobs));
    for (const auto& item : items) {
        if (work.Full()) results.push_back(work.Take());
        work.Submit([&task, &item] { return task(item); });
    }
    while (!work.Empty()) results.push_back(work.Take());
    return results;
}

}  // namespace pixcomp::documents
