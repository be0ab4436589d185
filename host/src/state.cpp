/*
 * Keeps the books behind the services: version words that tell which handles are live, and a table
 * of blocks with their size, label and owner. Issuing a handle pairs a word with its version, and
 * releasing moves the word on, which ends the copies of that handle. A refused or mismatched
 * request is noted in `errors` rather than thrown, for a test to read later.
 */
#include "state.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>

namespace pixcomp::host::detail {
namespace {

constexpr uint32_t kInitialVersion = kVersionStep;
// posix_memalign wants at least pointer alignment; the library asks for 4.
constexpr int32_t kMinimumAlignment = alignof(std::max_align_t);

std::string Describe(const void* block) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", block);
    return text;
}

}  // namespace

// The temp memory word takes safety id 1, so the next handle issued has 2. No lock is needed while
// the object is being built.
State::State() {
    AtomicSafetyHandle temp = IssueHandleLocked();
    tempWord = temp.versionWord;
    tempSafetyId = temp.safetyId;
}

State& TheState() {
    static State* state = new State();
    return *state;
}

uint32_t LoadWord(const uint32_t* word) {
    return std::atomic_ref<const uint32_t>(*word).load(std::memory_order_relaxed);
}

void StoreWord(uint32_t* word, uint32_t value) {
    std::atomic_ref<uint32_t>(*word).store(value, std::memory_order_relaxed);
}

// The low three bits are ignored: version 8 is live on a word of 8 or 15 and ended on 16.
bool IsLive(const AtomicSafetyHandle& handle) {
    return handle.versionWord != nullptr &&
           (static_cast<uint32_t>(handle.version) & ~kAccessBits) ==
               (LoadWord(handle.versionWord) & ~kAccessBits);
}

AtomicSafetyHandle State::IssueHandleLocked() {
    uint32_t& word = versionWords.emplace_back(kInitialVersion);
    return {&word, static_cast<int32_t>(kInitialVersion), nextSafetyId++};
}

// The version is read from the word each time, so a handle fetched after a release is live again.
AtomicSafetyHandle State::TempMemoryHandleLocked() const {
    return {tempWord, static_cast<int32_t>(LoadWord(tempWord)), tempSafetyId};
}

void State::RecordLocked(ServiceCall call) {
    if (recording) calls.push_back(std::move(call));
}

void State::ErrorLocked(std::string error) { errors.push_back(std::move(error)); }

void* State::AllocateLocked(int64_t size, int32_t alignment) {
    if (size < 0 || alignment <= 0 || !std::has_single_bit(static_cast<uint32_t>(alignment))) {
        ErrorLocked("MallocTracked: refused size " + std::to_string(size) + " with alignment " +
                    std::to_string(alignment));
        return nullptr;
    }
    // Size 0 still gets a block of its own, so every live block has a unique address.
    void* block = nullptr;
    // The larger of two powers of two is one as well, as posix_memalign demands.
    if (posix_memalign(&block, std::max(alignment, kMinimumAlignment),
                       static_cast<size_t>(std::max<int64_t>(size, 1))) != 0) {
        ErrorLocked("MallocTracked: out of memory for " + std::to_string(size) + " bytes");
        return nullptr;
    }
    return block;
}

void State::FreeLocked(void* block, int32_t label) {
    auto found = blocks.find(block);
    if (found == blocks.end()) {
        ErrorLocked("FreeTracked: unknown block " + Describe(block) + " under label " +
                    std::to_string(label));
        return;
    }
    // A wrong label is noted, yet the block is still unlisted below, and freed if owned.
    if (found->second.label != label) {
        ErrorLocked("FreeTracked: block " + Describe(block) + " allocated under label " +
                    std::to_string(found->second.label) + " freed under label " +
                    std::to_string(label));
    }
    if (found->second.owned) std::free(block);
    blocks.erase(found);
}

void State::ReleaseLocked(const AtomicSafetyHandle& handle) {
    if (handle.versionWord == nullptr) {
        ErrorLocked("Release_Injected: handle without a version word");
        return;
    }
    // Adds 8, leaving the access bits as they were: 9 becomes 17.
    StoreWord(handle.versionWord, LoadWord(handle.versionWord) + kVersionStep);
}

}  // namespace pixcomp::host::detail
