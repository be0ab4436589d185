// The 13 services with the C signatures the library calls, and the resolver that hands them out.
#include <xmmintrin.h>

#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>

#include "answers.h"
#include "state.h"

namespace pixcomp::host {
namespace {

using detail::State;
using detail::TheState;

// Made first thing in every service, so that the state it notes is the one the call came in.
ServiceCall Call(Service service) {
    ServiceCall call;
    call.service = service;
    // The library gives the caller's control bits back before a service call, so this value lets a
    // test compare them.
    call.mxcsr = _mm_getcsr();
    return call;
}

// The record of a call whose one argument is a handle, as it was when the call began.
ServiceCall HandleCall(Service service, const AtomicSafetyHandle* handle) {
    ServiceCall call = Call(service);
    call.handleAddress = handle;
    // Copied by value: the pointer usually names a stack copy that is gone after the call, and the
    // fill services overwrite it. `handle` must not be null.
    call.handle = *handle;
    return call;
}

// A refused check is the host's own failure, so it is thrown here rather than reported
// through dravo_abort.
void Check(Service check, AtomicSafetyHandle* handleCopy) {
    ServiceCall call = HandleCall(check, handleCopy);
    State& state = TheState();
    std::shared_ptr<const CheckPolicy> policy;
    {
        std::lock_guard lock(state.mutex);
        state.RecordLocked(std::move(call));
        // The shared copy keeps this policy alive if SetCheckPolicy replaces it while it runs
        // below.
        policy = state.answers.checkPolicy;
    }
    // A policy decides alone when one is set, so it can let an ended handle pass or refuse a live
    // one; without it the release counter decides.
    if (policy ? (*policy)(check, *handleCopy) : detail::IsLive(*handleCopy)) return;
    throw detail::Refusal(check, detail::IsLive(*handleCopy));
}

// Service names below are the services' own, so the resolver table can be generated.
namespace services {

void dravo_abort(const char* exceptionTypeName, const char* message) {
    ServiceCall call = Call(Service::dravo_abort);
    // Both strings live only in the library's frames, so they are copied before the throw unwinds
    // them; null becomes empty.
    Failure failure(exceptionTypeName ? exceptionTypeName : "", message ? message : "");
    State& state = TheState();
    {
        std::lock_guard lock(state.mutex);
        ++state.aborts;
        call.typeName = failure.typeName;
        call.message = failure.message;
        state.RecordLocked(std::move(call));
    }
    // Thrown after the lock's scope has closed. Returning instead would make the library trap.
    throw failure;
}

uint8_t IsDefaultValue(AtomicSafetyHandle* handle) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.RecordLocked(HandleCall(Service::IsDefaultValue, handle));
    return state.answers.isDefaultValue.value_or(detail::IsAllZero(*handle));
}

void CheckReadAndThrowNoEarlyOut_Injected(AtomicSafetyHandle* handleCopy) {
    Check(Service::CheckReadAndThrowNoEarlyOut_Injected, handleCopy);
}

void CheckWriteAndThrowNoEarlyOut_Injected(AtomicSafetyHandle* handleCopy) {
    Check(Service::CheckWriteAndThrowNoEarlyOut_Injected, handleCopy);
}

void CheckDeallocateAndThrow_Injected(AtomicSafetyHandle* handleCopy) {
    Check(Service::CheckDeallocateAndThrow_Injected, handleCopy);
}

uint8_t IsTempMemoryHandle_Injected(AtomicSafetyHandle* handleCopy) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.RecordLocked(HandleCall(Service::IsTempMemoryHandle_Injected, handleCopy));
    // The address of the word decides, not the version, so a temp memory handle is still
    // recognised after a release has moved the word on.
    return state.answers.isTempMemory.value_or(handleCopy->versionWord == state.tempWord);
}

void GetTempMemoryHandle_Injected(AtomicSafetyHandle* zeroedHandle) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.RecordLocked(HandleCall(Service::GetTempMemoryHandle_Injected, zeroedHandle));
    *zeroedHandle = state.answers.tempMemoryHandle.value_or(state.TempMemoryHandleLocked());
}

void Release_Injected(AtomicSafetyHandle* handleCopy) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.RecordLocked(HandleCall(Service::Release_Injected, handleCopy));
    // The copy still points to the shared word, so moving that word ends the library's own handle
    // as well.
    state.ReleaseLocked(*handleCopy);
}

