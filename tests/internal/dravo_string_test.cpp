// The formatter behind the numbered reports, and the index reports built with it, called directly.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "diagnostics/DravoString.h"
#include "diagnostics/Failure.h"
#include "internal/InternalSupport.h"
#include "support/ViewSupport.h"

namespace pixcomp::test {
namespace {

using diagnostics::DravoString;

// Options with byte 1, the alignment width, set.
int32_t Aligned(int8_t width) { return static_cast<int32_t>(static_cast<uint8_t>(width)) << 8; }

// A buffer of the given capacity with guard bytes behind it that no append may touch.
class Buffer {
  public:
    // Even with capacity 0 the vector holds eight guard bytes, so data() is a real address and
    // Format meets a missing room, not a null destination.
    explicit Buffer(int32_t capacity) : capacity_(capacity), bytes_(capacity + 8, '#') {}

    // Format advances position_ itself; nothing else in the class does, so chained calls append
    // one after another. The length is passed explicitly, so no terminator is needed.
    Buffer& Piece(const std::string& text, int32_t options = 0) {
        DravoString::Format(bytes_.data(), position_, capacity_, text.data(),
                            static_cast<int32_t>(text.size()), options);
        return *this;
    }
    Buffer& Number(int32_t value) {
        DravoString::Format(bytes_.data(), position_, capacity_, value, 0);
        return *this;
    }
    // Checks the guard bytes before returning what was written, so each test that reads the text
    // also tests for an overrun. Only the first position_ characters are returned, as Format
    // leaves no terminator to stop at.
    std::string Text() const {
        for (size_t i = capacity_; i < bytes_.size(); ++i) EXPECT_EQ(bytes_[i], '#');
        return std::string(bytes_.data(), position_);
    }
    int32_t Position() const { return position_; }

