#include "FuzzHost.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace pixcomp::fuzz {
namespace {

using host::Host;
using host::Service;

constexpr int64_t kLargestLoan = 1 << 20;  // a larger canvas is refused, as a full host may
Scenario* current = nullptr;

// Stands in for FreeTracked so the scenario learns which loans came back, then lets the host
// account the free as usual.
void FreeTrackedSpy(void* memory, int32_t allocator) {
    Host::Instance().ServiceFunction<Service::FreeTracked>()(memory, allocator);
    if (current != nullptr) current->Returned(memory);
}

host::Library* Load(const char* path) {
    auto* library = new host::Library(path);
    library->Initialize();
    return library;
}

// Every object is bound once, with the spy in place of FreeTracked.
const host::Library& Library(Build build) {
    static const std::array<host::Library*, 3> libraries = [] {
        Host& host = Host::Instance();
        host.OverrideAnswer(host::ServiceName(Service::FreeTracked),
                            reinterpret_cast<void*>(&FreeTrackedSpy));
        const std::array loaded{Load(PIXCOMP_FUZZ_LIBRARY), Load(PIXCOMP_FUZZ_PLAIN_LIBRARY),
                                Load(PIXCOMP_FUZZ_SMALL_BANDS_LIBRARY)};
        host.ClearAnswerOverrides();
        return loaded;
    }();
    return *libraries[static_cast<size_t>(build)];
}

using host::KeepsCallersState;

// The calling thread's MXCSR: usually one a host may really run in (another rounding mode,
// flush-to-zero and denormals-are-zero, unmasked exceptions), sometimes any control bits, and
// any flags raised.
uint32_t FuzzedCallerState(FuzzedDataProvider& input) {
    constexpr uint32_t kDefault = PIXCOMP_MXCSR_DEFAULT_STATE;
    constexpr uint32_t kStates[] = {
        kDefault,
        kDefault | PIXCOMP_MXCSR_ROUND_DOWN,
        kDefault | PIXCOMP_MXCSR_ROUND_UP,
        kDefault | PIXCOMP_MXCSR_ROUND_TOWARD_ZERO,
        kDefault | PIXCOMP_MXCSR_FLUSH_TO_ZERO | PIXCOMP_MXCSR_DENORMALS_ARE_ZERO,
        kDefault & ~(PIXCOMP_MXCSR_INVALID_MASK | PIXCOMP_MXCSR_DIVIDE_BY_ZERO_MASK),
        kDefault & ~PIXCOMP_MXCSR_EXCEPTION_MASKS};
    const uint32_t flags = input.ConsumeIntegral<uint8_t>() & PIXCOMP_MXCSR_FLAG_BITS;
    const size_t pick = input.ConsumeIntegralInRange<size_t>(0, std::size(kStates));
    if (pick == std::size(kStates))
        return (input.ConsumeIntegral<uint16_t>() & PIXCOMP_MXCSR_CONTROL_BITS) | flags;
    return kStates[pick] | flags;
}

// A fresh handle whose version and word carry fuzzer-chosen access bits, and sometimes a word
// the host has moved on (a released array), so the checks must ask the host.
AtomicSafetyHandle FuzzedHandle(FuzzedDataProvider& input) {
    Host& host = Host::Instance();
    AtomicSafetyHandle handle = host.NewHandle();
    const auto base = static_cast<uint32_t>(handle.version);
    handle.version = static_cast<int32_t>(base | input.ConsumeIntegralInRange<uint32_t>(0, 7));
    const int word = input.ConsumeIntegralInRange(0, 7);
    if (word < 4) host.SetVersionWord(handle, base | static_cast<uint32_t>(word));
    if (word == 4) host.SetVersionWord(handle, base + 8);
    return handle;
}

}  // namespace

void* EntryAddress(const char* id, Build build) {
    void* address = Library(build).Symbol(id);
    if (address == nullptr) {
        // A broken build must not pass fuzzing by testing nothing.
        std::fprintf(stderr, "fuzz set-up: the library exports no entry %s\n", id);
        std::abort();
    }
    return address;
}

template <class T>
FuzzedView<T>::FuzzedView(FuzzedDataProvider& input, int32_t longest) {
    const int32_t length = input.ConsumeIntegralInRange<int32_t>(-1, longest);
    int32_t minIndex = 0;
    int32_t maxIndex = length - 1;
    switch (input.ConsumeIntegralInRange(0, 3)) {
        case 2:  // restricted, possibly to nothing
            minIndex = input.ConsumeIntegralInRange<int32_t>(-1, std::max(length, 0));
            maxIndex = input.ConsumeIntegralInRange<int32_t>(minIndex - 1, std::max(length, 0));
            break;
        case 3:  // accepting more than the length claims
            maxIndex += input.ConsumeIntegralInRange<int32_t>(1, 2);
            break;
        default:  // spanning its length
            break;
    }
    first = std::max(minIndex, 0);
    last = maxIndex;
    const size_t count = last >= first ? static_cast<size_t>(last - first + 1) : 0;
    memory_ = std::make_unique<GuardedBlock>(count * sizeof(T), input.ConsumeBool());
    // Element `first` is the first backed byte; the address of element 0 may lie before it.
    const auto start = reinterpret_cast<uintptr_t>(memory_->Data());
    record.buffer = reinterpret_cast<void*>(start - static_cast<uintptr_t>(first) * sizeof(T));
    if (count == 0 && input.ConsumeBool()) record.buffer = nullptr;
    record.length = length;
    record.minIndex = minIndex;
    record.maxIndex = maxIndex;
    record.safety = FuzzedHandle(input);
    record.allocator = input.ConsumeBool() ? 1 : PIXCOMP_ALLOCATOR_LABEL;
}

