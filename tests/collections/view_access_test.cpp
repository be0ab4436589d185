// Element access on host views through the entries that read and write them: the bounds test and
// its index reports, the read and write tests under their masks, and the host's check services.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/PixcompTest.h"
#include "support/ViewSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;

class ViewAccessTest : public HostTest {
  protected:
    PixcompIsEmptyImageFn isEmptyImage =
        Entry<PixcompIsEmptyImageFn>(PIXCOMP_ID_ImportUtilities_IsEmptyImage);
    PixcompAddOpacityFn addOpacity = Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity);
    PixcompGetCombinedRectFn getCombinedRect =
        Entry<PixcompGetCombinedRectFn>(PIXCOMP_ID_TextureTasks_GetCombinedRect);

    // Runs call, which must end in exactly one index report, and returns its message.
    template <class Call>
    std::string IndexReport(Call&& call) {
        const size_t abortsBefore = Host().AbortCount();
        const host::Failure failure = CatchFailure(call);
        EXPECT_EQ(failure.typeName, kIndexOutOfRange);
        EXPECT_EQ(Host().AbortCount(), abortsBefore + 1);
        return failure.message;
    }
};

// ---- Index reports -----------------------------------------------------------------------------

struct RangeCase {
    const char* name;
    int32_t length, minIndex, maxIndex;
    std::string message;
};

// The element reads of IsEmptyImage meet the first index outside minIndex..maxIndex; the buffer
// holds three transparent pixels, so every read inside the range is real memory.
TEST_F(ViewAccessTest, IsEmptyImageReportsTheFirstIndexOutsideTheRange) {
    const std::vector<RangeCase> cases = {
        {"restricted from above", 3, 0, 1,
         "Index 2 is out of restricted IJobParallelFor range [0...1] in ReadWriteBuffer." +
             kRestrictionExplained},
        {"restricted from below", 3, 1, 1,
         "Index 0 is out of restricted IJobParallelFor range [1...1] in ReadWriteBuffer." +
             kRestrictionExplained},
        {"most negative minimum", 3, kMin, 0,
         "Index 1 is out of restricted IJobParallelFor range [-2147483648...0] in "
         "ReadWriteBuffer." +
             kRestrictionExplained},
        {"largest maximum", 3, 2, kMax,
         "Index 0 is out of restricted IJobParallelFor range [2...2147483647] in "
         "ReadWriteBuffer." +
             kRestrictionExplained},
        {"largest length", kMax, 0, 2,
         "Index 3 is out of restricted IJobParallelFor range [0...2] in ReadWriteBuffer." +
             kRestrictionExplained},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Color32> pixels(4, Color32{255, 255, 255, 0});
        NativeArray view = Host().View(pixels.data(), c.length);
        view.minIndex = c.minIndex;
        view.maxIndex = c.maxIndex;
        EXPECT_EQ(IndexReport([&] { isEmptyImage(&view); }), c.message);
    }
}

// GetCombinedRect reads element 0 whatever the length, so it reaches the plain report for an
// index at or beyond the length, also on a view that is restricted.
TEST_F(ViewAccessTest, GetCombinedRectOnNoElementsGivesThePlainReport) {
    const std::vector<RangeCase> cases = {
        {"empty view", 0, 0, -1, "Index 0 is out of range of '0' Length."},
        {"empty restricted view", 0, 1, 1, "Index 0 is out of range of '0' Length."},
        {"negative length", -5, 0, -6, "Index 0 is out of range of '-5' Length."},
        {"most negative length", kMin, 0, -1, "Index 0 is out of range of '-2147483648' Length."},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        RectInt rect{1, 2, 3, 4};
        NativeArray view = Host().View(&rect, c.length);
        view.minIndex = c.minIndex;
        view.maxIndex = c.maxIndex;
        RectInt combined{7, 7, 7, 7};
        EXPECT_EQ(IndexReport([&] { getCombinedRect(&view, &combined); }), c.message);
        EXPECT_EQ(combined, (RectInt{7, 7, 7, 7}));
    }
}

