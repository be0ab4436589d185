/*
 * Ends a failed operation by handing an exception type name and a message to the host's abort
 * service. Reports with variable parts are built in a stack buffer whose size is computed at
 * compile time, then take the same way out through Raise. Their text therefore lasts only as long
 * as the abort call.
 */
#include "diagnostics/Failure.h"

#include "diagnostics/DravoString.h"
#include "services/HostServices.h"

namespace pixcomp::diagnostics {

void Raise(const char* exceptionTypeName, const char* message) {
    // The pointer is tested here directly, so a report about an unbound service still ends when
    // the abort service is itself unbound.
    if (const PixcompAbortFn abort = services::dravo_abort_Ptr) {
        services::CallInCallerEnvironment(abort, exceptionTypeName, message);
    }
    // Reached when no abort service is bound or its call comes back. Callers rely on Raise not
    // returning: DravoString::Format goes on to use the pointers it has just tested.
    __builtin_trap();
}

void Raise(const ConstantReport& report) { Raise(report.exceptionTypeName, report.message); }

namespace {

constexpr TextPiece kIndex("Index ");
constexpr TextPiece kOutOfRange(" is out of range of '");
constexpr TextPiece kLength("' Length.");

constexpr TextPiece kOutOfRestricted(" is out of restricted IJobParallelFor range [");
constexpr TextPiece kRangeDots("...");
constexpr TextPiece kInReadWriteBuffer("] in ReadWriteBuffer.\n");
constexpr TextPiece kRestrictionExplained(
    "ReadWriteBuffers are restricted to only read & write the element at the job index. You can "
    "use double buffering strategies to avoid race conditions due to reading & writing in "
    "parallel to the same elements from a job.");

// Pieces of 6, 21 and 9 characters, two numbers of up to 11 and the spare one make 59.
constexpr int32_t kPlainCapacity = MessageCapacity(2, kIndex, kOutOfRange, kLength);
constexpr int32_t kRestrictedCapacity = MessageCapacity(3, kIndex, kOutOfRestricted, kRangeDots,
                                                        kInReadWriteBuffer, kRestrictionExplained);

[[noreturn]] void RaisePlainIndexReport(int32_t index, int32_t length) {
    MessageBuffer<kPlainCapacity> message;
    message << kIndex << index << kOutOfRange << length << kLength;
    Raise(kIndexOutOfRangeException, message.Terminated());
}

[[noreturn]] void RaiseRestrictedIndexReport(int32_t index, int32_t minIndex, int32_t maxIndex) {
    MessageBuffer<kRestrictedCapacity> message;
    message << kIndex << index << kOutOfRestricted << minIndex << kRangeDots << maxIndex
            << kInReadWriteBuffer << kRestrictionExplained;
    Raise(kIndexOutOfRangeException, message.Terminated());
}

}  // namespace

void RaiseIndexOutOfRange(int32_t index, int32_t length, int32_t minIndex, int32_t maxIndex) {
    // length - 1 wraps in 32 bits, as it does where a view's maxIndex is set from its length.
    const bool restricted =
        minIndex != 0 || maxIndex != static_cast<int32_t>(static_cast<uint32_t>(length) - 1u);
    // With length 10 and a range of 4 to 7, index 2 is reported against the range and index 12
    // against the length. A negative index is also below length, so it names the range when there
    // is a restriction.
    if (index < length && restricted) RaiseRestrictedIndexReport(index, minIndex, maxIndex);
    RaisePlainIndexReport(index, length);
}

namespace {

constexpr TextPiece kUnboundBefore("The host service \"");
constexpr TextPiece kUnboundAfter(
    "\" is not bound: dravo.initialize was not called, or the resolver answered null");

// Takes the maximum over the whole service table, so a longer name added there enlarges the
// message buffer by itself. The - 1 drops the literal's NUL.
consteval int32_t LongestServiceName() {
    constexpr int32_t kLengths[] = {
#define PIXCOMP_SERVICE_NAME_LENGTH(token, name, Type) int32_t{sizeof(name) - 1},
        PIXCOMP_SERVICES(PIXCOMP_SERVICE_NAME_LENGTH)
#undef PIXCOMP_SERVICE_NAME_LENGTH
    };
    int32_t longest = 0;
    for (const int32_t length : kLengths) longest = length > longest ? length : longest;
    return longest;
}

// A service name comes as a bare pointer without a TextPiece's count, so it must be non-null and
// NUL-terminated.
int32_t CountCharacters(const char* text) {
    int32_t count = 0;
    while (text[count] != '\0') ++count;
    return count;
}

}  // namespace

// Reported through the abort service when that one is bound.
void RaiseUnboundService(const char* serviceName) {
    constexpr int32_t kCapacity =
        MessageCapacity(0, kUnboundBefore, kUnboundAfter) + LongestServiceName();
    MessageBuffer<kCapacity> message;
    message << kUnboundBefore;
    message.Append(serviceName, CountCharacters(serviceName)) << kUnboundAfter;
    Raise(kInvalidOperationException, message.Terminated());
}

}  // namespace pixcomp::diagnostics
