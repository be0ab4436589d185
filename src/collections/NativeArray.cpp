#include "collections/NativeArray.h"

#include "services/HostServices.h"

namespace pixcomp {

using diagnostics::Raise;
using services::CallHost;
using services::Service;

namespace {

// Every element type the library creates is a 4-byte pixel, and the host is asked for 4-byte
// alignment.
constexpr int32_t kCreatedAlignment = 4;
static_assert(sizeof(Color32) == kCreatedAlignment);

// The fourth argument of MallocTracked: no call stacks to skip.
constexpr int32_t kNoCallstacks = 0;

// Memory and handle from the host, in the host's order: block, handle, then the job question.
template <class T>
NativeArray<T> Allocate(int32_t length) {
    if (length < 0) Raise(diagnostics::kNegativeLength);
    const int64_t size = int64_t{length} * int64_t{sizeof(T)};
    void* memory =
        CallHost<Service::MallocTracked>(size, kCreatedAlignment, kLibraryLabel, kNoCallstacks);
    NativeArray<T> array{};
    array.buffer = static_cast<T*>(memory);
    array.length = length;
    array.minIndex = 0;
    array.maxIndex = length - 1;
    array.allocator = kLibraryLabel;
    AtomicSafetyHandle handle{};
    CallHost<Service::Create_Injected>(&handle);
    array.safety = handle;
    if (CallHost<Service::get_IsExecutingJob>() != 0) Raise(diagnostics::kCreatedInJob);
    return array;
}

// Whether the handle was already released: the default handle never counts as released.
void CheckNotDisposed(AtomicSafetyHandle& safety) {
    if (CallHost<Service::IsDefaultValue>(&safety) != 0) return;
    if (!access::TestPasses(safety, access::kExistsMask)) Raise(diagnostics::kAlreadyDisposed);
}

// Hands the handle back to the host. A temp memory handle is first exchanged for the host's
// current temp handle, keeping this handle's safety id.
void ReleaseHandle(AtomicSafetyHandle& safety) {
    AtomicSafetyHandle copy = safety;
    CallHost<Service::CheckDeallocateAndThrow_Injected>(&copy);
    copy = safety;
    if ((CallHost<Service::IsTempMemoryHandle_Injected>(&copy) & 1) != 0) {
        AtomicSafetyHandle temp{};
        CallHost<Service::GetTempMemoryHandle_Injected>(&temp);
        safety.versionWord = temp.versionWord;
        safety.version = temp.version;
    }
    copy = safety;
    CallHost<Service::Release_Injected>(&copy);
}

}  // namespace

template <class T>
NativeArray<T> NativeArray<T>::Create(int32_t length, NativeArrayOptions options) {
    NativeArray array = Allocate<T>(length);
    if (options == NativeArrayOptions::ClearMemory && length != 0) {
        if (array.buffer == nullptr) Raise(diagnostics::kNullDestination);
        __builtin_memset(array.buffer, 0, static_cast<size_t>(length) * sizeof(T));
    }
    return array;
}

template <class T>
void NativeArray<T>::Dispose() {
    if (allocator != kNotOwnedLabel) CheckNotDisposed(safety);
    if (buffer == nullptr) return;
    if (allocator == kNoAllocatorLabel) Raise(diagnostics::kNoValidAllocator);
    if (allocator >= kFirstCustomLabel) Raise(diagnostics::kCustomAllocator);
    if (allocator <= kNotOwnedLabel) {
        buffer = nullptr;
        return;
    }
    ReleaseHandle(safety);
    CallHost<Service::FreeTracked>(static_cast<void*>(buffer), allocator);
    allocator = kNoAllocatorLabel;
    buffer = nullptr;
}

template struct NativeArray<Color32>;

}  // namespace pixcomp
