/*
 * The managed host's native trampoline: a failure report leaves the library's frames by longjmp,
 * so no managed frame is ever skipped and any managed runtime can host the library.
 *
 * The host makes each entry call through TrampolineCall, which sets a jump point and calls the
 * entry. The services that must not return on failure (dravo_abort and the three access
 * checks) are answered to the library by the thunks below. Each thunk first calls the managed
 * service, which only records the failure and returns; then the thunk jumps back to
 * TrampolineCall, which returns 1. The managed host turns that into its exception.
 */
#include <setjmp.h>
#include <stdint.h>
#include <stdlib.h>

#define TRAMPOLINE_EXPORT __attribute__((visibility("default")))

typedef void (*ManagedAbort)(const char* exceptionTypeName, const char* message);
/* Answers whether an access check allows the access; on refusal it has recorded the failure. */
typedef uint8_t (*ManagedCheck)(int32_t check, void* handleCopy);

enum { CheckRead = 0, CheckWrite = 1, CheckDeallocate = 2 };

static ManagedAbort managedAbort;
static ManagedCheck managedCheck;

/* The jump point of the innermost TrampolineCall on this thread; null outside a call. */
static _Thread_local jmp_buf* currentCall;

/*
 * Every entry takes at most six integer-class and four float arguments and returns nothing, an
 * integer (rax) or a float (xmm0). Under the System V AMD64 convention integer and float
 * arguments take their own registers in order, so one call shape reaches every entry. A 16-byte
 * record of an integer word and a float is returned in rax and xmm0, so both possible results
 * are read back at once.
 */
typedef struct TrampolineResult {
    uint64_t word;
    float real;
} TrampolineResult;

typedef TrampolineResult (*AnyEntry)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                     float, float, float, float);

TRAMPOLINE_EXPORT void TrampolineBind(ManagedAbort abortService, ManagedCheck checkService) {
    managedAbort = abortService;
    managedCheck = checkService;
}

/* Calls entry with ints[0..5] and floats[0..3]; 0 when it returned, 1 when it failed. */
TRAMPOLINE_EXPORT int32_t TrampolineCall(void* entry, const uint64_t* ints, const float* floats,
                                         uint64_t* word, float* real) {
    jmp_buf jumpPoint;
    jmp_buf* const outer = currentCall;
    currentCall = &jumpPoint;
    if (setjmp(jumpPoint) != 0) {
        currentCall = outer;
        return 1;
    }
    const TrampolineResult result =
        ((AnyEntry)entry)(ints[0], ints[1], ints[2], ints[3], ints[4], ints[5], floats[0],
                          floats[1], floats[2], floats[3]);
    currentCall = outer;
    *word = result.word;
    *real = result.real;
    return 0;
}

/* A failure outside TrampolineCall has nowhere to go; going on past it would be worse. */
static void LeaveCall(void) {
    if (currentCall == NULL) abort();
    longjmp(*currentCall, 1);
}

TRAMPOLINE_EXPORT void TrampolineAbort(const char* exceptionTypeName, const char* message) {
    managedAbort(exceptionTypeName, message);
    LeaveCall();
}

static void Check(int32_t check, void* handleCopy) {
    if (!managedCheck(check, handleCopy)) LeaveCall();
}

TRAMPOLINE_EXPORT void TrampolineCheckRead(void* handleCopy) { Check(CheckRead, handleCopy); }
TRAMPOLINE_EXPORT void TrampolineCheckWrite(void* handleCopy) { Check(CheckWrite, handleCopy); }
TRAMPOLINE_EXPORT void TrampolineCheckDeallocate(void* handleCopy) {
    Check(CheckDeallocate, handleCopy);
}
