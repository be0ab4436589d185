// The Host facade: what tests and tools see of the state the services share.
#include <stdexcept>
#include <utility>

#include "state.h"

namespace pixcomp::host {
namespace {

using detail::State;
using detail::TheState;

// Runs `read` on the state under its lock.
template <class Read>
auto Locked(Read read) {
    // TheState makes the state on first use, so a Host method may be the first to touch it. The
    // mutex is not recursive: `read` must not call Locked or a service.
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    // The plain auto return type makes this a copy, finished before the lock is let go, so a
    // returned list no longer depends on the state.
    return read(state);
}

// A callable that tests false becomes a null pointer, which the services take as the sign to use
// their default answer.
template <class T>
std::shared_ptr<const T> Shared(T callable) {
    return callable ? std::make_shared<const T>(std::move(callable)) : nullptr;
}

}  // namespace

Failure::Failure(std::string typeName, std::string message)
    : typeName(std::move(typeName)), message(std::move(message)) {
    // The parameters have the same names and were moved from above, so this-> is needed to read
    // the members.
    text_ = this->typeName + ": " + this->message;
}

const char* Failure::what() const noexcept { return text_.c_str(); }

Host& Host::Instance() {
    static Host host;
    return host;
}

std::vector<std::string> Host::Requests() const {
    return Locked([](State& state) { return state.requests; });
}

void Host::ClearRequests() {
    Locked([](State& state) { state.requests.clear(); });
}

// An override with a null address still counts: Resolve then answers null instead of the default.
// The library asks for addresses during its set-up only, so an override takes effect at the next
// Initialize.
void Host::OverrideAnswer(const std::string& name, void* address) {
    Locked([&](State& state) { state.answerOverrides.insert_or_assign(name, address); });
}

void Host::ClearAnswerOverrides() {
    Locked([](State& state) { state.answerOverrides.clear(); });
}

void Host::SetCheckPolicy(CheckPolicy policy) {
    auto shared = Shared(std::move(policy));
    Locked([&](State& state) { state.answers.checkPolicy = std::move(shared); });
}

void Host::SetAllocatorAnswer(AllocatorAnswer answer) {
    auto shared = Shared(std::move(answer));
    Locked([&](State& state) { state.answers.allocatorAnswer = std::move(shared); });
}

void Host::SetIsDefaultValueAnswer(std::optional<bool> answer) {
    Locked([&](State& state) { state.answers.isDefaultValue = answer; });
}

void Host::SetIsTempMemoryAnswer(std::optional<bool> answer) {
    Locked([&](State& state) { state.answers.isTempMemory = answer; });
}

void Host::SetCreatedHandle(std::optional<AtomicSafetyHandle> handle) {
    Locked([&](State& state) { state.answers.createdHandle = handle; });
}

void Host::SetTempMemoryHandle(std::optional<AtomicSafetyHandle> handle) {
    Locked([&](State& state) { state.answers.tempMemoryHandle = handle; });
}

void Host::SetExecutingJob(bool executing) {
    Locked([&](State& state) { state.answers.executingJob = executing; });
}

void Host::StartRecording() {
    Locked([](State& state) {
        state.calls.clear();
        state.recording = true;
    });
}

std::vector<ServiceCall> Host::StopRecording() {
    return Locked([](State& state) {
        state.recording = false;
        // The list is handed over and an empty one left, so a second stop without a start returns
        // nothing.
        return std::exchange(state.calls, {});
    });
}

AtomicSafetyHandle Host::NewHandle() {
    return Locked([](State& state) { return state.IssueHandleLocked(); });
}

AtomicSafetyHandle Host::TempMemoryHandle() const {
    return Locked([](State& state) { return state.TempMemoryHandleLocked(); });
}

uint32_t* Host::VersionWord(const AtomicSafetyHandle& handle) const { return handle.versionWord; }

// Writes the whole word, access bits included. For a handle of version 8, storing 9 keeps it live
// but sends library reads to the check service, while storing 16 ends it.
void Host::SetVersionWord(const AtomicSafetyHandle& handle, uint32_t value) {
    if (handle.versionWord == nullptr) throw std::invalid_argument("handle has no version word");
    Locked([&](State&) { detail::StoreWord(handle.versionWord, value); });
}

size_t Host::LiveBlocks() const {
    return Locked([](State& state) { return state.blocks.size(); });
}

size_t Host::LiveBlocks(int32_t label) const {
    return Locked([&](State& state) {
        size_t count = 0;
        for (const auto& [block, info] : state.blocks) count += info.label == label;
        return count;
    });
}

int64_t Host::LiveBytes() const {
    return Locked([](State& state) {
        int64_t bytes = 0;
        // The requested size is summed, so a block of size 0 counts in LiveBlocks but adds no
        // bytes; lent blocks count too.
        for (const auto& [block, info] : state.blocks) bytes += info.size;
        return bytes;
    });
}

std::vector<std::string> Host::Errors() const {
    return Locked([](State& state) { return state.errors; });
}

size_t Host::AbortCount() const {
    return Locked([](State& state) { return state.aborts; });
}

size_t Host::FailedAllocations() const {
    return Locked([](State& state) { return state.failedAllocations; });
}

void Host::Dispose(::NativeArray& array) {
    Locked([&](State& state) {
        state.ReleaseLocked(array.safety);
        // Labels 2 to 63 name host memory; a view with label 1 keeps its memory and just has its
        // handle released.
        if (array.buffer != nullptr && array.allocator >= PIXCOMP_ALLOCATOR_FIRST_HOST &&
            array.allocator <= PIXCOMP_ALLOCATOR_LAST_HOST) {
            state.FreeLocked(array.buffer, array.allocator);
        }
    });
    // With no buffer and label 0, another Dispose frees nothing.
    array.buffer = nullptr;
    array.allocator = PIXCOMP_ALLOCATOR_NONE;
}

// Live blocks, version words and the safety id counter are kept, so arrays made before a reset can
// still be checked and freed.
void Host::Reset() {
    Locked([](State& state) {
        state.answers = {};
        state.answerOverrides.clear();
        state.requests.clear();
        state.errors.clear();
        state.recording = false;
        state.calls.clear();
        state.aborts = 0;
        state.failedAllocations = 0;
    });
}

}  // namespace pixcomp::host
