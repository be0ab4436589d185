// Failure reports: one call of the host's abort service with an exception type name and a
// message. The abort service never returns; should a host's do so anyway, the library traps
// rather than run on past a failure.
#pragma once

#include <cstdint>

namespace pixcomp::diagnostics {

inline constexpr const char kIndexOutOfRangeException[] = "System.IndexOutOfRangeException";
inline constexpr const char kArgumentOutOfRangeException[] = "System.ArgumentOutOfRangeException";
inline constexpr const char kArgumentNullException[] = "System.ArgumentNullException";
inline constexpr const char kInvalidOperationException[] = "System.InvalidOperationException";
inline constexpr const char kObjectDisposedException[] = "System.ObjectDisposedException";

// A report whose message carries no number.
struct ConstantReport {
    const char* exceptionTypeName;
    const char* message;
};

inline constexpr ConstantReport kNegativeLength{kArgumentOutOfRangeException,
                                                "lengthLength must be >= 0"};
inline constexpr ConstantReport kCreatedInJob{kInvalidOperationException,
                                              "Jobs can only create Temp memory"};
inline constexpr ConstantReport kNullDestination{kArgumentNullException, "destination"};
inline constexpr ConstantReport kNullSource{kArgumentNullException, "source"};
// A merge layer with pixels but a null address.
inline constexpr ConstantReport kNullTextures{kArgumentNullException, "textures"};
inline constexpr ConstantReport kAlreadyDisposed{
    kObjectDisposedException, "The NativeArray has been disposed, it is not allowed to access it"};
inline constexpr ConstantReport kNoValidAllocator{
    kInvalidOperationException,
    "The NativeArray can not be Disposed because it was not allocated with a valid allocator."};
inline constexpr ConstantReport kCustomAllocator{
    kInvalidOperationException,
    "The NativeArray can not be Disposed because it was allocated with a custom allocator, use "
    "CollectionHelper.Dispose in com.kevra.collections package."};
// A flip whose size disagrees with its pixel count would read or write outside the image or the
// temporary; it is refused before the host is asked for anything.
inline constexpr ConstantReport kNegativeImageSize{kArgumentOutOfRangeException,
                                                   "size.x and size.y must be >= 0"};
inline constexpr ConstantReport kLengthNotImageSize{kArgumentOutOfRangeException,
                                                    "length must be size.x * size.y"};

[[noreturn, gnu::cold, gnu::noinline]] void Raise(const char* exceptionTypeName,
                                                  const char* message);
[[noreturn, gnu::cold, gnu::noinline]] void Raise(const ConstantReport& report);

// The report of an element access outside minIndex..maxIndex: the restricted form when the index
// lies below the length of a view narrower than its length, the plain form otherwise.
[[noreturn, gnu::cold, gnu::noinline]] void RaiseIndexOutOfRange(int32_t index, int32_t length,
                                                                 int32_t minIndex,
                                                                 int32_t maxIndex);

}  // namespace pixcomp::diagnostics