TEST_F(ViewAccessTest, AddOpacityKeepsTheAlphaWrittenBeforeTheFailingIndex) {
    std::vector<Color32> pixels = {{1, 2, 3, 200}, {4, 5, 6, 100}, {7, 8, 9, 50}};
    NativeArray view = Host().View(pixels.data(), 3);
    view.maxIndex = 1;
    EXPECT_EQ(IndexReport([&] { addOpacity(&view, 0.5f); }),
              "Index 2 is out of restricted IJobParallelFor range [0...1] in ReadWriteBuffer." +
                  kRestrictionExplained);
    EXPECT_EQ(pixels, (std::vector<Color32>{{1, 2, 3, 100}, {4, 5, 6, 50}, {7, 8, 9, 50}}));
}

TEST_F(ViewAccessTest, AMinimumAboveZeroFailsAtIndexZeroBeforeAnyPixelChanges) {
    std::vector<Color32> pixels = {{1, 2, 3, 200}, {4, 5, 6, 100}};
    NativeArray view = Host().View(pixels.data(), 2);
    view.minIndex = 1;
    const std::string expected =
        "Index 0 is out of restricted IJobParallelFor range [1...1] in ReadWriteBuffer." +
        kRestrictionExplained;
    EXPECT_EQ(IndexReport([&] { addOpacity(&view, 0.5f); }), expected);
    EXPECT_EQ(IndexReport([&] { isEmptyImage(&view); }), expected);
    EXPECT_EQ(pixels, (std::vector<Color32>{{1, 2, 3, 200}, {4, 5, 6, 100}}));
}

// ---- Read and write tests ----------------------------------------------------------------------

// The version word with some of its low three access bits set: the read test ignores bits 1 and
// 2, the write test bits 0 and 2. The handle's version has none set, so a set bit the test
// does not ignore makes it fail. The counter above the bits is unchanged, so the host allows.
struct MaskCase {
    uint32_t accessBits;
    int readChecks;   // per pixel read
    int writeChecks;  // per call
};

TEST_F(ViewAccessTest, ATestThatFailsUnderItsMaskAsksTheHostWithACopyOfTheHandle) {
    const std::vector<MaskCase> cases = {
        {0, 0, 0}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {4, 0, 0}, {5, 1, 0}, {6, 0, 1}, {7, 1, 1},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE("access bits " + std::to_string(c.accessBits));
        std::vector<Color32> pixels = {{1, 2, 3, 255}, {4, 5, 6, 128}, {7, 8, 9, 0}};
        NativeArray view = Host().View(pixels.data(), 3);
        Host().SetVersionWord(view.safety,
                              static_cast<uint32_t>(view.safety.version) | c.accessBits);
        const NativeArray before = view;

        Host().StartRecording();
        addOpacity(&view, 0.5f);
        const std::vector<host::ServiceCall> calls = Host().StopRecording();

        std::vector<Service> expected(c.writeChecks,
                                      Service::CheckWriteAndThrowNoEarlyOut_Injected);
        for (int i = 0; i < 3 * c.readChecks; ++i) {
            expected.push_back(Service::CheckReadAndThrowNoEarlyOut_Injected);
        }
        EXPECT_EQ(ServicesOf(calls), expected);
        for (const host::ServiceCall& call : calls) {
            EXPECT_TRUE(SameBytes(call.handle, before.safety));
            EXPECT_FALSE(Inside(call.handleAddress, view));
        }
        EXPECT_EQ(pixels, (std::vector<Color32>{{1, 2, 3, 127}, {4, 5, 6, 64}, {7, 8, 9, 0}}));
    }
}

