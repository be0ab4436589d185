// The service slots as later calls use them: a second set-up leaves every slot with the new
// answer, and a slot the resolver answered null is never called.
#include <csignal>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "support/PixcompTest.h"
#include "support/ViewSupport.h"

namespace pixcomp::test {
namespace {

using host::Service;

// ---- A second host ---------------------------------------------------------------------------
//
// Its services note that they were reached, then serve as the reference host's own do.

std::mutex gReachedMutex;
std::set<Service> gReached;

template <Service S, class Fn = typename host::ServiceType<S>::Fn>
struct Relay;

template <Service S, class Result, class... Args>
struct Relay<S, Result (*)(Args...)> {
    static Result Call(Args... args) {
        {
            std::lock_guard lock(gReachedMutex);
            gReached.insert(S);
        }
        return host::Host::Instance().ServiceFunction<S>()(args...);
    }
};

void* SecondResolver(const char* name) {
#define PIXCOMP_RELAY_ANSWER(token, serviceName, Type)                \
    if (std::string(name) == serviceName) {                           \
        return reinterpret_cast<void*>(&Relay<Service::token>::Call); \
    }
    PIXCOMP_SERVICES(PIXCOMP_RELAY_ANSWER)
#undef PIXCOMP_RELAY_ANSWER
    return nullptr;
}

// Every test here rebinds the library; the next one must find it bound to the reference host.
class RebindingTest : public HostTest {
  protected:
    void TearDown() override {
        HostTest::TearDown();
        Library().Initialize();
    }

    void FlipSmallImage() {
        std::vector<Color32> pixels(6);
        int2 size{3, 2};
        Entry<PixcompFlipTextureYFn>(PIXCOMP_ID_TextureTasks_FlipTextureY)(pixels.data(), 6, &size);
    }
};

TEST_F(RebindingTest, ASecondSetUpLeavesEverySlotWithTheNewAnswer) {
    gReached.clear();
    Library().Initialize(&SecondResolver);

    // Creation and Dispose of the temporary, with a temp memory handle to exchange.
    Host().SetIsTempMemoryAnswer(true);
    FlipSmallImage();
    // Both access checks, through versions that fail the read and the write test.
    std::vector<Color32> pixels(2);
    NativeArray view = Host().View(pixels.data(), 2);
    Host().SetVersionWord(view.safety, static_cast<uint32_t>(view.safety.version) | 3u);
    Entry<PixcompAddOpacityFn>(PIXCOMP_ID_TextureTasks_AddOpacity)(&view, 0.5f);
    // A failure report.
    view.length = 0;
    view.maxIndex = -1;
    RectInt combined{};
    const host::Failure failure = CatchFailure([&] {
        Entry<PixcompGetCombinedRectFn>(PIXCOMP_ID_TextureTasks_GetCombinedRect)(&view, &combined);
    });
    EXPECT_EQ(failure.typeName, kIndexOutOfRange);

    // Every service but SetNestedContainer_Injected, which is never called.
    std::set<Service> expected;
    for (int s = 0; s < host::kServiceCount; ++s) expected.insert(static_cast<Service>(s));
    expected.erase(Service::SetNestedContainer_Injected);
    EXPECT_EQ(gReached, expected);
}

// ---- Null slots ------------------------------------------------------------------------------

std::string UnboundMessage(const std::string& service) {
    return "The host service \"" + service +
           "\" is not bound: dravo.initialize was not called, or the resolver answered null";
}

TEST_F(RebindingTest, ANullSlotIsReportedWhenTheAbortServiceIsBound) {
    for (const Service service :
         {Service::MallocTracked, Service::Create_Injected, Service::get_IsExecutingJob,
          Service::IsDefaultValue, Service::CheckDeallocateAndThrow_Injected,
          Service::IsTempMemoryHandle_Injected, Service::Release_Injected, Service::FreeTracked}) {
        SCOPED_TRACE(host::ServiceName(service));
        Host().Reset();
        Host().OverrideAnswer(host::ServiceName(service), nullptr);
        Library().Initialize();
        Host().StartRecording();
        const host::Failure failure = CatchFailure([&] { FlipSmallImage(); });
        const std::vector<host::ServiceCall> calls = Host().StopRecording();
        EXPECT_EQ(failure.typeName, kInvalidOperation);
        EXPECT_EQ(failure.message, UnboundMessage(host::ServiceName(service)));
        EXPECT_EQ(Host().AbortCount(), 1u);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().service, Service::dravo_abort);
    }

    // The checks are needed only on a version mismatch.
    Host().Reset();
    Host().OverrideAnswer(host::ServiceName(Service::CheckReadAndThrowNoEarlyOut_Injected),
                          nullptr);
    Library().Initialize();
    std::vector<Color32> pixels(2);
    NativeArray view = Host().View(pixels.data(), 2);
    const auto isEmptyImage = Entry<PixcompIsEmptyImageFn>(PIXCOMP_ID_ImportUtilities_IsEmptyImage);
    EXPECT_EQ(isEmptyImage(&view), 1u);
    Host().SetVersionWord(view.safety, static_cast<uint32_t>(view.safety.version) | 1u);
    const host::Failure failure = CatchFailure([&] { isEmptyImage(&view); });
    EXPECT_EQ(failure.message,
              UnboundMessage(host::ServiceName(Service::CheckReadAndThrowNoEarlyOut_Injected)));
}

// Without an abort service a failure has nowhere to go, and the library traps rather than run on.
class RebindingDeathTest : public RebindingTest {};

TEST_F(RebindingDeathTest, WithoutAnAbortServiceAFailureTraps) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto unboundAbort = [&](const char* otherNull) {
        Host().OverrideAnswer("dravo_abort", nullptr);
        if (otherNull != nullptr) Host().OverrideAnswer(otherNull, nullptr);
        Library().Initialize();
    };
    // An index report.
    EXPECT_EXIT(
        {
            unboundAbort(nullptr);
            NativeArray view{};
            view.maxIndex = -1;
            view.safety = Host().NewHandle();
            RectInt combined{};
            Entry<PixcompGetCombinedRectFn>(PIXCOMP_ID_TextureTasks_GetCombinedRect)(&view,
                                                                                     &combined);
        },
        ::testing::KilledBySignal(SIGILL), "");
    // A null slot of another service.
    EXPECT_EXIT(
        {
            unboundAbort(host::ServiceName(Service::MallocTracked));
            FlipSmallImage();
        },
        ::testing::KilledBySignal(SIGILL), "");
}

}  // namespace
}  // namespace pixcomp::test
