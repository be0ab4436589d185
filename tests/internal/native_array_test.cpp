// The native array view's own operations, called directly: Dispose of every class of allocator
// label, creation with cleared memory, and element access on every element type at the index
// extremes that no entry reaches.
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "internal/InternalSupport.h"
#include "support/ViewSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;

class NativeArrayTest : public InternalTest {
  protected:
    // Builds a view over memory the caller owns, with a fresh handle and a range that spans the
    // whole length; length 0 gives maxIndex -1. Fields not set here stay zero, which the byte
    // comparisons below depend on.
    template <class T>
    NativeArray<T> View(T* buffer, int32_t length, int32_t allocator) {
        NativeArray<T> view{};
        view.buffer = buffer;
        view.length = length;
        view.maxIndex = length - 1;
        view.safety = Host().NewHandle();
        view.allocator = allocator;
        return view;
    }

    // A block from the host's tracked allocator under label, as Dispose frees it.
    Color32* Block(int32_t label) {
        // Sixteen bytes aligned to 4 hold the four pixels that the callers give as the view's
        // length.
        return static_cast<Color32*>(
            Host().ServiceFunction<Service::MallocTracked>()(16, 4, label, 0));
    }

    // Runs Dispose and returns the service calls it made, whether it finished or failed. Recording
    // starts here, so the calls that set up the view are not in the list. On a failure the abort
    // must be the last call, because nothing may run after it. The view is taken by reference so
    // that callers can inspect what Dispose left in it.
    std::vector<host::ServiceCall> RecordDispose(NativeArray<Color32>& view) {
        Host().StartRecording();
        try {
            view.Dispose();
        } catch (const host::Failure&) {
            std::vector<host::ServiceCall> calls = Host().StopRecording();
            EXPECT_EQ(calls.back().service, Service::dravo_abort);
            return calls;
        }
        return Host().StopRecording();
    }
};

