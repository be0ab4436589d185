// Set-up as the host sees it: the resolver requests of dravo.initialize, and the statics.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/EntryIds.h"
#include "support/PixcompTest.h"

namespace pixcomp::test {
namespace {

// The names are spelled out here rather than taken from the host's own table, so a change to the
// text the library asks for shows up as a mismatch. Both prefixes end in "::", and a service name
// is appended directly.
const std::string kAbort = "dravo_abort";
const std::string kSafety = "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::";
const std::string kUtility = "Kevra.Collections.LowLevel.Unsafe.UnsafeUtility::";
const std::string kCheckRead = kSafety + "CheckReadAndThrowNoEarlyOut_Injected";
const std::string kCheckWrite = kSafety + "CheckWriteAndThrowNoEarlyOut_Injected";
const std::string kMalloc = kUtility + "MallocTracked";
const std::string kCreate = kSafety + "Create_Injected";
const std::string kJob = "Kevra.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob";
const std::string kTemp = kSafety + "GetTempMemoryHandle_Injected";
const std::string kNested = kSafety + "SetNestedContainer_Injected";

// The 64 requests of one set-up, in order, as the entry table lists the services.
std::vector<std::string> ExpectedRequests() {
    // Forty-two entries add up to 64 requests: 34 entries ask for the abort service alone, entries
    // 4 and 5 for two services each, entry 14 for twelve, entry 35 for eight and entry 37 for
    // three, so 34 + 4 + 12 + 8 + 3 = 61 plus the three that open the list.
    std::vector<std::string> requests;
    // Both ends are included, so abortFor(36, 36) adds exactly one request.
    auto abortFor = [&](int first, int last) {
        for (int i = first; i <= last; ++i) requests.push_back(kAbort);
    };
    abortFor(1, 3);
    for (int entry = 4; entry <= 5; ++entry) requests.insert(requests.end(), {kAbort, kCheckRead});
    abortFor(6, 13);
    requests.insert(
        requests.end(),
        {kAbort, kSafety + "IsDefaultValue", kUtility + "FreeTracked", kMalloc, kJob, kCheckWrite,
         kSafety + "CheckDeallocateAndThrow_Injected", kSafety + "IsTempMemoryHandle_Injected",
         kTemp, kSafety + "Release_Injected", kCreate, kNested});
    abortFor(15, 34);
    requests.insert(requests.end(),
                    {kAbort, kCheckRead, kMalloc, kJob, kCheckWrite, kTemp, kCreate, kNested});
    abortFor(36, 36);
    requests.insert(requests.end(), {kAbort, kCheckRead, kCheckWrite});
    abortFor(38, 42);
    return requests;
}

// A resolver that records and answers with distinct fake addresses, standing in for a host whose
// services live elsewhere. Nothing is called through them here.
std::vector<std::string> gRecorded;
void* RecordingResolver(const char* name) {
    gRecorded.emplace_back(name);
    // The name is stored first, so the size is at least 1 and the first answer is 0x1001. No
    // answer is null and no two within one set-up are equal.
    return reinterpret_cast<void*>(0x1000 + gRecorded.size());
}

class SetupTest : public HostTest {};

TEST_F(SetupTest, InitializeSendsTheSixtyFourRequestsInOrder) {
    const std::vector<std::string> expected = ExpectedRequests();
    ASSERT_EQ(expected.size(), 64u);

    // Drops whatever was logged before, so that the comparison covers this set-up alone.
    Host().ClearRequests();
    Library().Initialize();
    EXPECT_EQ(Host().Requests(), expected);

    gRecorded.clear();
    // The same order must come out with a foreign resolver, which shows that the requests do not
    // depend on the answers.
    Library().Initialize(&RecordingResolver);
    EXPECT_EQ(gRecorded, expected);
    Library().Initialize();  // back to the reference host for the other tests
}

TEST_F(SetupTest, ThirteenDistinctNamesAndAbortFortyTwoTimes) {
    const std::vector<std::string> expected = ExpectedRequests();
    EXPECT_EQ(std::count(expected.begin(), expected.end(), kAbort), 42);
    EXPECT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), 13u);
}

TEST_F(SetupTest, EachEntryBindsItsOwnServicesInTableOrder) {
    // One entry for each distinct list of services tried here. Unlike the full set-up, an entry's
    // own binder asks only for what that entry uses.
    const struct {
        const char* id;
        std::vector<std::string> services;
    } cases[] = {
        {"ccc5f9dabfd031c54db57eb2d49e7441", {kAbort}},
        {"e59d509ebc82e310a8a65f4e56b9f4eb", {kAbort, kCheckRead}},
        {"56406dcfe2a5d4dccb8e6dbafae98dd9",
         {kAbort, kCheckRead, kMalloc, kJob, kCheckWrite, kTemp, kCreate, kNested}},
        {"e4beef104b4efde37dc61fb3b586147b", {kAbort, kCheckRead, kCheckWrite}},
    };
    for (const auto& c : cases) {
        auto bind = reinterpret_cast<void (*)(PixcompResolver)>(
            Library().Symbol(std::string("dravo.initialize.externals.") + c.id));
        // Stops before the call below, which would otherwise go through a null pointer.
        ASSERT_NE(bind, nullptr) << c.id;
        Host().ClearRequests();
        bind(Host().Resolver());
        EXPECT_EQ(Host().Requests(), c.services) << c.id;
    }
}

TEST_F(SetupTest, StaticsDoNothing) {
    Host().ClearRequests();
    Host().StartRecording();
    for (const char* id : kEntryIds) {
        auto statics = reinterpret_cast<PixcompStaticsFn>(
            Library().Symbol(std::string("dravo.initialize.statics.") + id));
        ASSERT_NE(statics, nullptr) << id;
        statics();
    }
    // Neither a service call nor a resolver request may come from the statics, so both logs are
    // read.
    EXPECT_TRUE(Host().StopRecording().empty());
    EXPECT_TRUE(Host().Requests().empty());

    // The library still composites after every statics call.
    Color32 prev{10, 20, 30, 255}, in{200, 100, 50, 128}, out{};
    Entry<PixcompBlendFn>(PIXCOMP_ID_PixelBlends_Normal)(&prev, &in, &out);
    // An alpha of 128 is about 0.502, so red goes from 10 to 10 + 190 * 0.502 = 105.4, stored as
    // 105. Green and blue give 60 and 40 in the same way.
    EXPECT_EQ(out, (Color32{105, 60, 40, 255}));
}

}  // namespace
}  // namespace pixcomp::test
