// The production host's 13 services and its handles (pixcomp/host/production.h).
#include <pixcomp/host/production.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <iterator>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "answers.h"
#include "state.h"

namespace pixcomp::host::production {

using detail::kVersionStep;
using detail::LoadWord;
using detail::StoreWord;

namespace {

// The word of every borrowed view: its access bits clear and never moved, so the handles on it
// pass every test.
uint32_t borrowedWord = kVersionStep;

// The words of the arrays the library creates. A word is free once the handle issued on it has
// ended; issuing it again hands out its current value, which no ended handle carries.
class Words {
  public:
    AtomicSafetyHandle Issue() {
        std::lock_guard lock(mutex_);
        uint32_t* word = nullptr;
        if (free_.empty()) {
            word = &words_.emplace_back(kVersionStep);
        } else {
            word = free_.back();
            free_.pop_back();
        }
        return {word, static_cast<int32_t>(LoadWord(word)), ++lastSafetyId_};
    }

    // Ends `handle` when it is the live handle of one of these words; any other (a stale copy,
    // a borrowed view's) is left alone, so a word is never freed twice.
    void End(const AtomicSafetyHandle& handle) {
        if (handle.versionWord == nullptr || handle.versionWord == &borrowedWord) return;
        std::lock_guard lock(mutex_);
        if (!detail::IsLive(handle)) return;
        StoreWord(handle.versionWord, LoadWord(handle.versionWord) + kVersionStep);
        free_.push_back(handle.versionWord);
    }

  private:
    std::mutex mutex_;
    std::deque<uint32_t> words_;  // never moves an element, so every word keeps its address
    std::vector<uint32_t*> free_;
    int32_t lastSafetyId_ = 0;
};

// Never destroyed: a word must outlive any late call during process exit.
Words& TheWords() {
    static Words* words = new Words();
    return *words;
}

thread_local LentBlocks* currentLent = nullptr;

void* Allocate(int64_t size, int32_t alignment) {
    if (size < 0 || alignment <= 0 || (alignment & (alignment - 1)) != 0) return nullptr;
    const size_t bytes = static_cast<size_t>(std::max<int64_t>(size, 1));
    if (static_cast<size_t>(alignment) <= alignof(std::max_align_t)) return std::malloc(bytes);
    const size_t rounded = (bytes + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(static_cast<size_t>(alignment), rounded);
}

}  // namespace

// Service names below are the services' own, so the resolver table can be generated.
struct Services {
    static void dravo_abort(const char* exceptionTypeName, const char* message) {
        throw Failure(exceptionTypeName ? exceptionTypeName : "", message ? message : "");
    }

    static uint8_t IsDefaultValue(AtomicSafetyHandle* handle) { return detail::IsAllZero(*handle); }

    static void Check(Service check, const AtomicSafetyHandle* handleCopy) {
        if (!detail::IsLive(*handleCopy)) throw detail::Refusal(check, false);
    }

    static void CheckReadAndThrowNoEarlyOut_Injected(AtomicSafetyHandle* handleCopy) {
        Check(Service::CheckReadAndThrowNoEarlyOut_Injected, handleCopy);
    }

    static void CheckWriteAndThrowNoEarlyOut_Injected(AtomicSafetyHandle* handleCopy) {
        Check(Service::CheckWriteAndThrowNoEarlyOut_Injected, handleCopy);
    }

    static void CheckDeallocateAndThrow_Injected(AtomicSafetyHandle* handleCopy) {
        Check(Service::CheckDeallocateAndThrow_Injected, handleCopy);
    }

    // This host issues no temp memory handles.
    static uint8_t IsTempMemoryHandle_Injected(AtomicSafetyHandle*) { return 0; }
    static void GetTempMemoryHandle_Injected(AtomicSafetyHandle* zeroedHandle) {
        *zeroedHandle = Borrow(nullptr, 0).safety;
    }

    static void Release_Injected(AtomicSafetyHandle* handleCopy) { TheWords().End(*handleCopy); }

    static void Create_Injected(AtomicSafetyHandle* zeroedHandle) {
        *zeroedHandle = TheWords().Issue();
    }

    static void SetNestedContainer_Injected(AtomicSafetyHandle*, uint8_t) {}

    static void* MallocTracked(int64_t size, int32_t alignment, int32_t, int32_t) {
        void* block = Allocate(size, alignment);
        if (block != nullptr && currentLent != nullptr) currentLent->blocks_.push_back(block);
        return block;
    }

    static void FreeTracked(void* memory, int32_t) {
        if (currentLent != nullptr) std::erase(currentLent->blocks_, memory);
        std::free(memory);
    }

    static uint8_t get_IsExecutingJob() { return 0; }
};

namespace {

#define PIXCOMP_PRODUCTION_CHECK_SIGNATURE(token, name, type)       \
    static_assert(std::is_same_v<decltype(&Services::token), type>, \
                  #token " must have the signature the library calls");
PIXCOMP_SERVICES(PIXCOMP_PRODUCTION_CHECK_SIGNATURE)
#undef PIXCOMP_PRODUCTION_CHECK_SIGNATURE

struct ServiceEntry {
    std::string_view name;
    void* address;
};

const ServiceEntry kServices[] = {
#define PIXCOMP_PRODUCTION_SERVICE_ENTRY(token, name, type) \
    {name, reinterpret_cast<void*>(&Services::token)},
    PIXCOMP_SERVICES(PIXCOMP_PRODUCTION_SERVICE_ENTRY)
#undef PIXCOMP_PRODUCTION_SERVICE_ENTRY
};
static_assert(std::size(kServices) == kServiceCount);

void* Resolve(const char* serviceName) {
    const std::string_view name = serviceName ? serviceName : "";
    for (const ServiceEntry& entry : kServices) {
        if (entry.name == name) return entry.address;
    }
    return nullptr;
}

}  // namespace

PixcompResolver Resolver() { return &Resolve; }

NativeArray Borrow(void* data, int32_t length) {
    NativeArray array{};
    array.buffer = data;
    array.length = length;
    array.maxIndex = static_cast<int32_t>(static_cast<uint32_t>(length) - 1u);
    array.safety = {&borrowedWord, static_cast<int32_t>(kVersionStep), 0};
    array.allocator = PIXCOMP_ALLOCATOR_NOT_OWNED;
    return array;
}

void Dispose(NativeArray& array) {
    TheWords().End(array.safety);
    if (array.allocator >= PIXCOMP_ALLOCATOR_FIRST_HOST &&
        array.allocator <= PIXCOMP_ALLOCATOR_LAST_HOST) {
        std::free(array.buffer);
    }
    array.buffer = nullptr;
    array.allocator = PIXCOMP_ALLOCATOR_NONE;
}

LentBlocks::LentBlocks() : outer_(currentLent) { currentLent = this; }

LentBlocks::~LentBlocks() {
    currentLent = outer_;
    for (void* block : blocks_) std::free(block);
}

void LentBlocks::Keep(const void* block) { std::erase(blocks_, block); }

}  // namespace pixcomp::host::production