// Compares raw bytes, so a change to a field that no test names, such as a reserved one, is
// noticed too.
void ExpectSameRecord(const NativeArray<Color32>& a, const NativeArray<Color32>& b) {
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// ---- Dispose -----------------------------------------------------------------------------------

const std::vector<Service> kReleaseAndFree = {
    Service::IsDefaultValue, Service::CheckDeallocateAndThrow_Injected,
    Service::IsTempMemoryHandle_Injected, Service::Release_Injected, Service::FreeTracked};

TEST_F(NativeArrayTest, DisposeOfAHostLabelReleasesTheHandleAndFreesTheMemory) {
    // 63 is the last label freed through the host; 64, in the next test, is already refused as
    // custom.
    for (const int32_t label : {2, 3, 4, 5, 63}) {
        SCOPED_TRACE(label);
        // Gives each label a host without the errors of the one before. The service slots bound in
        // SetUp stay valid across a reset, so they are not bound again.
        Host().Reset();
        Color32* block = Block(label);
        NativeArray<Color32> view = View(block, 4, label);
        view.minIndex = 1;  // Dispose leaves the range alone
        view.maxIndex = 2;
        // Kept apart from the view because Dispose can replace the view's handle, as the temp
        // memory test below shows.
        const AtomicSafetyHandle issued = view.safety;

        const std::vector<host::ServiceCall> calls = RecordDispose(view);

        // An assertion that ends the test on a mismatch, since the lines below index calls up to
        // 4.
        ASSERT_EQ(ServicesOf(calls), kReleaseAndFree);
        // The default test gets the address of the view's own handle. The next three services get
        // a copy with the same bytes that lies outside the view.
        EXPECT_EQ(calls[0].handleAddress, &view.safety);
        for (size_t i = 1; i <= 3; ++i) {
            EXPECT_TRUE(SameBytes(calls[i].handle, issued));
            EXPECT_FALSE(Inside(calls[i].handleAddress, view));
        }
        EXPECT_EQ(calls[4].block, block);
        EXPECT_EQ(calls[4].allocator, label);
        // Only the buffer and the label are cleared; the length and range keep their old values,
        // so they say nothing about whether a view is still alive.
        EXPECT_EQ(view.buffer, nullptr);
        EXPECT_EQ(view.allocator, 0);
        EXPECT_EQ(view.length, 4);
        EXPECT_EQ(view.minIndex, 1);
        EXPECT_EQ(view.maxIndex, 2);
        // Confirms through the host's own bookkeeping that the block is gone, not just that the
        // free was requested.
        EXPECT_EQ(Host().LiveBlocks(label), 0u);
        EXPECT_TRUE(Host().Errors().empty());
    }
}

TEST_F(NativeArrayTest, DisposeOfOtherLabelsFreesNothing) {
    const std::string noAllocator =
        "The NativeArray can not be Disposed because it was not allocated with a valid "
        "allocator.";
    const std::string custom =
        "The NativeArray can not be Disposed because it was allocated with a custom allocator, "
        "use CollectionHelper.Dispose in com.kevra.collections package.";
    const struct {
        int32_t label;
        std::vector<Service> services;  // with a buffer
        std::string report;             // empty when Dispose only detaches
    } cases[] = {
        {0, {Service::IsDefaultValue, Service::dravo_abort}, noAllocator},
        {1, {}, ""},  // the view does not own its memory: not even asked about the handle
        {-1, {Service::IsDefaultValue}, ""},
        {kMin, {Service::IsDefaultValue}, ""},
        {64, {Service::IsDefaultValue, Service::dravo_abort}, custom},
        {1000, {Service::IsDefaultValue, Service::dravo_abort}, custom},
        {kMax, {Service::IsDefaultValue, Service::dravo_abort}, custom},
    };
    // Three outcomes with a buffer: label 1 detaches with no service call, negative labels detach
    // after the disposed test, and 0 or anything from 64 up is refused with a report.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Host().Reset();
        Color32 pixels[4] = {};
        NativeArray<Color32> view = View(pixels, 4, c.label);
        NativeArray<Color32> expected = view;
        // A detached view loses only its buffer and keeps its label, unlike one whose memory was
        // freed. A refused view must stay exactly as it was, so its expected record is left
        // unchanged.
        if (c.report.empty()) expected.buffer = nullptr;

        const std::vector<host::ServiceCall> calls = RecordDispose(view);

        EXPECT_EQ(ServicesOf(calls), c.services);
        if (!c.report.empty()) {
            EXPECT_EQ(calls.back().typeName, kInvalidOperation);
            EXPECT_EQ(calls.back().message, c.report);
        }
        ExpectSameRecord(view, expected);
    }
}

// Without memory there is nothing to refuse: Dispose returns after the disposed test.
TEST_F(NativeArrayTest, DisposeWithoutABufferChangesNothing) {
    // Includes 0, 64 and kMax, which are refused when there is a buffer: the buffer is tested
    // before the label is judged.
    for (const int32_t label : {0, 1, 2, 4, 63, 64, kMax, -1, kMin}) {
        SCOPED_TRACE(label);
        Host().Reset();
        // The element type is spelled out because it cannot be deduced from a bare nullptr.
        NativeArray<Color32> view = View<Color32>(nullptr, 0, label);
        const NativeArray<Color32> before = view;
        const std::vector<host::ServiceCall> calls = RecordDispose(view);
        // Label 1 returns even before the disposed test, so no service is called for it.
        EXPECT_EQ(ServicesOf(calls), label == 1 ? std::vector<Service>{}
                                                : std::vector<Service>{Service::IsDefaultValue});
        ExpectSameRecord(view, before);
    }
}