template class FuzzedView<Color32>;
template class FuzzedView<RectInt>;
template class FuzzedView<uint64_t>;
template class FuzzedView<BlendModes>;

Scenario::Scenario(FuzzedDataProvider& input) {
    Library(Build::Fast);
    Host& host = Host::Instance();
    host.Reset();
    baselineBlocks_ = host.LiveBlocks();
    current = this;

    policy_ = input.ConsumeIntegralInRange(0, 7);
    refuseAfter_ = input.ConsumeIntegral<uint8_t>();
    refused_ =
        static_cast<Service>(static_cast<int>(Service::CheckReadAndThrowNoEarlyOut_Injected) +
                             input.ConsumeIntegralInRange(0, 2));
    host.SetCheckPolicy(
        [this](Service check, const AtomicSafetyHandle& handle) { return Decide(check, handle); });
    host.SetExecutingJob(input.ConsumeIntegralInRange(0, 15) == 0);
    const bool refuseMemory = input.ConsumeIntegralInRange(0, 15) == 0;
    const bool flushEnd = input.ConsumeBool();
    host.SetAllocatorAnswer([this, refuseMemory, flushEnd](int64_t size, int32_t, int32_t label) {
        return Lend(size, label, refuseMemory, flushEnd);
    });
    const auto answer = [&input]() -> std::optional<bool> {
        const int choice = input.ConsumeIntegralInRange(0, 3);
        return choice < 2 ? std::optional<bool>(choice == 1) : std::nullopt;
    };
    host.SetIsDefaultValueAnswer(answer());
    host.SetIsTempMemoryAnswer(answer());
    callerMxcsr_ = FuzzedCallerState(input);
}

void Scenario::CallFromDefaultState() { callerMxcsr_ = PIXCOMP_MXCSR_DEFAULT_STATE; }

Scenario::~Scenario() {
    // What a failure left by design goes back to the host's books before its memory is unmapped.
    auto free = Host::Instance().ServiceFunction<Service::FreeTracked>();
    for (const auto& [block, loan] : lent_) free(const_cast<void*>(block), loan.label);
    lent_.clear();
    current = nullptr;
    Host::Instance().Reset();
}

bool Scenario::Decide(Service check, const AtomicSafetyHandle& handle) {
    ++checks_;
    bool allow = true;
    switch (policy_) {
        case 4:
            break;
        case 5:
            allow = checks_ <= refuseAfter_;
            break;
        case 6:
            allow = check != refused_;
            break;
        case 7:
            allow = false;
            break;
        default:  // as the host decides: only while the array has not been released
            allow = handle.versionWord != nullptr &&
                    ((static_cast<uint32_t>(handle.version) ^ *handle.versionWord) & ~7u) == 0;
            break;
    }
    refusals_ += allow ? 0 : 1;
    return allow;
}

void* Scenario::Lend(int64_t size, int32_t label, bool refuse, bool flushEnd) {
    if (refuse || size < 0 || size > kLargestLoan) return nullptr;
    auto memory = std::make_unique<GuardedBlock>(static_cast<size_t>(size), flushEnd);
    void* block = memory->Data();
    lent_[block] = Loan{std::move(memory), label};
    return block;
}

void Scenario::Returned(void* block) { lent_.erase(block); }

bool Scenario::Run(const std::function<void()>& call) {
    Host& host = Host::Instance();
    const size_t abortsBefore = host.AbortCount();
    refusals_ = 0;
    lastReport_.clear();
    // The call alone runs in the caller's state: the fuzzer's and the scenario's own code would
    // trap under unmasked exceptions.
    const host::FloatStateCall made = host::CallInFloatState(callerMxcsr_, call);
    const bool returned = !made.failure.has_value();
    if (made.failure) lastReport_ = made.failure->what();
    Require(KeepsCallersState(callerMxcsr_, made.found),
            "the call changed the caller's floating-point control bits or cleared its flags");
    const size_t reports = host.AbortCount() - abortsBefore + static_cast<size_t>(refusals_);
    Require(returned ? reports == 0 : reports == 1,
            returned ? "a call that returned made a failure report"
                     : "a failed call made more than one failure report");
    Require(host.Errors().empty(), "the host saw misuse (an unknown or mislabelled free)");
    Require(host.LiveBlocks() == baselineBlocks_ + lent_.size(),
            "the host's live blocks disagree with the blocks lent and not returned");
    return returned;
}

void Scenario::DisposeCanvas(NativeArray& canvas) {
    void* block = canvas.buffer;
    Host::Instance().Dispose(canvas);
    lent_.erase(block);
}

}  // namespace pixcomp::fuzz

// Loading the library before the first input lets libFuzzer see its coverage counters from the
// start.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    pixcomp::fuzz::EntryAddress(PIXCOMP_INITIALIZE_NAME);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    pixcomp::fuzz::FuzzOne(input);
    return 0;
}