// The handle copy is all a check service is told: one fresh copy per failing access, of the
// view's handle as it stands, and nothing the service writes into it reaches the view or the
// next access.
TEST_F(ViewAccessTest, ACheckServiceGetsAFreshCopyAndWhatItWritesThereIsNotReadBack) {
    for (const Service check : {Service::CheckReadAndThrowNoEarlyOut_Injected,
                                Service::CheckWriteAndThrowNoEarlyOut_Injected}) {
        SCOPED_TRACE(host::ServiceName(check));
        const ScopedScribblingCheck scribbling(Library(), check);
        std::vector<Color32> pixels = {{1, 2, 3, 255}, {4, 5, 6, 128}, {7, 8, 9, 0}};
        NativeArray view = Host().View(pixels.data(), 3);
        Host().SetVersionWord(view.safety, static_cast<uint32_t>(view.safety.version) | 3u);
        const NativeArray before = view;

        Host().StartRecording();
        addOpacity(&view, 0.5f);
        const std::vector<host::ServiceCall> calls = Host().StopRecording();

        // The host's own service answers the other check; the scribbler is not recorded.
        const bool reads = check == Service::CheckReadAndThrowNoEarlyOut_Injected;
        EXPECT_EQ(calls.size(), reads ? 1u : 3u);
        ASSERT_EQ(ScribbledHandles().size(), reads ? 3u : 1u);
        for (const AtomicSafetyHandle& handle : ScribbledHandles()) {
            EXPECT_TRUE(SameBytes(handle, before.safety));
        }
        EXPECT_EQ(std::memcmp(&view, &before, sizeof view), 0);
        EXPECT_EQ(pixels, (std::vector<Color32>{{1, 2, 3, 127}, {4, 5, 6, 64}, {7, 8, 9, 0}}));
    }
}

TEST_F(ViewAccessTest, ReadsOfIsEmptyImageAndGetCombinedRectAskOnlyTheReadCheck) {
    std::vector<Color32> pixels(3, Color32{9, 9, 9, 0});
    NativeArray image = Host().View(pixels.data(), 3);
    std::vector<RectInt> rects = {{0, 0, 1, 1}, {2, 2, 1, 1}};
    NativeArray rectView = Host().View(rects.data(), 2);
    for (NativeArray* view : {&image, &rectView}) {
        Host().SetVersionWord(view->safety, static_cast<uint32_t>(view->safety.version) | 1u);
    }

    Host().StartRecording();
    EXPECT_EQ(isEmptyImage(&image), 1u);
    RectInt combined{};
    getCombinedRect(&rectView, &combined);
    const std::vector<host::ServiceCall> calls = Host().StopRecording();

    EXPECT_EQ(ServicesOf(calls),
              std::vector<Service>(5, Service::CheckReadAndThrowNoEarlyOut_Injected));
    for (size_t i = 0; i < calls.size(); ++i) {
        const NativeArray& view = i < 3 ? image : rectView;
        EXPECT_TRUE(SameBytes(calls[i].handle, view.safety));
        EXPECT_FALSE(Inside(calls[i].handleAddress, view));
    }
    EXPECT_EQ(combined, (RectInt{0, 0, 3, 3}));
}

TEST_F(ViewAccessTest, AnEmptyArrayMakesOnlyTheWriteTestOfAddOpacityAndNoneOfIsEmptyImage) {
    Color32 unused{};
    NativeArray view = Host().View(&unused, 0);
    Host().SetVersionWord(view.safety, static_cast<uint32_t>(view.safety.version) | 3u);
    Host().StartRecording();
    addOpacity(&view, 0.5f);
    EXPECT_EQ(isEmptyImage(&view), 1u);
    EXPECT_EQ(ServicesOf(Host().StopRecording()),
              std::vector<Service>{Service::CheckWriteAndThrowNoEarlyOut_Injected});
}

// ---- Refusals ----------------------------------------------------------------------------------

// Allows every check until the refused one, counted from 1.
host::CheckPolicy RefuseCall(int refused) {
    auto count = std::make_shared<int>(0);
    return [count, refused](Service, const AtomicSafetyHandle&) { return ++*count != refused; };
}

