// Creation and Dispose of the library's own arrays as the host sees them: the temporary of
// FlipTextureY is created without cleared memory and disposed before the call returns.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "support/PixcompTest.h"
#include "support/ViewSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;

class ArrayLifecycleTest : public HostTest {
  protected:
    PixcompFlipTextureYFn flipTextureY =
        Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY);

    std::vector<Color32> Image(int count) {
        std::vector<Color32> pixels(count);
        for (int i = 0; i < count; ++i) pixels[i] = FromWord(0x01020300u + i);
        return pixels;
    }

    // Flips a 3 x 2 image with recording on and returns the calls.
    std::vector<host::ServiceCall> RecordFlip() {
        std::vector<Color32> pixels = Image(6);
        int2 size{3, 2};
        Host().StartRecording();
        flipTextureY(pixels.data(), 6, &size);
        return Host().StopRecording();
    }

    // Flips a 3 x 2 image that must end in exactly one abort; returns the calls made.
    std::vector<host::ServiceCall> RecordFailingFlip(Color32* pixels, int32_t length, int2 size) {
        Host().StartRecording();
        CatchFailure([&] { flipTextureY(pixels, length, &size); });
        std::vector<host::ServiceCall> calls = Host().StopRecording();
        EXPECT_EQ(Host().AbortCount(), 1u);
        return calls;
    }
};

TEST_F(ArrayLifecycleTest, TheTemporaryIsCreatedAndDisposedInTheHostsOrder) {
    const AtomicSafetyHandle issued = Host().NewHandle();
    Host().SetCreatedHandle(issued);
    const size_t liveBefore = Host().LiveBlocks(4);

    const std::vector<host::ServiceCall> calls = RecordFlip();

    ASSERT_EQ(ServicesOf(calls),
              (std::vector<Service>{Service::MallocTracked, Service::Create_Injected,
                                    Service::get_IsExecutingJob, Service::IsDefaultValue,
                                    Service::CheckDeallocateAndThrow_Injected,
                                    Service::IsTempMemoryHandle_Injected, Service::Release_Injected,
                                    Service::FreeTracked}));
    const host::ServiceCall& malloc = calls[0];
    EXPECT_EQ(malloc.size, 24);
    EXPECT_EQ(malloc.alignment, 4);
    EXPECT_EQ(malloc.allocator, 4);
    EXPECT_EQ(malloc.callstacks, 0);
    EXPECT_TRUE(
        SameBytes(calls[1].handle, AtomicSafetyHandle{}));  // zeroed before the host fills it

    // IsDefaultValue is asked about the view's own handle, the others about copies of it.
    const void* ownHandle = calls[3].handleAddress;
    for (size_t i = 3; i <= 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameBytes(calls[i].handle, issued));
        if (i > 3) {
            EXPECT_NE(calls[i].handleAddress, ownHandle);
        }
    }
    EXPECT_EQ(calls[7].block, malloc.block);
    EXPECT_EQ(calls[7].allocator, 4);
    EXPECT_EQ(Host().LiveBlocks(4), liveBefore);
    EXPECT_TRUE(Host().Errors().empty());
}

