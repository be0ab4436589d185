// The native array view as it crosses the boundary: a block of elements, the range of indices
// that element access accepts, the host's safety handle and the label of the allocator that owns
// the memory. Views arrive from the host by reference and are read from the caller's record at
// every access; the library creates views of its own only for pixels.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "collections/AtomicSafetyHandle.h"
#include "diagnostics/Failure.h"
#include "pixcomp/abi.h"

namespace pixcomp {

// Allocator labels as Dispose treats them: 0 is no allocator at all, 1 and below mark memory the
// view does not own, 2 to 63 are the host's allocators and 64 on are custom ones.
inline constexpr int32_t kNoAllocatorLabel = PIXCOMP_ALLOCATOR_NONE;
inline constexpr int32_t kNotOwnedLabel = PIXCOMP_ALLOCATOR_NOT_OWNED;
inline constexpr int32_t kLibraryLabel = PIXCOMP_ALLOCATOR_LABEL;
inline constexpr int32_t kFirstCustomLabel = PIXCOMP_ALLOCATOR_FIRST_CUSTOM;

enum class NativeArrayOptions { UninitializedMemory, ClearMemory };

template <class T>
struct NativeArray {
    T* buffer;
    int32_t length;
    int32_t minIndex;
    int32_t maxIndex;
    int32_t reserved0;
    AtomicSafetyHandle safety;
    int32_t allocator;
    int32_t reserved1;

    // A view of its own under the library's label, memory and handle from the host. Only pixel
    // arrays are created.
    static NativeArray Create(int32_t length, NativeArrayOptions options);

    int32_t Length() const { return length; }

    // The bounds test alone. A run of indices lies in range when both its ends do, which lets a
    // caller walking a run test it once and fall back to per-element access otherwise.
    bool IndexInRange(int32_t index) const { return index >= minIndex && index <= maxIndex; }

    void CheckElementReadAccess(int32_t index) const {
        if (!IndexInRange(index)) [[unlikely]] {
            FailOutOfRangeError(index);
        }
        access::CheckReadAndThrow(safety);
    }

    void CheckElementWriteAccess(int32_t index) const {
        if (!IndexInRange(index)) [[unlikely]] {
            FailOutOfRangeError(index);
        }
        access::CheckWriteAndThrow(safety);
    }

    T get_Item(int32_t index) const {
        CheckElementReadAccess(index);
        return buffer[index];
    }

    void set_Item(int32_t index, const T& value) {
        CheckElementWriteAccess(index);
        buffer[index] = value;
    }

    // The caller then reads and writes through the address with no further test.
    T* GetUnsafePtr() const {
        access::CheckWriteAndThrow(safety);
        return buffer;
    }

    [[noreturn]] void FailOutOfRangeError(int32_t index) const {
        diagnostics::RaiseIndexOutOfRange(index, length, minIndex, maxIndex);
    }

    // Detaches the memory and, where the label says the host owns it, releases the handle and
    // frees the memory through the host.
    void Dispose();

    // The record in the boundary's own type, as MergeOutput holds it.
    ::NativeArray ToRecord() const { return std::bit_cast<::NativeArray>(*this); }
};

template <class T>
constexpr bool kHasBoundaryLayout =
    sizeof(NativeArray<T>) == sizeof(::NativeArray) &&
    alignof(NativeArray<T>) == alignof(::NativeArray) &&
    offsetof(NativeArray<T>, length) == offsetof(::NativeArray, length) &&
    offsetof(NativeArray<T>, minIndex) == offsetof(::NativeArray, minIndex) &&
    offsetof(NativeArray<T>, maxIndex) == offsetof(::NativeArray, maxIndex) &&
    offsetof(NativeArray<T>, reserved0) == offsetof(::NativeArray, reserved0) &&
    offsetof(NativeArray<T>, safety) == offsetof(::NativeArray, safety) &&
    offsetof(NativeArray<T>, allocator) == offsetof(::NativeArray, allocator) &&
    offsetof(NativeArray<T>, reserved1) == offsetof(::NativeArray, reserved1);

static_assert(kHasBoundaryLayout<Color32> && kHasBoundaryLayout<RectInt> &&
              kHasBoundaryLayout<intptr_t> && kHasBoundaryLayout<BlendModes>);

}  // namespace pixcomp
