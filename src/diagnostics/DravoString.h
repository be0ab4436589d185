// The text formatter behind the library's numbered failure messages. It appends pieces and numbers
// to a fixed buffer on the raising routine's stack and never writes past the buffer's capacity: an
// append that does not fit is cut, and every later append adds nothing.
#pragma once

#include <cstdint>

namespace pixcomp::diagnostics {

// A constant fragment of a message, kept as its 16-bit count, its characters and a NUL, so that an
// append is handed the count and never scans for the end.
template <int N>
struct TextPiece {
    uint16_t count;
    char chars[N];

    consteval TextPiece(const char (&text)[N]) : count(N - 1), chars{} {
        for (int i = 0; i < N; ++i) chars[i] = text[i];
    }
};

// The widest formatted signed 32-bit number, "-2147483648".
inline constexpr int32_t kNumberWidth = 11;

// A message buffer holds its constant pieces, the widest text of each number and one spare
// character, so the longest message is one character shorter than the buffer and is never cut.
template <int... N>
consteval int32_t MessageCapacity(int32_t numbers, const TextPiece<N>&... pieces) {
    return (0 + ... + pieces.count) + numbers * kNumberWidth + 1;
}

struct DravoString {
    // Appends srcLength characters of src at destIndex, cut at destLength. Byte 1 of
    // formatOptionsRaw is a signed alignment width: spaces before the piece when positive, after
    // it when negative.
    static void Format(char* dest, int32_t& destIndex, int32_t destLength, const char* src,
                       int32_t srcLength, int32_t formatOptionsRaw);

    // Appends value in decimal, "-" first when negative, cut at destLength. Every report formats
    // its numbers this way, with formatOptionsRaw 0; no other number form is built.
    static void Format(char* dest, int32_t& destIndex, int32_t destLength, int32_t value,
                       int32_t formatOptionsRaw);
};

// A message under construction: Capacity characters and room for the NUL, on the stack of the
// routine that raises the report.
template <int32_t Capacity>
class MessageBuffer {
  public:
    template <int N>
    MessageBuffer& operator<<(const TextPiece<N>& piece) {
        return Append(piece.chars, piece.count);
    }
    MessageBuffer& operator<<(int32_t value) {
        DravoString::Format(text_, position_, Capacity, value, 0);
        return *this;
    }
    MessageBuffer& Append(const char* chars, int32_t count) {
        DravoString::Format(text_, position_, Capacity, chars, count, 0);
        return *this;
    }
    const char* Terminated() {
        text_[position_] = '\0';
        return text_;
    }

  private:
    char text_[Capacity + 1];
    int32_t position_ = 0;
};

}  // namespace pixcomp::diagnostics