// CheckDeallocateAndThrow_Injected is asked on every Dispose that frees, also when every test of
// the handle passes, with a copy of its own: what it writes there is not read back, so the later
// services still see the handle as issued. A handle the host has already released never reaches
// it: the exists test fails first and the library reports that itself.
TEST_F(ArrayLifecycleTest, TheDeallocateCheckGetsACopyOfEveryHandleThatIsStillLive) {
    const AtomicSafetyHandle issued = Host().NewHandle();
    Host().SetCreatedHandle(issued);
    {
        const ScopedScribblingCheck scribbling(Library(),
                                               Service::CheckDeallocateAndThrow_Injected);
        const std::vector<host::ServiceCall> calls = RecordFlip();
        ASSERT_EQ(ScribbledHandles().size(), 1u);
        EXPECT_TRUE(SameBytes(ScribbledHandles()[0], issued));
        ASSERT_EQ(ServicesOf(calls),
                  (std::vector<Service>{Service::MallocTracked, Service::Create_Injected,
                                        Service::get_IsExecutingJob, Service::IsDefaultValue,
                                        Service::IsTempMemoryHandle_Injected,
                                        Service::Release_Injected, Service::FreeTracked}));
        EXPECT_TRUE(SameBytes(calls[4].handle, issued));
        EXPECT_TRUE(SameBytes(calls[5].handle, issued));
    }

    Host().Reset();
    AtomicSafetyHandle released = Host().NewHandle();
    Host().SetVersionWord(released, static_cast<uint32_t>(released.version) + 8u);
    Host().SetCreatedHandle(released);
    Host().SetCheckPolicy([](Service, const AtomicSafetyHandle&) { return true; });
    std::vector<Color32> pixels = Image(6);
    const std::vector<host::ServiceCall> calls = RecordFailingFlip(pixels.data(), 6, {3, 2});
    const std::vector<Service> services = ServicesOf(calls);
    ASSERT_GE(services.size(), 2u);
    EXPECT_EQ(std::vector<Service>(services.end() - 2, services.end()),
              (std::vector<Service>{Service::IsDefaultValue, Service::dravo_abort}));
    EXPECT_EQ(
        std::count(services.begin(), services.end(), Service::CheckDeallocateAndThrow_Injected), 0);
    EXPECT_EQ(calls.back().typeName, kObjectDisposed);
}

// A temp memory handle is exchanged for the host's current temp handle before it is released;
// the safety id stays the one issued at creation.
TEST_F(ArrayLifecycleTest, ATempMemoryHandleIsReleasedAsTheHostsTempHandle) {
    const AtomicSafetyHandle issued = Host().NewHandle();
    const AtomicSafetyHandle temp = Host().NewHandle();
    Host().SetCreatedHandle(issued);
    Host().SetIsTempMemoryAnswer(true);
    Host().SetTempMemoryHandle(temp);

    const std::vector<host::ServiceCall> calls = RecordFlip();

    ASSERT_EQ(ServicesOf(calls),
              (std::vector<Service>{
                  Service::MallocTracked, Service::Create_Injected, Service::get_IsExecutingJob,
                  Service::IsDefaultValue, Service::CheckDeallocateAndThrow_Injected,
                  Service::IsTempMemoryHandle_Injected, Service::GetTempMemoryHandle_Injected,
                  Service::Release_Injected, Service::FreeTracked}));
    EXPECT_TRUE(SameBytes(calls[6].handle, AtomicSafetyHandle{}));
    const AtomicSafetyHandle released = calls[7].handle;
    EXPECT_EQ(released.versionWord, temp.versionWord);
    EXPECT_EQ(released.version, temp.version);
    EXPECT_EQ(released.safetyId, issued.safetyId);
}

TEST_F(ArrayLifecycleTest, CreationInsideAJobIsReportedAfterTheHandleIsIssued) {
    Host().SetExecutingJob(true);
    std::vector<Color32> pixels = Image(6);
    const std::vector<Color32> original = pixels;
    const size_t liveBefore = Host().LiveBlocks(4);

    const std::vector<host::ServiceCall> calls = RecordFailingFlip(pixels.data(), 6, {3, 2});

    ASSERT_EQ(ServicesOf(calls),
              (std::vector<Service>{Service::MallocTracked, Service::Create_Injected,
                                    Service::get_IsExecutingJob, Service::dravo_abort}));
    EXPECT_EQ(calls[3].typeName, kInvalidOperation);
    EXPECT_EQ(calls[3].message, "Jobs can only create Temp memory");
    EXPECT_EQ(pixels, original);
    // Memory obtained before a failure is not released.
    EXPECT_EQ(Host().LiveBlocks(4), liveBefore + 1);
}

TEST_F(ArrayLifecycleTest, ANegativeLengthIsReportedBeforeTheHostIsAskedForAnything) {
    std::vector<Color32> pixels = Image(6);
    for (const int32_t length : {-1, -6, std::numeric_limits<int32_t>::min()}) {
        SCOPED_TRACE(length);
        Host().Reset();
        const std::vector<host::ServiceCall> calls =
            RecordFailingFlip(pixels.data(), length, {3, 2});
        ASSERT_EQ(ServicesOf(calls), std::vector<Service>{Service::dravo_abort});
        EXPECT_EQ(calls[0].typeName, kArgumentOutOfRange);
        EXPECT_EQ(calls[0].message, "lengthLength must be >= 0");
    }
}

