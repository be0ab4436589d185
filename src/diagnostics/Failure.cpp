#include "diagnostics/Failure.h"

#include "frame/ServiceSlots.h"

namespace pixcomp::diagnostics {

void Raise(const char* exceptionTypeName, const char* message) {
    if (const PixcompAbortFn abort = dravo_abort_Ptr) abort(exceptionTypeName, message);
    __builtin_trap();
}

namespace {

// Appends text while it fits, always leaving room for the NUL.
int Append(char* buffer, int capacity, int position, const char* text) {
    while (*text != '\0' && position < capacity - 1) buffer[position++] = *text++;
    buffer[position] = '\0';
    return position;
}

}  // namespace

void RaiseUnboundService(const char* serviceName) {
    // Service names are under 80 characters; a longer one would only be cut.
    char message[192];
    int position = Append(message, sizeof message, 0, "The host service \"");
    position = Append(message, sizeof message, position, serviceName);
    Append(message, sizeof message, position,
           "\" is not bound: dravo.initialize was not called, or the resolver answered null");
    Raise(kInvalidOperationException, message);
}

}  // namespace pixcomp::diagnostics