// The disposed test comes before the tests of buffer and label, so a stale handle gives the same
// report for host, custom, negative and missing labels, with or without a buffer.
TEST_F(NativeArrayTest, DisposeOfAReleasedHandleIsReportedUnlessTheViewDoesNotOwnItsMemory) {
    for (const int32_t label : {0, 2, 4, 64, -1}) {
        for (const bool withBuffer : {true, false}) {
            SCOPED_TRACE(::testing::Message() << label << (withBuffer ? " with" : " without"));
            Host().Reset();
            Color32 pixels[1] = {};
            NativeArray<Color32> view = View(withBuffer ? pixels : nullptr, 1, label);
            // The low three bits of the version word are access bits, so adding 8 changes the
            // version above them. The handle keeps its old version and no longer matches, as after
            // a release.
            Host().SetVersionWord(view.safety, static_cast<uint32_t>(view.safety.version) + 8u);
            const std::vector<host::ServiceCall> calls = RecordDispose(view);
            ASSERT_EQ(ServicesOf(calls),
                      (std::vector<Service>{Service::IsDefaultValue, Service::dravo_abort}));
            EXPECT_EQ(calls[1].typeName, kObjectDisposed);
            EXPECT_EQ(calls[1].message,
                      "The NativeArray has been disposed, it is not allowed to access it");
        }
    }
    // With label 1 the stale handle goes unnoticed: no service is called, and the view is still
    // detached.
    Color32 pixels[1] = {};
    NativeArray<Color32> notOwned = View(pixels, 1, 1);
    Host().SetVersionWord(notOwned.safety, static_cast<uint32_t>(notOwned.safety.version) + 8u);
    EXPECT_TRUE(RecordDispose(notOwned).empty());
    EXPECT_EQ(notOwned.buffer, nullptr);
}

// The disposed test ignores all three access bits, and a default handle never counts as
// disposed: its null version word is not even read.
TEST_F(NativeArrayTest, TheDisposedTestIgnoresAccessBitsAndDefaultHandles) {
    Color32* block = Block(4);
    NativeArray<Color32> view = View(block, 4, 4);
    // Sets all three access bits in the host's word while the handle keeps the version it was
    // issued with. The two differ only in bits that the test masks out, so Dispose runs through to
    // the free.
    Host().SetVersionWord(view.safety, static_cast<uint32_t>(view.safety.version) | 7u);
    EXPECT_EQ(ServicesOf(RecordDispose(view)), kReleaseAndFree);

    Color32 pixels[1] = {};
    // A negative label ends Dispose right after the disposed test, so the default handle never
    // reaches the check and release services.
    NativeArray<Color32> unsafe = View(pixels, 1, -1);
    unsafe.safety = AtomicSafetyHandle{};
    EXPECT_EQ(ServicesOf(RecordDispose(unsafe)), std::vector<Service>{Service::IsDefaultValue});
    EXPECT_EQ(unsafe.buffer, nullptr);
}

// When the host says the handle belongs to temp memory, Dispose fetches the shared temp handle and
// releases that one. The free of the memory still follows as usual.
TEST_F(NativeArrayTest, ATempMemoryHandleIsExchangedBeforeItIsReleased) {
    // A second handle, distinct from the view's, so that the bytes below show which of the two
    // each part came from.
    const AtomicSafetyHandle temp = Host().NewHandle();
    Host().SetIsTempMemoryAnswer(true);
    Host().SetTempMemoryHandle(temp);
    NativeArray<Color32> view = View(Block(4), 4, 4);
    const AtomicSafetyHandle issued = view.safety;

    const std::vector<host::ServiceCall> calls = RecordDispose(view);

    ASSERT_EQ(ServicesOf(calls),
              (std::vector<Service>{
                  Service::IsDefaultValue, Service::CheckDeallocateAndThrow_Injected,
                  Service::IsTempMemoryHandle_Injected, Service::GetTempMemoryHandle_Injected,
                  Service::Release_Injected, Service::FreeTracked}));
    // The service is handed a default handle to fill, with nothing of the view's old handle in it.
    EXPECT_TRUE(SameBytes(calls[3].handle, AtomicSafetyHandle{}));
    // The exchanged handle is a mix: version word and version come from the temp handle, while the
    // safety id stays the one issued to the view.
    const AtomicSafetyHandle exchanged{temp.versionWord, temp.version, issued.safetyId};
    EXPECT_TRUE(SameBytes(calls[4].handle, exchanged));
    // The exchange is also written back to the view, not only used for the release.
    EXPECT_TRUE(SameBytes(view.safety, exchanged));
}

// ---- Creation ----------------------------------------------------------------------------------