TEST_F(ArrayLifecycleTest, NullPixelsOrANullTemporaryAreReportedBeforeAnyPixelIsTouched) {
    std::vector<Color32> pixels = Image(6);
    const std::vector<Color32> original = pixels;
    const std::vector<Service> expected = {Service::MallocTracked, Service::Create_Injected,
                                           Service::get_IsExecutingJob, Service::dravo_abort};

    std::vector<host::ServiceCall> calls = RecordFailingFlip(nullptr, 6, {3, 2});
    ASSERT_EQ(ServicesOf(calls), expected);
    EXPECT_EQ(calls[3].typeName, kArgumentNull);
    EXPECT_EQ(calls[3].message, "destination");

    Host().Reset();
    Host().SetAllocatorAnswer([](int64_t, int32_t, int32_t) -> void* { return nullptr; });
    calls = RecordFailingFlip(pixels.data(), 6, {3, 2});
    ASSERT_EQ(ServicesOf(calls), expected);
    EXPECT_EQ(calls[3].typeName, kArgumentNull);
    EXPECT_EQ(calls[3].message, "source");
    EXPECT_EQ(pixels, original);

    // With both null, the pixels are tested first.
    Host().Reset();
    Host().SetAllocatorAnswer([](int64_t, int32_t, int32_t) -> void* { return nullptr; });
    calls = RecordFailingFlip(nullptr, 6, {3, 2});
    EXPECT_EQ(calls.back().message, "destination");
}

// The temporary is disposed after the image has been rewritten, so a refusal of Dispose leaves
// the image flipped.
TEST_F(ArrayLifecycleTest, AFailedDisposeComesAfterTheImageIsFlipped) {
    std::vector<Color32> pixels = Image(6);
    const std::vector<Color32> flipped = {pixels[3], pixels[4], pixels[5],
                                          pixels[0], pixels[1], pixels[2]};
    int2 size{3, 2};

    Host().SetCheckPolicy([](Service check, const AtomicSafetyHandle&) {
        return check != Service::CheckDeallocateAndThrow_Injected;
    });
    const host::Failure refused = CatchFailure([&] { flipTextureY(pixels.data(), 6, &size); });
    EXPECT_EQ(refused.typeName, kInvalidOperation);
    EXPECT_EQ(Host().AbortCount(), 0u);
    EXPECT_EQ(pixels, flipped);

    // A handle released before Dispose fails the exists test: the library's own report.
    Host().Reset();
    AtomicSafetyHandle released = Host().NewHandle();
    Host().SetVersionWord(released, static_cast<uint32_t>(released.version) + 8u);
    Host().SetCreatedHandle(released);
    Host().SetCheckPolicy([](Service, const AtomicSafetyHandle&) { return true; });
    const host::Failure disposed = CatchFailure([&] { flipTextureY(pixels.data(), 6, &size); });
    EXPECT_EQ(disposed.typeName, kObjectDisposed);
    EXPECT_EQ(disposed.message,
              "The NativeArray has been disposed, it is not allowed to access it");
    EXPECT_EQ(Host().AbortCount(), 1u);
    EXPECT_EQ(pixels, Image(6));  // flipped twice
}

// The exists test of Dispose ignores all three access bits; the write test of GetUnsafePtr
// ignores bits 0 and 2 only, so bit 1 sends it to the host, which allows.
TEST_F(ArrayLifecycleTest, AccessBitsOnTheTemporaryReachOnlyTheWriteCheck) {
    AtomicSafetyHandle issued = Host().NewHandle();
    Host().SetVersionWord(issued, static_cast<uint32_t>(issued.version) | 7u);
    Host().SetCreatedHandle(issued);
    const std::vector<host::ServiceCall> calls = RecordFlip();
    ASSERT_EQ(calls.size(), 9u);
    EXPECT_EQ(calls[3].service, Service::CheckWriteAndThrowNoEarlyOut_Injected);
    EXPECT_TRUE(SameBytes(calls[3].handle, issued));
    EXPECT_EQ(calls[4].service, Service::IsDefaultValue);
    EXPECT_NE(calls[3].handleAddress, calls[4].handleAddress);
    EXPECT_EQ(calls[8].service, Service::FreeTracked);
}

}  // namespace
}  // namespace pixcomp::test