void Create_Injected(AtomicSafetyHandle* zeroedHandle) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // The record comes first, since the handle is overwritten next. A new word is issued only when
    // no answer is set; with one, each array gets that same handle.
    state.RecordLocked(HandleCall(Service::Create_Injected, zeroedHandle));
    *zeroedHandle =
        state.answers.createdHandle ? *state.answers.createdHandle : state.IssueHandleLocked();
}

void SetNestedContainer_Injected(AtomicSafetyHandle* handle, uint8_t) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.RecordLocked(HandleCall(Service::SetNestedContainer_Injected, handle));
}

void* MallocTracked(int64_t size, int32_t alignment, int32_t allocator, int32_t callstacksToSkip) {
    ServiceCall call = Call(Service::MallocTracked);
    State& state = TheState();
    std::shared_ptr<const AllocatorAnswer> answer;
    {
        std::lock_guard lock(state.mutex);
        answer = state.answers.allocatorAnswer;
    }
    // The answer runs between two locked sections so that it may use the Host facade; a null from
    // it is final and is not followed by a host allocation.
    void* lent = answer ? (*answer)(size, alignment, allocator) : nullptr;

    std::lock_guard lock(state.mutex);
    void* block = answer ? lent : state.AllocateLocked(size, alignment);
    if (block != nullptr) {
        // An answer may lend an address that is still listed; the newer size and label then
        // replace the old ones. Blocks from an answer are marked as not owned, so FreeLocked
        // unlists them without calling free.
        state.blocks.insert_or_assign(block, detail::Block{size, allocator, !answer});
    } else {
        ++state.failedAllocations;
    }
    call.size = size;
    call.alignment = alignment;
    call.allocator = allocator;
    call.callstacks = callstacksToSkip;
    call.block = block;
    state.RecordLocked(std::move(call));
    return block;
}

void FreeTracked(void* memory, int32_t allocator) {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    ServiceCall call = Call(Service::FreeTracked);
    call.allocator = allocator;
    call.block = memory;
    state.RecordLocked(std::move(call));
    state.FreeLocked(memory, allocator);
}

uint8_t get_IsExecutingJob() {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    state.RecordLocked(Call(Service::get_IsExecutingJob));
    return state.answers.executingJob;
}

}  // namespace services

// The cast to void* in the table below would accept any signature, so a mismatch has to be stopped
// here at build time.
#define PIXCOMP_HOST_CHECK_SIGNATURE(token, name, type)             \
    static_assert(std::is_same_v<decltype(&services::token), type>, \
                  #token " must have the signature the library calls");
PIXCOMP_SERVICES(PIXCOMP_HOST_CHECK_SIGNATURE)
#undef PIXCOMP_HOST_CHECK_SIGNATURE

struct ServiceEntry {
    const char* name;
    void* address;
};

// Rows follow PIXCOMP_SERVICES, and ServiceName and ServiceAddress index by the value of Service,
// so its enumerators must keep that order; the assertion below checks the number of rows only.
const ServiceEntry kServices[] = {
#define PIXCOMP_HOST_SERVICE_ENTRY(token, name, type) \
    {name, reinterpret_cast<void*>(&services::token)},
    PIXCOMP_SERVICES(PIXCOMP_HOST_SERVICE_ENTRY)
#undef PIXCOMP_HOST_SERVICE_ENTRY
};
static_assert(std::size(kServices) == kServiceCount);

void* DefaultAnswer(std::string_view name) {
    for (const ServiceEntry& entry : kServices) {
        if (name == entry.name) return entry.address;
    }
    return nullptr;
}

void* Resolve(const char* serviceName) {
    std::string name = serviceName ? serviceName : "";
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // Logged before the lookup, so unknown and repeated names appear too. A null name is logged as
    // empty.
    state.requests.push_back(name);
    auto overridden = state.answerOverrides.find(name);
    return overridden != state.answerOverrides.end() ? overridden->second : DefaultAnswer(name);
}

}  // namespace

const char* ServiceName(Service service) { return kServices[static_cast<int>(service)].name; }

PixcompResolver Host::Resolver() const { return &Resolve; }

void* Host::ServiceAddress(Service service) const {
    return kServices[static_cast<int>(service)].address;
}

}  // namespace pixcomp::host
