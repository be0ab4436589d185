/*
 * Appends text and decimal numbers to a caller's buffer at destIndex, the write position both
 * overloads advance and the next append starts from. Neither writes a NUL, and running out of room
 * is no error: the output is cut and the position stays at destLength.
 */
#include "diagnostics/DravoString.h"

#include <cstdint>

#include "diagnostics/Failure.h"

namespace pixcomp::diagnostics {

namespace {

// Writes one character unless the buffer is full; false once it is.
bool Put(char* dest, int32_t& destIndex, int32_t destLength, char character) {
    if (destIndex >= destLength) return false;
    dest[destIndex++] = character;
    return true;
}

// The narrowing cast keeps bits 8 to 15 and their sign: 0xFB00 shifts to 0xFB, which is -5.
int8_t AlignmentWidth(int32_t formatOptionsRaw) {
    return static_cast<int8_t>(static_cast<uint32_t>(formatOptionsRaw) >> 8);
}

}  // namespace

void DravoString::Format(char* dest, int32_t& destIndex, int32_t destLength, const char* src,
                         int32_t srcLength, int32_t formatOptionsRaw) {
    const int32_t width = AlignmentWidth(formatOptionsRaw);
    for (int32_t pad = width - srcLength; width > 0 && pad > 0; --pad) {
        if (!Put(dest, destIndex, destLength, ' ')) return;
    }
    // Subtracted in 64 bits so that it cannot overflow. An empty piece or a full buffer returns
    // below, before either pointer is tested.
    const int64_t room = int64_t{destLength} - destIndex;
    const int32_t count = static_cast<int32_t>(room < srcLength ? room : srcLength);
    if (count <= 0) return;
    // Tested as an address, so that a null buffer is caught whatever the write position.
    if (reinterpret_cast<uintptr_t>(dest) + static_cast<uintptr_t>(destIndex) == 0) {
        Raise(kNullDestination);
    }
    if (src == nullptr) Raise(kNullSource);
    for (int32_t i = 0; i < count; ++i) dest[destIndex + i] = src[i];
    destIndex += count;
    for (int32_t pad = -width - srcLength; width < 0 && pad > 0; --pad) {
        if (!Put(dest, destIndex, destLength, ' ')) return;
    }
}

void DravoString::Format(char* dest, int32_t& destIndex, int32_t destLength, int32_t value,
                         int32_t /*formatOptionsRaw*/) {
    // Widened first, so that the magnitude of -2147483648 is representable.
    const int64_t wide = value;
    uint64_t magnitude = wide < 0 ? static_cast<uint64_t>(-wide) : static_cast<uint64_t>(wide);
    char digits[kNumberWidth];
    int32_t count = 0;
    // Runs at least once, so 0 still gives a digit. Digits are stored lowest first, 407 as 7, 0,
    // 4, and the last loop writes them out backwards.
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (wide < 0 && !Put(dest, destIndex, destLength, '-')) return;
    while (count > 0) {
        if (!Put(dest, destIndex, destLength, digits[--count])) return;
    }
}

}  // namespace pixcomp::diagnostics
