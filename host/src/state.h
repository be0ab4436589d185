// The host's process-wide state, shared by the C services and the Host facade.
#ifndef PIXCOMP_HOST_STATE_H
#define PIXCOMP_HOST_STATE_H

#include <pixcomp/host.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace pixcomp::host::detail {

// A version word counts releases in the bits above the access bits.
inline constexpr uint32_t kAccessBits = PIXCOMP_ACCESS_BITS;
inline constexpr uint32_t kVersionStep = kAccessBits + 1;

struct Block {
    int64_t size = 0;
    int32_t label = 0;
    bool owned = false;  // false for blocks an AllocatorAnswer lent: the host must not free them
};

// Every answer a test may replace. The callables sit behind shared_ptr so a service can take
// one under the lock and run it outside, where it may call back into the host.
struct Answers {
    std::shared_ptr<const CheckPolicy> checkPolicy;
    std::shared_ptr<const AllocatorAnswer> allocatorAnswer;
    std::optional<bool> isDefaultValue;
    std::optional<bool> isTempMemory;
    std::optional<AtomicSafetyHandle> createdHandle;
    std::optional<AtomicSafetyHandle> tempMemoryHandle;
    bool executingJob = false;
};

// All members are guarded by `mutex`; the *Locked helpers expect it held.
struct State {
    State();

    AtomicSafetyHandle IssueHandleLocked();
    AtomicSafetyHandle TempMemoryHandleLocked() const;
    void RecordLocked(ServiceCall call);
    void ErrorLocked(std::string error);
    void* AllocateLocked(int64_t size, int32_t alignment);
    void FreeLocked(void* block, int32_t label);
    void ReleaseLocked(const AtomicSafetyHandle& handle);

    mutable std::mutex mutex;
    // A deque never moves its elements on push_back, so every word keeps its address.
    std::deque<uint32_t> versionWords;
    uint32_t* tempWord = nullptr;
    int32_t tempSafetyId = 0;
    int32_t nextSafetyId = 1;
    std::unordered_map<void*, Block> blocks;
    Answers answers;
    std::map<std::string, void*, std::less<>> answerOverrides;
    std::vector<std::string> requests;
    std::vector<std::string> errors;
    bool recording = false;
    std::vector<ServiceCall> calls;
    size_t aborts = 0;
    size_t failedAllocations = 0;
};

// Never destroyed: version words and blocks must outlive any late call during process exit.
State& TheState();

// The word is the host's and may be read by the library or a policy at any time.
uint32_t LoadWord(const uint32_t* word);
void StoreWord(uint32_t* word, uint32_t value);

// The default check: the handle's release counter still matches its word's.
bool IsLive(const AtomicSafetyHandle& handle);

}  // namespace pixcomp::host::detail

#endif  // PIXCOMP_HOST_STATE_H