TEST_F(ViewAccessTest, ARefusedWriteTestEndsAddOpacityBeforeAnyPixelChanges) {
    std::vector<Color32> pixels = {{1, 2, 3, 200}, {4, 5, 6, 100}};
    NativeArray view = Host().View(pixels.data(), 2);
    Host().SetVersionWord(view.safety, static_cast<uint32_t>(view.safety.version) | 2u);
    Host().SetCheckPolicy(RefuseCall(1));
    const host::Failure failure = CatchFailure([&] { addOpacity(&view, 0.5f); });
    EXPECT_EQ(failure.typeName, kInvalidOperation);
    EXPECT_EQ(Host().AbortCount(), 0u);
    EXPECT_EQ(pixels, (std::vector<Color32>{{1, 2, 3, 200}, {4, 5, 6, 100}}));
}

TEST_F(ViewAccessTest, ARefusedReadEndsTheCallWithNothingFurtherWritten) {
    std::vector<Color32> pixels = {{1, 2, 3, 200}, {4, 5, 6, 100}, {7, 8, 9, 50}};
    NativeArray image = Host().View(pixels.data(), 3);
    Host().SetVersionWord(image.safety, static_cast<uint32_t>(image.safety.version) | 1u);
    Host().SetCheckPolicy(RefuseCall(3));
    CatchFailure([&] { addOpacity(&image, 0.5f); });
    EXPECT_EQ(pixels, (std::vector<Color32>{{1, 2, 3, 100}, {4, 5, 6, 50}, {7, 8, 9, 50}}));

    std::vector<RectInt> rects = {{0, 0, 1, 1}, {4, 0, 1, 1}, {0, 9, 1, 1}};
    NativeArray rectView = Host().View(rects.data(), 3);
    Host().SetVersionWord(rectView.safety, static_cast<uint32_t>(rectView.safety.version) | 1u);
    Host().SetCheckPolicy(RefuseCall(3));
    RectInt combined{};
    CatchFailure([&] { getCombinedRect(&rectView, &combined); });
    EXPECT_EQ(combined, (RectInt{0, 0, 5, 1}));  // the cover of the first two
    EXPECT_EQ(Host().AbortCount(), 0u);
}

// ---- The caller's record -----------------------------------------------------------------------

// The host may change a view between two accesses; a check service is where it can do so
// during a call. Every access reads the record anew, while AddOpacity takes its length once.
TEST_F(ViewAccessTest, EveryAccessReadsTheCallersRecordAnew) {
    std::vector<Color32> pixels(3, Color32{0, 0, 0, 0});
    std::vector<Color32> other(3, Color32{0, 0, 0, 7});
    NativeArray image = Host().View(pixels.data(), 3);
    Host().SetVersionWord(image.safety, static_cast<uint32_t>(image.safety.version) | 1u);
    Host().SetCheckPolicy([&](Service, const AtomicSafetyHandle&) {
        image.buffer = other.data();  // read 0 already asked, its load comes after
        return true;
    });
    EXPECT_EQ(isEmptyImage(&image), 0u);

    Host().SetCheckPolicy([&](Service, const AtomicSafetyHandle&) {
        image.maxIndex = 1;
        return true;
    });
    image.buffer = pixels.data();
    EXPECT_EQ(IndexReport([&] { isEmptyImage(&image); }),
              "Index 2 is out of restricted IJobParallelFor range [0...1] in ReadWriteBuffer." +
                  kRestrictionExplained);
}

TEST_F(ViewAccessTest, AddOpacityTakesTheLengthOnce) {
    std::vector<Color32> pixels(3, Color32{0, 0, 0, 200});
    NativeArray image = Host().View(pixels.data(), 3);
    Host().SetVersionWord(image.safety, static_cast<uint32_t>(image.safety.version) | 1u);
    Host().SetCheckPolicy([&](Service, const AtomicSafetyHandle&) {
        image.length = 1;
        return true;
    });
    addOpacity(&image, 0.5f);
    EXPECT_EQ(pixels, std::vector<Color32>(3, Color32{0, 0, 0, 100}));
}

}  // namespace
}  // namespace pixcomp::test
