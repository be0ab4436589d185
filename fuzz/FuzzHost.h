// What every fuzz target shares: the hosted library bound to the reference host once, a host
// whose answers the fuzzer chooses for each call (check services that allow or refuse, version
// words that mismatch, an allocator that may refuse, the job flag), views whose lengths and
// accepted ranges the fuzzer chooses over guarded memory, and the rules every call must keep.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <pixcomp/abi.h>
#include <pixcomp/host.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "GuardedMemory.h"
#include "Require.h"

namespace pixcomp::fuzz {

// One input of a fuzz target; each target defines it.
void FuzzOne(FuzzedDataProvider& input);

// The hosted objects: the shipped sources; the same with the merge's fast path compiled out, which
// must give the same results and make the same host calls; and the fast path with bands and
// batches small enough that the fuzzer's canvases span several bands and stacks several batches.
enum class Build { Fast, Plain, SmallBands };

// The export `id` of a hosted object; a missing one stops the run.
void* EntryAddress(const char* id, Build build = Build::Fast);

template <class Fn>
Fn Entry(const char* id, Build build = Build::Fast) {
    return reinterpret_cast<Fn>(EntryAddress(id, build));
}

// A host view over guarded memory. Only the indices the view accepts (minIndex to maxIndex, not
// below 0) have memory behind them, so an access the checks should have refused faults.
template <class T>
class FuzzedView {
  public:
    FuzzedView(FuzzedDataProvider& input, int32_t longest);

    NativeArray record{};
    // The backed indices, first > last when there are none.
    int32_t first = 0;
    int32_t last = -1;

    bool Backed(int32_t index) const { return index >= first && index <= last; }
    T& operator[](int32_t index) const { return static_cast<T*>(record.buffer)[index]; }

  private:
    std::unique_ptr<GuardedBlock> memory_;
};

// The host's side of one call, chosen by the fuzzer. While it lives the host answers as chosen
// and lends guarded blocks from its allocator; at its end every block is returned and the host
// is reset.
class Scenario {
  public:
    explicit Scenario(FuzzedDataProvider& input);
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // Runs the call and checks that it either returned with no failure report or ended with
    // exactly one (the library's through dravo_abort, or a refusal of the host's checks), and
    // that the host saw no misuse. The call runs in the floating-point state the fuzzer chose for
    // the calling thread, which the library must leave as it found it: the same control bits,
    // no raised flag cleared. True when the call returned.
    bool Run(const std::function<void()>& call);
    // From now on calls run in the default floating-point state, for comparing with one that ran
    // in the chosen state.
    void CallFromDefaultState();
    // The failure report that ended the last call run: "type: message".
    const std::string& LastReport() const { return lastReport_; }
    // Counts the checks from zero again, so that a second call meets the same refusals.
    void RestartChecks() { checks_ = 0; }

    // Blocks the allocator lent during the call that the library has not freed.
    size_t Unreturned() const { return lent_.size(); }
    bool Lent(const void* block) const { return lent_.count(block) != 0; }

    // The owner's disposal of a merged canvas, through the host as an editor disposes it.
    void DisposeCanvas(NativeArray& canvas);

    // For the FreeTracked spy: the library freed `block`.
    void Returned(void* block);

  private:
    struct Loan {
        std::unique_ptr<GuardedBlock> memory;
        int32_t label;
    };
    void* Lend(int64_t size, int32_t label, bool refuse, bool flushEnd);
    bool Decide(host::Service check, const AtomicSafetyHandle& handle);

    std::map<const void*, Loan> lent_;
    size_t baselineBlocks_ = 0;
    int policy_ = 0;
    int refuseAfter_ = 0;
    host::Service refused_ = host::Service::CheckReadAndThrowNoEarlyOut_Injected;
    int checks_ = 0;
    int refusals_ = 0;
    uint32_t callerMxcsr_ = 0;
    std::string lastReport_;
};

}  // namespace pixcomp::fuzz