TEST_F(NativeArrayTest, CreationAsksTheHostInOrderAndFillsTheRecord) {
    // Twenty bytes are five pixels of four bytes. The pattern 0xAB makes it visible whether
    // creation touched them.
    std::vector<uint8_t> memory(20, 0xAB);
    // Both rounds of the loop get this same memory, whatever size they ask for.
    Host().SetAllocatorAnswer([&](int64_t, int32_t, int32_t) -> void* { return memory.data(); });
    const AtomicSafetyHandle issued = Host().NewHandle();
    Host().SetCreatedHandle(issued);

    // The order matters: the uninitialized round must come first, because the clearing round
    // leaves zeros where the pattern was.
    for (const auto options :
         {NativeArrayOptions::UninitializedMemory, NativeArrayOptions::ClearMemory}) {
        Host().StartRecording();
        const NativeArray<Color32> array = NativeArray<Color32>::Create(5, options);
        const std::vector<host::ServiceCall> calls = Host().StopRecording();

        // Clearing the memory is not a service call, so both options must give the same three
        // calls.
        ASSERT_EQ(ServicesOf(calls),
                  (std::vector<Service>{Service::MallocTracked, Service::Create_Injected,
                                        Service::get_IsExecutingJob}));
        // The byte size is the length times the element size, 5 * 4 = 20. The label is 4 although
        // Create takes none from its caller.
        EXPECT_EQ(calls[0].size, 20);
        EXPECT_EQ(calls[0].alignment, 4);
        EXPECT_EQ(calls[0].allocator, 4);
        EXPECT_EQ(calls[0].callstacks, 0);
        EXPECT_TRUE(SameBytes(calls[1].handle, AtomicSafetyHandle{}));

        // Fields not set here, minIndex among them, are expected to be zero.
        NativeArray<Color32> expected{};
        expected.buffer = reinterpret_cast<Color32*>(memory.data());
        expected.length = 5;
        expected.maxIndex = 4;
        expected.safety = issued;
        expected.allocator = 4;
        ExpectSameRecord(array, expected);
        const uint8_t fill = options == NativeArrayOptions::ClearMemory ? 0 : 0xAB;
        EXPECT_EQ(memory, std::vector<uint8_t>(20, fill));
    }
}

TEST_F(NativeArrayTest, ClearedCreationRefusesNullMemoryUnlessTheLengthIsZero) {
    Host().SetAllocatorAnswer([](int64_t, int32_t, int32_t) -> void* { return nullptr; });
    // With length 0 there are no bytes to clear, so the null address is never tested and creation
    // succeeds with the empty range 0 to -1.
    const NativeArray<Color32> empty =
        NativeArray<Color32>::Create(0, NativeArrayOptions::ClearMemory);
    EXPECT_EQ(empty.buffer, nullptr);
    EXPECT_EQ(empty.maxIndex, -1);

    // Three pixels need twelve bytes cleared, and the clearing step reports its null destination.
    const host::Failure failure =
        CatchFailure([] { NativeArray<Color32>::Create(3, NativeArrayOptions::ClearMemory); });
    EXPECT_EQ(failure.typeName, kArgumentNull);
    EXPECT_EQ(failure.message, "destination");

    // Without clearing, null memory is not detected at creation.
    const NativeArray<Color32> uncleared =
        NativeArray<Color32>::Create(3, NativeArrayOptions::UninitializedMemory);
    EXPECT_EQ(uncleared.buffer, nullptr);
}

TEST_F(NativeArrayTest, ANegativeLengthAsksTheHostForNothing) {
    // kMin times four bytes wraps to 0 in 32 bits, so this case also shows that the length itself
    // is tested, not a wrapped byte size.
    for (const int32_t length : {-1, kMin}) {
        Host().StartRecording();
        const host::Failure failure = CatchFailure(
            [&] { NativeArray<Color32>::Create(length, NativeArrayOptions::ClearMemory); });
        // The abort is the only call: the length is refused before any memory or handle is
        // requested, so there is nothing to give back.
        EXPECT_EQ(ServicesOf(Host().StopRecording()), std::vector<Service>{Service::dravo_abort});
        EXPECT_EQ(failure.message, "lengthLength must be >= 0");
    }
}

// ---- Element access ----------------------------------------------------------------------------