  private:
    int32_t capacity_;
    std::vector<char> bytes_;
    int32_t position_ = 0;
};

class DravoStringTest : public InternalTest {};

TEST_F(DravoStringTest, IntegersAreWrittenInFullWhenTheyFit) {
    const struct {
        int32_t value;
        const char* text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {-1, "-1"},
                 {10, "10"},
                 {-305, "-305"},
                 {kMax, "2147483647"},
                 {kMin, "-2147483648"}};
    // Eleven characters are exactly the length of "-2147483648", so the smallest value fills the
    // buffer to its last byte.
    for (const auto& c : cases) EXPECT_EQ(Buffer(11).Number(c.value).Text(), c.text);
}

TEST_F(DravoStringTest, AnAppendThatDoesNotFitIsCutAtTheCapacity) {
    Buffer piece(10);
    // "Hello, " takes seven of the ten characters, which leaves three for "wor".
    EXPECT_EQ(piece.Piece("Hello, ").Piece("world").Text(), "Hello, wor");
    EXPECT_EQ(piece.Number(42).Piece("!").Text(), "Hello, wor");  // later appends add nothing
    // The position stops at the capacity and does not count the characters that were cut.
    EXPECT_EQ(piece.Position(), 10);

    // A number is cut like text: the sign and leading digits stay, the last digits go.
    EXPECT_EQ(Buffer(5).Number(kMin).Text(), "-2147");
    EXPECT_EQ(Buffer(1).Number(-8).Text(), "-");
    EXPECT_EQ(Buffer(0).Number(8).Piece("x").Text(), "");
    // The room is what remains after earlier appends: 4 - 2 leaves two characters, "-1".
    EXPECT_EQ(Buffer(4).Piece("ab").Number(-123).Text(), "ab-1");
}

TEST_F(DravoStringTest, AlignmentPadsAPieceBeforeOrAfterWithinTheCapacity) {
    EXPECT_EQ(Buffer(10).Piece("ab", Aligned(5)).Text(), "   ab");
    // A negative width pads after the piece. Aligned stores -5 as the byte 0xFB, giving options
    // 0xFB00 with no sign bits spilling into the upper bytes.
    EXPECT_EQ(Buffer(10).Piece("ab", Aligned(-5)).Piece("|").Text(), "ab   |");
    EXPECT_EQ(Buffer(10).Piece("abcdef", Aligned(3)).Text(), "abcdef");  // no padding needed
    // The padding of 5 - 2 = 3 spaces comes first and uses up the whole capacity.
    EXPECT_EQ(Buffer(3).Piece("ab", Aligned(5)).Text(), "   ");          // the piece is dropped
    // Here the piece comes first, and only two of its three padding spaces still fit.
    EXPECT_EQ(Buffer(4).Piece("ab", Aligned(-5)).Text(), "ab  ");
}

TEST_F(DravoStringTest, NullAddressesAreReportedOnlyWhenSomethingWouldBeWritten) {
    int32_t position = 0;
    char buffer[4];
    EXPECT_EQ(CatchFailure([&] { DravoString::Format(nullptr, position, 4, "ab", 2, 0); }).message,
              "destination");
    EXPECT_EQ(
        CatchFailure([&] { DravoString::Format(buffer, position, 4, nullptr, 2, 0); }).message,
        "source");
    EXPECT_EQ(Host().AbortCount(), 2u);
    DravoString::Format(nullptr, position, 0, "ab", 2, 0);  // no room: nothing to test
    // An empty piece has nothing to copy, so its null source passes.
    DravoString::Format(buffer, position, 4, nullptr, 0, 0);
    // Neither the two refused calls nor the two empty ones moved the position.
    EXPECT_EQ(position, 0);
    EXPECT_EQ(Host().AbortCount(), 2u);
}

// ---- Index reports -----------------------------------------------------------------------------

TEST_F(DravoStringTest, IndexReportsAreChosenAndWrittenAsStated) {
    const std::string restricted = " in ReadWriteBuffer." + kRestrictionExplained;
    const struct {
        int32_t index, length, minIndex, maxIndex;
        std::string message;
    } cases[] = {
        {7, 4, 0, 3, "Index 7 is out of range of '4' Length."},
        {-1, 3, 0, 2, "Index -1 is out of range of '3' Length."},
        {0, 0, 0, -1, "Index 0 is out of range of '0' Length."},
        {3, 3, 1, 1, "Index 3 is out of range of '3' Length."},  // not below the length
        {0, 3, 1, 1, "Index 0 is out of restricted IJobParallelFor range [1...1]" + restricted},
        {-1, 3, 0, 1, "Index -1 is out of restricted IJobParallelFor range [0...1]" + restricted},
        {kMin, kMin, 0, kMax, "Index -2147483648 is out of range of '-2147483648' Length."},
        {kMin, kMax, kMin, kMin,
         "Index -2147483648 is out of restricted IJobParallelFor range "
         "[-2147483648...-2147483648]" +
             restricted},
    };
    // The restricted text needs an index below the length and a range other than 0 to length - 1.
    // Index -1 of length 3 is therefore plain with range 0 to 2, but restricted with range 0 to 1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const host::Failure failure = CatchFailure(
            [&] { diagnostics::RaiseIndexOutOfRange(c.index, c.length, c.minIndex, c.maxIndex); });
        EXPECT_EQ(failure.typeName, kIndexOutOfRange);
        EXPECT_EQ(failure.message, c.message);
    }
}

// The longest plain message is one character short of its capacity of 59, so it is never cut.
TEST_F(DravoStringTest, TheLongestPlainReportFitsItsBuffer) {
    const host::Failure failure =
        CatchFailure([] { diagnostics::RaiseIndexOutOfRange(kMin, kMin, 0, -1); });
    EXPECT_EQ(failure.message, "Index -2147483648 is out of range of '-2147483648' Length.");
    // The fixed text has 36 characters and each number at most 11: 36 + 11 + 11 = 58.
    EXPECT_EQ(failure.message.size(), 58u);
}

}  // namespace
}  // namespace pixcomp::test