TEST_F(NativeArrayTest, IndicesAtTheExtremesGiveThePlainReportOnAViewThatSpansItsLength) {
    RectInt rects[3] = {};
    // View sets the range to 0 to 2, which spans the length of 3. That is why even the indices
    // below zero get the plain report and not the restricted one.
    NativeArray<RectInt> view = View(rects, 3, 1);
    const struct {
        int32_t index;
        std::string message;
    } cases[] = {
        {-1, "Index -1 is out of range of '3' Length."},
        {3, "Index 3 is out of range of '3' Length."},
        {kMin, "Index -2147483648 is out of range of '3' Length."},
        {kMax, "Index 2147483647 is out of range of '3' Length."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CatchFailure([&] { view.get_Item(c.index); }).message, c.message);
        EXPECT_EQ(CatchFailure([&] { view.set_Item(c.index, RectInt{}); }).message, c.message);
    }
    // Four indices, each read once and written once, give eight reports.
    EXPECT_EQ(Host().AbortCount(), 8u);

    // An empty array has length 0 and maxIndex -1, so even index 0 is refused, again with the
    // plain report.
    const NativeArray<Color32> created =
        NativeArray<Color32>::Create(0, NativeArrayOptions::ClearMemory);
    EXPECT_EQ(CatchFailure([&] { created.get_Item(0); }).message,
              "Index 0 is out of range of '0' Length.");
}

// The merge reads addresses, modes and rectangles and writes pixels: each element type goes
// through the same tests.
TEST_F(NativeArrayTest, EveryElementTypeIsReadAndWrittenThroughItsTests) {
    intptr_t addresses[2] = {11, 22};
    BlendModes modes[2] = {3, 4};
    Color32 pixels[2] = {};
    NativeArray<intptr_t> addressView = View(addresses, 2, 1);
    NativeArray<BlendModes> modeView = View(modes, 2, 1);
    NativeArray<Color32> pixelView = View(pixels, 2, 1);
    // Sets the two low access bits in the host's word but not in the handle, so the two differ
    // when the accessors below compare them and the host's check services are consulted.
    for (AtomicSafetyHandle* safety : {&addressView.safety, &modeView.safety, &pixelView.safety}) {
        Host().SetVersionWord(*safety, static_cast<uint32_t>(safety->version) | 3u);
    }

    Host().StartRecording();
    EXPECT_EQ(addressView.get_Item(1), 22);
    EXPECT_EQ(modeView.get_Item(0), 3);
    pixelView.set_Item(1, Color32{1, 2, 3, 4});
    const std::vector<host::ServiceCall> calls = Host().StopRecording();

    // Each access makes one check: a read check for get_Item and a write check for set_Item,
    // whatever the element type.
    EXPECT_EQ(ServicesOf(calls),
              (std::vector<Service>{Service::CheckReadAndThrowNoEarlyOut_Injected,
                                    Service::CheckReadAndThrowNoEarlyOut_Injected,
                                    Service::CheckWriteAndThrowNoEarlyOut_Injected}));
    // Each check must get the handle of the view being accessed, so the three calls are matched to
    // the three views in turn.
    EXPECT_TRUE(SameBytes(calls[0].handle, addressView.safety));
    EXPECT_TRUE(SameBytes(calls[1].handle, modeView.safety));
    EXPECT_TRUE(SameBytes(calls[2].handle, pixelView.safety));
    // The write landed at index 1 and left its neighbour at zero.
    EXPECT_EQ(pixels[1].a, 4);
    EXPECT_EQ(pixels[0].a, 0);
    EXPECT_EQ(addressView.Length(), 2);
    EXPECT_NE(addressView.buffer, nullptr);
    EXPECT_EQ((NativeArray<RectInt>{}).buffer, nullptr);
}

TEST_F(NativeArrayTest, TheBoundaryRecordIsTheViewByteForByte) {
    Color32 pixels[2] = {};
    NativeArray<Color32> view = View(pixels, 2, 4);
    // The reserved fields get two different nonzero values, so a conversion that dropped or
    // swapped them would fail the comparison.
    view.reserved0 = 0x11;
    view.reserved1 = 0x22;
    // The leading :: picks the plain record of the C boundary, not the class template of the same
    // name in pixcomp.
    const ::NativeArray record = view.ToRecord();
    EXPECT_EQ(std::memcmp(&record, &view, sizeof record), 0);
    EXPECT_EQ(record.buffer, pixels);
    EXPECT_EQ(record.allocator, 4);
}

}  // namespace
}  // namespace pixcomp::test
