// The reference host on its own: services called the way the library calls them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pixcomp/host.h>

#include <array>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

namespace pixcomp::host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Shared by the handle checks and the stub library's failure, which are both expected to report
// this type.
constexpr const char* kInvalidOperation = "System.InvalidOperationException";
constexpr const char* kDeallocated =
    "The Native Container has been deallocated, it is not allowed to access it";

// Compares the three fields, with the version word compared by address and not by the value it
// holds. Two copies of one handle therefore stay equal after a release changes the word.
bool operator==(const AtomicSafetyHandle& a, const AtomicSafetyHandle& b) {
    return a.versionWord == b.versionWord && a.version == b.version && a.safetyId == b.safetyId;
}

// Reaches the services through the same typed function pointers the library would hold, so these
// tests exercise the calling convention as well as the behaviour.
class HostTest : public ::testing::Test {
  protected:
    // The services as the library holds them.
    AtomicSafetyHandle Create() {
        // The service fills the handle through the pointer, so it starts out as all zeros.
        AtomicSafetyHandle handle{};
        host.ServiceFunction<Service::Create_Injected>()(&handle);
        return handle;
    }
    // The handle is taken by value and the service sees only this copy. The caller's handle keeps
    // its old version, which the tests of stale copies rely on.
    void Release(AtomicSafetyHandle handle) {
        host.ServiceFunction<Service::Release_Injected>()(&handle);
    }
    void* Malloc(int64_t size, int32_t alignment, int32_t label) {
        // The last argument is the call-stack count, which the recording test reads back as
        // callstacks.
        return host.ServiceFunction<Service::MallocTracked>()(size, alignment, label, 0);
    }
    void Free(void* block, int32_t label) {
        host.ServiceFunction<Service::FreeTracked>()(block, label);
    }
    // Runs one check on a copy; the failure it raises, or nullopt when access is allowed.
    std::optional<Failure> CheckOutcome(Service check, AtomicSafetyHandle copy) {
        // The check is chosen at run time, so the typed template accessor cannot be used. The
        // three checks share one signature, which makes a single cast fit them all.
        auto checkFn = reinterpret_cast<PixcompHandleCheckFn>(host.ServiceAddress(check));
        try {
            checkFn(&copy);
        } catch (const Failure& failure) {
            // Only a Failure counts as a refusal. Another kind of exception passes through and
            // fails the test.
            return failure;
        }
        return std::nullopt;
    }

    ScopedReset reset;
    // The tests share one host, and Reset leaves live blocks in place. Tests that count blocks
    // therefore compare with a count taken at their start rather than with zero.
    Host& host = Host::Instance();
};

// The checks that follow the same version rule, so tests can loop over them. CheckOutcome accepts
// only services with this signature.
constexpr std::array kChecks = {Service::CheckReadAndThrowNoEarlyOut_Injected,
                                Service::CheckWriteAndThrowNoEarlyOut_Injected,
                                Service::CheckDeallocateAndThrow_Injected};

// ---- Resolver ---------------------------------------------------------------------------------

struct NamedService {
    Service service;
    const char* name;
};

// A second, hand-written copy of the names, against which ServiceName and the resolver are both
// tested. A new service needs a row here to be covered.
constexpr NamedService kNamedServices[] = {
    {Service::dravo_abort, "dravo_abort"},
    {Service::IsDefaultValue,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::IsDefaultValue"},
    {Service::CheckReadAndThrowNoEarlyOut_Injected,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected"},
    {Service::CheckWriteAndThrowNoEarlyOut_Injected,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected"},
    {Service::CheckDeallocateAndThrow_Injected,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckDeallocateAndThrow_Injected"},
    {Service::IsTempMemoryHandle_Injected,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::IsTempMemoryHandle_Injected"},
    {Service::GetTempMemoryHandle_Injected,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::GetTempMemoryHandle_Injected"},
    {Service::Release_Injected,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::Release_Injected"},
    {Service::Create_Injected,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::Create_Injected"},
    {Service::SetNestedContainer_Injected,
     "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::SetNestedContainer_Injected"},
    {Service::MallocTracked, "Kevra.Collections.LowLevel.Unsafe.UnsafeUtility::MallocTracked"},
    {Service::FreeTracked, "Kevra.Collections.LowLevel.Unsafe.UnsafeUtility::FreeTracked"},
    {Service::get_IsExecutingJob, "Kevra.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob"},
};

TEST_F(HostTest, ResolverAnswersEachServiceByItsFullNameAndLogsRequests) {
    // A set drops duplicates, so its final size equals the number of rows only if no two services
    // share an address.
    std::set<void*> addresses;
    std::vector<std::string> names;
    for (const auto& [service, name] : kNamedServices) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(ServiceName(service), name);
        void* address = host.Resolver()(name);
        EXPECT_NE(address, nullptr);
        EXPECT_EQ(address, host.ServiceAddress(service));
        addresses.insert(address);
        names.push_back(name);
    }
    EXPECT_EQ(addresses.size(), std::size(kNamedServices));
    // Holds only if the log was empty at the start and keeps requests in the order they were made.
    EXPECT_EQ(host.Requests(), names);

    host.ClearRequests();
    EXPECT_TRUE(host.Requests().empty());
}

TEST_F(HostTest, ResolverAnswersNullForUnknownNames) {
    // Near misses of real names: empty, with a trailing space, without the namespace, and the
    // prefix alone. The resolver must match the whole string and nothing less.
    const char* unknown[] = {"", "dravo_abort ", "IsDefaultValue", "dravo.initialize",
                             "Kevra.Collections.LowLevel.Unsafe.AtomicSafetyHandle::"};
    for (const char* name : unknown) EXPECT_EQ(host.Resolver()(name), nullptr) << name;
    // A request is logged even when the answer is null.
    EXPECT_EQ(host.Requests().size(), std::size(unknown));
}

TEST_F(HostTest, OverriddenAnswersHoldUntilCleared) {
    int marker = 0;
    const char* mallocName = ServiceName(Service::MallocTracked);
    // The marker only lends a recognisable address. It is not a function and must not be called.
    host.OverrideAnswer("dravo_abort", &marker);
    // A null override is an answer in its own right and not the same as having no override: the
    // resolver must return null here, although the host does have this service.
    host.OverrideAnswer(mallocName, nullptr);
    host.OverrideAnswer("Other.Service", &marker);
    EXPECT_EQ(host.Resolver()("dravo_abort"), &marker);
    EXPECT_EQ(host.Resolver()(mallocName), nullptr);
    EXPECT_EQ(host.Resolver()("Other.Service"), &marker);

    host.ClearAnswerOverrides();
    EXPECT_EQ(host.Resolver()("dravo_abort"), host.ServiceAddress(Service::dravo_abort));
    EXPECT_EQ(host.Resolver()(mallocName), host.ServiceAddress(Service::MallocTracked));
    // With the override gone, a name the host does not know is back to null instead of falling
    // back to some default.
    EXPECT_EQ(host.Resolver()("Other.Service"), nullptr);
}

// ---- Abort ------------------------------------------------------------------------------------

TEST_F(HostTest, AbortThrowsACopyOfTheReport) {
    // The library's message lives in its stack frame; the report must survive it.
    char typeName[] = "System.IndexOutOfRangeException";
    // The text sits in a local array so that it can be overwritten below, as would happen to a
    // stack frame that has been left.
    char message[] = "Index 7 is out of range of '4' Length.";
    try {
        host.ServiceFunction<Service::dravo_abort>()(typeName, message);
        FAIL() << "abort returned";
    } catch (const Failure& failure) {
        // Overwrites both buffers before the failure is read. If it held pointers instead of
        // copies, the comparisons would see only x's. Stopping one byte short keeps the
        // terminating zero.
        std::memset(typeName, 'x', sizeof typeName - 1);
        std::memset(message, 'x', sizeof message - 1);
        EXPECT_EQ(failure.typeName, "System.IndexOutOfRangeException");
        EXPECT_EQ(failure.message, "Index 7 is out of range of '4' Length.");
        // Read through the standard base class, what() must join the type and the message with a
        // colon and a space.
        const std::exception& asStd = failure;
        EXPECT_STREQ(asStd.what(),
                     "System.IndexOutOfRangeException: Index 7 is out of range of '4' Length.");
    }
    EXPECT_THROW(host.ServiceFunction<Service::dravo_abort>()("T", "M"), Failure);
    // One abort came from the try block and one from the line above.
    EXPECT_EQ(host.AbortCount(), 2u);
}

// ---- Safety handles ---------------------------------------------------------------------------

TEST_F(HostTest, CreateIssuesAFreshLiveWordPerHandle) {
    AtomicSafetyHandle first = Create();
    AtomicSafetyHandle second = Create();
    for (const AtomicSafetyHandle& handle : {first, second}) {
        ASSERT_NE(handle.versionWord, nullptr);
        // A live handle carries the current value of its word, and the checks compare these two.
        EXPECT_EQ(static_cast<uint32_t>(handle.version), *handle.versionWord);
        // The low three bits hold the access bits and start out clear. The counter occupies the
        // bits above them, so it advances in steps of 8.
        EXPECT_EQ(handle.version & 7, 0);
        // A version of zero would look like that of a default handle.
        EXPECT_NE(handle.version, 0);
        for (Service check : kChecks) EXPECT_FALSE(CheckOutcome(check, handle));
    }
    EXPECT_NE(first.versionWord, second.versionWord);
    EXPECT_NE(first.safetyId, second.safetyId);
    // Handles made directly by the host must not share a word with those made through the service,
    // or releasing one would invalidate the other.
    EXPECT_NE(host.NewHandle().versionWord, second.versionWord);
}

TEST_F(HostTest, ReleaseBumpsTheCounterSoOldCopiesFailEveryCheck) {
    AtomicSafetyHandle handle = Create();
    Release(handle);
    // One release adds 1 to the counter above the three access bits, which is 8 in the word: a
    // version of 8 would leave the word at 16. The local handle still has the old version because
    // Release worked on a copy.
    EXPECT_EQ(*handle.versionWord, static_cast<uint32_t>(handle.version) + 8);
    for (Service check : kChecks) {
        SCOPED_TRACE(ServiceName(check));
        // The word has moved on while the copy has not, so read, write and deallocate access must
        // all be refused with the same type and text.
        std::optional<Failure> failure = CheckOutcome(check, handle);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->typeName, kInvalidOperation);
        EXPECT_EQ(failure->message, kDeallocated);
    }
    EXPECT_EQ(host.AbortCount(), 0u) << "a refused check is the host's failure, not a report";
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostTest, DefaultCheckComparesOnlyTheCounterAboveTheAccessBits) {
    struct Case {
        // The rule is that version and word must agree once the low three bits are dropped.
        // Version 13 and word 8 both give counter 1 and pass, while 8 and 16 give 1 and 2 and
        // fail. The pair 0x7FFFFFF8 and 0xFFFFFFF8 differs only in the top bit, so it fails only
        // if that bit is compared too.
        uint32_t version, word;
        bool allowed;
    };
    const Case cases[] = {
        {8, 8, true},   {8, 15, true},  {13, 8, true}, {15, 9, true},
        {8, 16, false}, {16, 8, false}, {8, 0, false}, {0x7FFFFFF8, 0xFFFFFFF8, false},
        {0, 7, true}};
    for (const Case& c : cases) {
        // A fresh handle per case provides a word of its own, and then both sides of the
        // comparison are planted.
        AtomicSafetyHandle handle = host.NewHandle();
        handle.version = static_cast<int32_t>(c.version);
        host.SetVersionWord(handle, c.word);
        for (Service check : kChecks) {
            // CheckOutcome is empty when access is allowed, so the negation turns it into the same
            // sense as the allowed flag.
            EXPECT_EQ(!CheckOutcome(check, handle), c.allowed)
                << ServiceName(check) << " version " << c.version << " word " << c.word;
        }
    }
    // With no word to compare, the check must refuse rather than read through the null pointer.
    AtomicSafetyHandle wordless{};
    EXPECT_TRUE(CheckOutcome(Service::CheckReadAndThrowNoEarlyOut_Injected, wordless));
}

TEST_F(HostTest, IsDefaultValueOnlyForTheAllZeroHandle) {
    uint32_t word = 0;
    // After the all-zero handle, the next three each have a single field set, so a comparison that
    // skipped one of the fields would answer 1 for one of them. The second has a word that exists
    // but holds zero, which must still not count as default.
    const AtomicSafetyHandle handles[] = {
        {nullptr, 0, 0}, {&word, 0, 0}, {nullptr, 8, 0}, {nullptr, 0, 1}, host.NewHandle()};
    auto isDefault = host.ServiceFunction<Service::IsDefaultValue>();
    std::vector<int> answers;
    for (AtomicSafetyHandle handle : handles) answers.push_back(isDefault(&handle));
    // The service answers with an integer, 1 for yes and 0 for no.
    EXPECT_THAT(answers, ElementsAre(1, 0, 0, 0, 0));
}

TEST_F(HostTest, TempMemoryHandleIsRecognisedAndFollowsItsWord) {
    auto getTemp = host.ServiceFunction<Service::GetTempMemoryHandle_Injected>();
    auto isTemp = host.ServiceFunction<Service::IsTempMemoryHandle_Injected>();
    AtomicSafetyHandle temp{};
    getTemp(&temp);
    // The service must hand out the very handle that the host reports as its own.
    EXPECT_TRUE(temp == host.TempMemoryHandle());
    EXPECT_EQ(isTemp(&temp), 1);
    AtomicSafetyHandle other = Create();
    EXPECT_EQ(isTemp(&other), 0);

    // Only the shared word changes. The local copy keeps its version, which is why it can serve
    // below as the point of comparison.
    Release(temp);
    AtomicSafetyHandle renewed{};
    getTemp(&renewed);
    // Renewal keeps the same word and takes on its new value, 8 higher than before, so a freshly
    // fetched temp handle is valid again while older copies are stale.
    EXPECT_EQ(renewed.versionWord, temp.versionWord);
    EXPECT_EQ(renewed.version, temp.version + 8);
    EXPECT_EQ(isTemp(&renewed), 1);
}

TEST_F(HostTest, VersionWordHelpersReachTheHandlesWord) {
    AtomicSafetyHandle handle = host.NewHandle();
    EXPECT_EQ(host.VersionWord(handle), handle.versionWord);
    host.SetVersionWord(handle, 0x1234);
    EXPECT_EQ(*handle.versionWord, 0x1234u);
    // A handle without a word has nowhere to store the value, so the helper throws instead of
    // writing through null.
    EXPECT_THROW(host.SetVersionWord(AtomicSafetyHandle{}, 1), std::invalid_argument);
}

// ---- Fault injection --------------------------------------------------------------------------

TEST_F(HostTest, CheckPolicyDecidesAndSeesTheCheckAndHandle) {
    std::vector<Service> seen;
    AtomicSafetyHandle handle = Create();
    // Returning true allows the access and false refuses it, here for the write check alone. The
    // lambda refers to local variables, so it must be replaced before they go out of scope, which
    // happens further down.
    host.SetCheckPolicy([&](Service check, const AtomicSafetyHandle& copy) {
        seen.push_back(check);
        EXPECT_TRUE(copy == handle);
        return check != Service::CheckWriteAndThrowNoEarlyOut_Injected;
    });
    EXPECT_FALSE(CheckOutcome(Service::CheckReadAndThrowNoEarlyOut_Injected, handle));
    std::optional<Failure> refused =
        CheckOutcome(Service::CheckWriteAndThrowNoEarlyOut_Injected, handle);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->typeName, kInvalidOperation);
    // The text names the kind of access, unlike the message for a deallocated container.
    EXPECT_THAT(refused->message, HasSubstr("write access"));
    EXPECT_FALSE(CheckOutcome(Service::CheckDeallocateAndThrow_Injected, handle));
    EXPECT_THAT(seen, ElementsAre(Service::CheckReadAndThrowNoEarlyOut_Injected,
                                  Service::CheckWriteAndThrowNoEarlyOut_Injected,
                                  Service::CheckDeallocateAndThrow_Injected));

    // A policy may allow what the version rule refuses.
    Release(handle);
    // The handle is stale by now, so only the policy can be what lets the check pass. This shows
    // that it replaces the version rule rather than adding to it.
    host.SetCheckPolicy([](Service, const AtomicSafetyHandle&) { return true; });
    EXPECT_FALSE(CheckOutcome(Service::CheckReadAndThrowNoEarlyOut_Injected, handle));
    // A null policy brings the version rule back, and the released handle is refused once more.
    host.SetCheckPolicy(nullptr);
    EXPECT_TRUE(CheckOutcome(Service::CheckReadAndThrowNoEarlyOut_Injected, handle));
}

TEST_F(HostTest, HandleAnswersCanBeReplaced) {
    AtomicSafetyHandle planted = host.NewHandle();
    // A recognisable id, so that a planted handle can be told from one the host issues itself.
    planted.safetyId = 777;
    host.SetCreatedHandle(planted);
    host.SetTempMemoryHandle(planted);
    AtomicSafetyHandle created = Create();
    AtomicSafetyHandle temp{};
    host.ServiceFunction<Service::GetTempMemoryHandle_Injected>()(&temp);
    EXPECT_TRUE(created == planted);
    EXPECT_TRUE(temp == planted);

    // IsDefaultValue would answer 1 for an all-zero handle, so the 0 expected below can come only
    // from the planted answer.
    AtomicSafetyHandle zero{};
    host.SetIsDefaultValueAnswer(false);
    host.SetIsTempMemoryAnswer(true);
    EXPECT_EQ(host.ServiceFunction<Service::IsDefaultValue>()(&zero), 0);
    EXPECT_EQ(host.ServiceFunction<Service::IsTempMemoryHandle_Injected>()(&zero), 1);

    // An empty optional ends the substitution, and handles are issued by the host again.
    host.SetCreatedHandle(std::nullopt);
    EXPECT_NE(Create().safetyId, 777);
}

TEST_F(HostTest, JobFlagIsAnsweredAsSet) {
    auto isExecutingJob = host.ServiceFunction<Service::get_IsExecutingJob>();
    // The flag is off by default and comes back as the integer 0 or 1.
    EXPECT_EQ(isExecutingJob(), 0);
    host.SetExecutingJob(true);
    EXPECT_EQ(isExecutingJob(), 1);
    host.SetExecutingJob(false);
    EXPECT_EQ(isExecutingJob(), 0);
}

// ---- Tracked allocator ------------------------------------------------------------------------

TEST_F(HostTest, MallocTrackedGivesAlignedWritableBlocks) {
    // Several sizes are no multiple of their alignment, such as 33 bytes at 16 or 7 bytes at 64,
    // so the allocator cannot count on the size being rounded already.
    struct Case {
        int64_t size;
        int32_t alignment;
    };
    for (const Case& c :
         {Case{1, 1}, Case{4, 4}, Case{100, 4}, Case{33, 16}, Case{7, 64}, Case{5000, 4096}}) {
        void* block = Malloc(c.size, c.alignment, 4);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u) << c.alignment;
        // Writes the whole block, so one that is too short can be caught by a memory checker or by
        // the heap itself.
        std::memset(block, 0xAB, static_cast<size_t>(c.size));
        Free(block, 4);
    }
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostTest, ZeroSizeBlocksAreDistinctAndLive) {
    // Counts are taken relative to the start because blocks from elsewhere may still be live.
    size_t before = host.LiveBlocks();
    void* first = Malloc(0, 4, 4);
    void* second = Malloc(0, 4, 4);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    // A request for no bytes still yields a block with an identity of its own, which is counted
    // and has to be freed.
    EXPECT_NE(first, second);
    EXPECT_EQ(host.LiveBlocks(), before + 2);
    Free(first, 4);
    Free(second, 4);
    EXPECT_EQ(host.LiveBlocks(), before);
}

TEST_F(HostTest, AccountsEveryLiveBlockBySizeAndLabel) {
    size_t blocks = host.LiveBlocks(), label4 = host.LiveBlocks(4), label2 = host.LiveBlocks(2);
    int64_t bytes = host.LiveBytes();
    // Sizes add up to 10 + 20 + 30 + 5 = 65 bytes, with three blocks under label 4 and one under
    // label 2.
    void* allocated[] = {Malloc(10, 4, 4), Malloc(20, 4, 4), Malloc(30, 4, 4), Malloc(5, 4, 2)};
    EXPECT_EQ(host.LiveBlocks(), blocks + 4);
    EXPECT_EQ(host.LiveBlocks(4), label4 + 3);
    EXPECT_EQ(host.LiveBlocks(2), label2 + 1);
    EXPECT_EQ(host.LiveBytes(), bytes + 65);

    // Frees the second block first, so the accounting cannot depend on the order of allocation. Of
    // the 65 bytes, 45 remain.
    Free(allocated[1], 4);
    EXPECT_EQ(host.LiveBlocks(4), label4 + 2);
    EXPECT_EQ(host.LiveBytes(), bytes + 45);
    Free(allocated[0], 4);
    Free(allocated[2], 4);
    // This block was allocated under label 2 and has to be freed under the same label, or an error
    // would be recorded.
    Free(allocated[3], 2);
    EXPECT_EQ(host.LiveBlocks(), blocks);
    EXPECT_EQ(host.LiveBytes(), bytes);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostTest, BadFreesAreRecordedInsteadOfCrashing) {
    size_t before = host.LiveBlocks();
    int notABlock = 0;
    // An address the allocator never gave out and a null pointer are treated alike: both are
    // recorded as unknown blocks.
    Free(&notABlock, 4);
    Free(nullptr, 4);
    void* block = Malloc(8, 4, 4);
    // Freeing under the wrong label records an error but still releases the block. That is why the
    // next call, with the right label, finds an unknown block and the live count ends where it
    // began.
    Free(block, 2);
    Free(block, 4);  // twice

    std::vector<std::string> errors = host.Errors();
    // Stops the test here if the count is off, since the checks below index into the list.
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_THAT(errors[0], HasSubstr("unknown block"));
    EXPECT_THAT(errors[1], HasSubstr("unknown block"));
    EXPECT_THAT(errors[2], HasSubstr("allocated under label 4 freed under label 2"));
    EXPECT_THAT(errors[3], HasSubstr("unknown block"));
    EXPECT_EQ(host.LiveBlocks(), before);
}

TEST_F(HostTest, InvalidAllocationRequestsAnswerNullAndAreRecorded) {
    size_t before = host.LiveBlocks();
    // Three ways to be invalid: a negative size, an alignment of zero, and an alignment of 12,
    // which is not a power of two.
    EXPECT_EQ(Malloc(-1, 4, 4), nullptr);
    EXPECT_EQ(Malloc(16, 0, 4), nullptr);
    EXPECT_EQ(Malloc(16, 12, 4), nullptr);
    EXPECT_EQ(host.Errors().size(), 3u);
    EXPECT_EQ(host.LiveBlocks(), before);
    // A refused request counts as a failed allocation besides being listed as an error.
    EXPECT_EQ(host.FailedAllocations(), 3u);
}

TEST_F(HostTest, AllocatorAnswerLendsBlocksTheHostNeverFrees) {
    size_t before = host.LiveBlocks(4);
    std::vector<std::tuple<int64_t, int32_t, int32_t>> asked;
    alignas(16) std::array<uint8_t, 64> buffer{};
    // The callback stands in for the allocator itself. It answers null for size 0 and otherwise
    // lends the local buffer, whose 64 bytes match the size asked for below.
    host.SetAllocatorAnswer([&](int64_t size, int32_t alignment, int32_t label) -> void* {
        asked.emplace_back(size, alignment, label);
        return size == 0 ? nullptr : buffer.data();
    });
    EXPECT_EQ(Malloc(0, 4, 4), nullptr);
    EXPECT_EQ(host.LiveBlocks(4), before);
    EXPECT_EQ(host.FailedAllocations(), 1u) << "a null answer is a failed allocation";

    EXPECT_EQ(Malloc(64, 4, 4), buffer.data());
    EXPECT_EQ(host.FailedAllocations(), 1u);
    // A lent block is tracked like any other, so its free is matched by address and label and is
    // no error.
    EXPECT_EQ(host.LiveBlocks(4), before + 1);
    Free(buffer.data(), 4);  // would crash if the host freed a block it did not allocate
    // The buffer must still be usable after the free, since its owner is this test and not the
    // host.
    buffer[0] = 1;
    EXPECT_EQ(host.LiveBlocks(4), before);
    EXPECT_THAT(asked, ElementsAre(std::tuple{0, 4, 4}, std::tuple{64, 4, 4}));
    // A null answer from the callback is not an error, unlike an invalid request to the host's own
    // allocator.
    EXPECT_TRUE(host.Errors().empty());

    // With the callback removed, the host's allocator serves again, which shows in a request for
    // zero bytes getting a block.
    host.SetAllocatorAnswer(nullptr);
    void* block = Malloc(0, 4, 4);
    EXPECT_NE(block, nullptr);
    Free(block, 4);
}

// Its own suite so that the concurrency runs (under the thread sanitizer) pick it out.
class HostConcurrencyTest : public HostTest {};

TEST_F(HostConcurrencyTest, AllocatorAndHandlesAreSafeFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    size_t blocksBefore = host.LiveBlocks();
    int64_t bytesBefore = host.LiveBytes();
    // Each thread appends only to its own vector, so the test itself needs no lock here.
    std::array<std::vector<uint32_t*>, kThreads> words;
    host.StartRecording();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Labels cycle through 2, 3 and 4 and are shifted per thread, so in the same round
                // different threads use different labels. Round 5 on thread 2, for example, uses 2
                // + 7 % 3 = 3.
                int32_t label = 2 + (round + t) % 3;
                auto* block = static_cast<uint8_t*>(Malloc(round % 97, 16, label));
                // Sizes run from 0 to 96. Touching the last byte shows that the block is really
                // there, and a zero-size block has no byte to touch.
                if (round % 97 != 0) block[round % 97 - 1] = static_cast<uint8_t>(t);
                AtomicSafetyHandle handle = Create();
                words[t].push_back(handle.versionWord);
                Release(handle);
                Free(block, label);
            }
        });
    }
    // The threads have to finish before the recording and the word lists are read, as both are
    // still being written until then.
    for (std::thread& thread : threads) thread.join();
    std::vector<ServiceCall> calls = host.StopRecording();

    EXPECT_EQ(host.LiveBlocks(), blocksBefore);
    EXPECT_EQ(host.LiveBytes(), bytesBefore);
    EXPECT_TRUE(host.Errors().empty());
    // Each round makes four service calls: allocate, create, release and free. That gives 8 * 2000
    // * 4 = 64000 records, and a lost one would show in the count.
    EXPECT_EQ(calls.size(), size_t{kThreads} * kRounds * 4);
    std::set<uint32_t*> distinct;
    for (const auto& perThread : words) distinct.insert(perThread.begin(), perThread.end());
    // All 16000 handles must have had different words, so a word is not handed out again even
    // after its handle has been released.
    EXPECT_EQ(distinct.size(), size_t{kThreads} * kRounds);
}

// ---- Recording --------------------------------------------------------------------------------

TEST_F(HostTest, RecordingIsOffUntilStarted) {
    // Two service calls that must leave no trace, because recording has not been started.
    Release(Create());
    EXPECT_TRUE(host.StopRecording().empty());
}

TEST_F(HostTest, RecordsEveryServiceCallWithItsArguments) {
    // Made before recording starts, so that only the service calls below end up in the log.
    AtomicSafetyHandle handle = host.NewHandle();
    AtomicSafetyHandle created{};
    AtomicSafetyHandle temp{};
    host.StartRecording();
    // Size 12, alignment 4, label 4 and call-stack count 0, checked field by field further down.
    void* block = host.ServiceFunction<Service::MallocTracked>()(12, 4, 4, 0);
    host.ServiceFunction<Service::Create_Injected>()(&created);
    host.ServiceFunction<Service::get_IsExecutingJob>()();
    host.ServiceFunction<Service::IsDefaultValue>()(&handle);
    CheckOutcome(Service::CheckReadAndThrowNoEarlyOut_Injected, handle);
    host.ServiceFunction<Service::IsTempMemoryHandle_Injected>()(&handle);
    host.ServiceFunction<Service::GetTempMemoryHandle_Injected>()(&temp);
    host.ServiceFunction<Service::Release_Injected>()(&handle);
    host.ServiceFunction<Service::FreeTracked>()(block, 4);
    host.ServiceFunction<Service::SetNestedContainer_Injected>()(&handle, 1);
    // Comes last and throws, so it also shows that a call is recorded even when it does not return
    // normally.
    EXPECT_THROW(host.ServiceFunction<Service::dravo_abort>()("Type", "text"), Failure);
    std::vector<ServiceCall> calls = host.StopRecording();

    std::vector<Service> services;
    for (const ServiceCall& call : calls) services.push_back(call.service);
    EXPECT_THAT(
        services,
        ElementsAre(Service::MallocTracked, Service::Create_Injected, Service::get_IsExecutingJob,
                    Service::IsDefaultValue, Service::CheckReadAndThrowNoEarlyOut_Injected,
                    Service::IsTempMemoryHandle_Injected, Service::GetTempMemoryHandle_Injected,
                    Service::Release_Injected, Service::FreeTracked,
                    Service::SetNestedContainer_Injected, Service::dravo_abort));
    // Guards the indexing below, which goes up to the eleventh call.
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_EQ(calls[0].size, 12);
    EXPECT_EQ(calls[0].alignment, 4);
    EXPECT_EQ(calls[0].allocator, 4);
    EXPECT_EQ(calls[0].callstacks, 0);
    // The record holds the returned block as well as the arguments, so an allocation can be
    // matched with the free that follows it.
    EXPECT_EQ(calls[0].block, block);
    EXPECT_EQ(calls[1].handleAddress, &created);
    EXPECT_TRUE(calls[1].handle == AtomicSafetyHandle{}) << "contents when the call began";
    EXPECT_EQ(calls[3].handleAddress, &handle);
    // Both the address and the contents are kept, so a record can be compared even after the
    // caller's handle has changed.
    EXPECT_TRUE(calls[3].handle == handle);
    EXPECT_TRUE(calls[4].handle == handle);
    EXPECT_TRUE(calls[7].handle == handle);
    EXPECT_EQ(calls[8].block, block);
    EXPECT_EQ(calls[8].allocator, 4);
    EXPECT_EQ(calls[10].typeName, "Type");
    EXPECT_EQ(calls[10].message, "text");
}

TEST_F(HostTest, StopEndsRecordingAndStartBeginsAfresh) {
    host.StartRecording();
    Create();
    host.StopRecording();
    Create();
    // The first stop has already handed over its calls, and the handle created after it must not
    // be in the list.
    EXPECT_TRUE(host.StopRecording().empty());

    host.StartRecording();
    // Starting twice must not make calls count twice.
    host.StartRecording();
    Create();
    EXPECT_EQ(host.StopRecording().size(), 1u);
}

// ---- Views ------------------------------------------------------------------------------------

TEST_F(HostTest, ViewSpansItsLengthWithAFreshHandle) {
    std::array<Color32, 5> pixels{};
    // Length 0 is the edge case: its maxIndex is -1, so no index lies within the range. Length 5
    // gives a maxIndex of 4.
    for (int32_t length : {0, 1, 5}) {
        NativeArray view = host.View(pixels.data(), length);
        EXPECT_EQ(view.buffer, pixels.data());
        EXPECT_EQ(view.length, length);
        EXPECT_EQ(view.minIndex, 0);
        EXPECT_EQ(view.maxIndex, length - 1);
        EXPECT_EQ(view.allocator, 1);
        EXPECT_EQ(view.reserved0, 0);
        EXPECT_EQ(view.reserved1, 0);
        EXPECT_FALSE(CheckOutcome(Service::CheckWriteAndThrowNoEarlyOut_Injected, view.safety));
    }
    // Two views of the same memory still get separate version words, so disposing of one does not
    // invalidate the other.
    EXPECT_NE(host.View(pixels.data(), 5).safety.versionWord,
              host.View(pixels.data(), 5).safety.versionWord);
    EXPECT_EQ(host.View(pixels.data(), 5, 4).allocator, 4);
    // The index arithmetic wraps instead of overflowing: INT32_MIN minus 1 becomes INT32_MAX. The
    // pixels are not read, so the impossible length does no harm.
    EXPECT_EQ(host.View(pixels.data(), INT32_MIN).maxIndex, INT32_MAX);
}

TEST_F(HostTest, DisposeReleasesTheHandleAndFreesHostLabels) {
    size_t before = host.LiveBlocks(4);
    // Four pixels of four bytes each fill the 16-byte block. The view carries the same label, 4,
    // as the allocation, so that Dispose can free it correctly.
    NativeArray canvas = host.View(static_cast<Color32*>(Malloc(16, 4, 4)), 4, 4);
    // A copy made beforehand keeps the old version, the way a second holder of the container
    // would.
    NativeArray stale = canvas;
    host.StartRecording();
    host.Dispose(canvas);
    EXPECT_TRUE(host.StopRecording().empty()) << "host-side disposal is not a service call";

    EXPECT_EQ(canvas.buffer, nullptr);
    EXPECT_EQ(canvas.allocator, 0);
    // Only the buffer and the allocator label are cleared. The length stays as it was.
    EXPECT_EQ(canvas.length, 4);
    EXPECT_EQ(host.LiveBlocks(4), before);
    // Disposal has released the handle, so access through the earlier copy is now refused.
    EXPECT_TRUE(CheckOutcome(Service::CheckReadAndThrowNoEarlyOut_Injected, stale.safety));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostTest, DisposeOfABorrowedViewOnlyDetaches) {
    std::array<Color32, 2> pixels{};
    // Labels under which Dispose must not free the buffer. The pixels live on the stack, so an
    // attempt to free them would be recorded as an unknown block.
    for (int32_t label : {1, 0, 64, -1}) {
        NativeArray view = host.View(pixels.data(), 2, label);
        host.Dispose(view);
        EXPECT_EQ(view.buffer, nullptr);
        EXPECT_EQ(view.allocator, 0);
    }
    EXPECT_TRUE(host.Errors().empty());
}

// ---- Reset ------------------------------------------------------------------------------------

TEST_F(HostTest, ResetRestoresEveryDefaultButKeepsLiveBlocks) {
    // Allocated before the allocator is replaced, so it is a real block that has to outlive the
    // reset.
    void* block = Malloc(8, 4, 4);
    size_t liveBlocks = host.LiveBlocks();
    // Released under the normal rules, this handle later tells whether the version rule is back:
    // the permissive policy set below would let it pass.
    AtomicSafetyHandle released = Create();
    Release(released);
    // From here to the start of recording, the test leaves something behind in the host's logs,
    // counters and overrides, so that the reset has state to undo.
    host.Resolver()("dravo_abort");
    host.OverrideAnswer("dravo_abort", nullptr);
    host.SetCheckPolicy([](Service, const AtomicSafetyHandle&) { return true; });
    host.SetAllocatorAnswer([](int64_t, int32_t, int32_t) { return nullptr; });
    host.SetIsDefaultValueAnswer(true);
    host.SetIsTempMemoryAnswer(true);
    host.SetCreatedHandle(AtomicSafetyHandle{});
    host.SetTempMemoryHandle(AtomicSafetyHandle{});
    host.SetExecutingJob(true);
    // Adds one failed allocation. The two calls after it add an error and an abort, so none of the
    // counters is zero before the reset.
    EXPECT_EQ(Malloc(8, 4, 4), nullptr);
    Free(nullptr, 4);
    EXPECT_THROW(host.ServiceFunction<Service::dravo_abort>()("T", "M"), Failure);
    host.StartRecording();

    host.Reset();

    EXPECT_TRUE(host.StopRecording().empty());
    // Read before the resolver is used again below, since that would add a new request.
    EXPECT_TRUE(host.Requests().empty());
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_EQ(host.AbortCount(), 0u);
    EXPECT_EQ(host.FailedAllocations(), 0u);
    EXPECT_EQ(host.LiveBlocks(), liveBlocks);
    EXPECT_EQ(host.Resolver()("dravo_abort"), host.ServiceAddress(Service::dravo_abort));
    EXPECT_TRUE(CheckOutcome(Service::CheckReadAndThrowNoEarlyOut_Injected, released));
    AtomicSafetyHandle zero{};
    EXPECT_EQ(host.ServiceFunction<Service::IsDefaultValue>()(&zero), 1);
    // The planted answer was yes, so a 0 shows that the handle is really being examined again.
    EXPECT_EQ(host.ServiceFunction<Service::IsTempMemoryHandle_Injected>()(&released), 0);
    // The planted handle was all zeros, so a word that is not null means handles are being issued
    // again.
    EXPECT_NE(Create().versionWord, nullptr);
    AtomicSafetyHandle temp{};
    host.ServiceFunction<Service::GetTempMemoryHandle_Injected>()(&temp);
    EXPECT_TRUE(temp == host.TempMemoryHandle());
    EXPECT_EQ(host.ServiceFunction<Service::get_IsExecutingJob>()(), 0);
    void* fresh = Malloc(4, 4, 4);
    EXPECT_NE(fresh, nullptr);
    Free(fresh, 4);
    // The block from before the reset is still tracked and can be freed as usual.
    Free(block, 4);
}

// ---- Library ----------------------------------------------------------------------------------

TEST(LibraryTest, LoadFailureCarriesTheLoadersText) {
    try {
        Library library("/nonexistent/libpixcomp.so");
        FAIL() << "loaded a missing file";
    } catch (const std::runtime_error& error) {
        EXPECT_THAT(error.what(), HasSubstr("/nonexistent/libpixcomp.so"));
        // This is the loader's own wording, so the exception must pass on its text and not just
        // say that loading failed.
        EXPECT_THAT(error.what(), HasSubstr("cannot open shared object file"));
    }
}

// ---- The processor the library needs ----------------------------------------------------------

// The bits as the processor manuals place them.
constexpr uint32_t kOsxsave = 1u << 27;  // CPUID.1:ECX
constexpr uint32_t kAvx = 1u << 28;      // CPUID.1:ECX
constexpr uint32_t kAvx2 = 1u << 5;      // CPUID.(7,0):EBX
constexpr uint64_t kXmm = 1u << 1;       // XCR0
constexpr uint64_t kYmm = 1u << 2;       // XCR0
// Also the refusal for a processor without AVX itself, since AVX2 is of no use without it.
constexpr const char* kLacksAvx2 = "this processor lacks AVX2, which libpixcomp.so needs";
constexpr const char* kLacksState =
    "the operating system does not save the AVX (YMM) registers, which libpixcomp.so needs";

// A processor with AVX2 and an OS that saves x87, XMM and YMM state, as common machines report.
constexpr ProcessorReading kCapable{0x16, kOsxsave | kAvx, kAvx2, 1 | kXmm | kYmm};

// Works on a copy and leaves maxLeaf as it was, so a case changes only the three words it names.
ProcessorReading With(ProcessorReading reading, uint32_t leaf1Ecx, uint32_t leaf7Ebx,
                      uint64_t xcr0) {
    reading.leaf1Ecx = leaf1Ecx;
    reading.leaf7Ebx = leaf7Ebx;
    reading.xcr0 = xcr0;
    return reading;
}

TEST(ProcessorTest, RefusesAProcessorOrOsWithoutEachThingTheObjectNeeds) {
    ProcessorReading oldLeaves = kCapable;
    oldLeaves.maxLeaf = 6;  // leaf 7 absent: its words echo another leaf's and mean nothing
    // Each refused case takes away something the object needs. In the one with AVX, AVX2 and an
    // XCR0 of 7 but no OSXSAVE, both state bits are set and it is still refused, because XCR0
    // counts only when OSXSAVE is set. The value 0xE7 contains bits 1 and 2 along with others,
    // which must not disturb the answer.
    const struct {
        const char* name;
        ProcessorReading reading;
        const char* refusal;  // nullptr: the object can run
    } cases[] = {
        {"capable", kCapable, nullptr},
        {"capable, with AVX-512 state and other bits besides",
         With(kCapable, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xE7), nullptr},
        {"nothing at all", ProcessorReading{}, kLacksAvx2},
        {"AVX without AVX2", With(kCapable, kOsxsave | kAvx, 0, 7), kLacksAvx2},
        {"AVX2 without AVX", With(kCapable, kOsxsave, kAvx2, 7), kLacksAvx2},
        {"AVX2 bit beyond the highest leaf", oldLeaves, kLacksAvx2},
        {"no AVX2 and no saved state either: the processor is named first",
         With(kCapable, kAvx, 0, 0), kLacksAvx2},
        {"XSAVE not enabled by the OS", With(kCapable, kAvx, kAvx2, 0), kLacksState},
        {"XCR0 is no answer without OSXSAVE", With(kCapable, kAvx, kAvx2, 7), kLacksState},
        {"XMM saved, YMM not", With(kCapable, kOsxsave | kAvx, kAvx2, 1 | kXmm), kLacksState},
        {"YMM saved, XMM not", With(kCapable, kOsxsave | kAvx, kAvx2, 1 | kYmm), kLacksState},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refusal = ProcessorRefusal(c.reading);
        // A null text cannot be turned into a string, so the capable cases are compared with an
        // empty optional instead.
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            EXPECT_EQ(refusal, std::optional<std::string>(c.refusal));
        }
    }
}

// The suites run the object on this machine, so it must read as capable.
TEST(ProcessorTest, ThisProcessorReadsAsCapable) {
    EXPECT_EQ(ProcessorRefusal(ReadProcessor()), std::nullopt);
}

TEST(LibraryTest, ARefusedProcessorIsNamedBeforeAnythingIsOpened) {
    // Has AVX and saved register state and lacks only AVX2, so exactly one refusal applies.
    const ProcessorReading withoutAvx2 = With(kCapable, kOsxsave | kAvx, 0, 7);
    try {
        Library library("/nonexistent/libpixcomp.so", withoutAvx2);
        FAIL() << "loaded for a processor without AVX2";
    } catch (const std::runtime_error& error) {
        // Not the loader's "cannot open shared object file": the file was never looked for.
        EXPECT_EQ(error.what(),
                  std::string("cannot load /nonexistent/libpixcomp.so: ") + kLacksAvx2);
    }
    // The counterpart: with a capable reading passed in, the stub is opened and its symbol can be
    // found. The temporary library lasts until the end of the statement, and the address is only
    // compared with null.
    EXPECT_NE(Library(PIXCOMP_HOST_STUB_PATH, kCapable).Symbol("StubFail"), nullptr);
}

// Uses a small stub object in place of the real library, so that loading, binding and failing can
// be tested without the compositing code.
class StubLibraryTest : public HostTest {
  protected:
    Library library{PIXCOMP_HOST_STUB_PATH};
};

TEST_F(StubLibraryTest, FindsExportsAndNamesMissingOnes) {
    EXPECT_NE(library.Symbol(PIXCOMP_INITIALIZE_NAME), nullptr);
    // Symbol answers null for a missing name and leaves the decision to the caller, while Entry
    // below throws.
    EXPECT_EQ(library.Symbol("ccc5f9dabfd031c54db57eb2d49e7441"), nullptr);
    try {
        library.Entry<PixcompBlendFn>("ccc5f9dabfd031c54db57eb2d49e7441");
        FAIL() << "a missing entry resolved";
    } catch (const std::runtime_error& error) {
        // The exception must name the entry, or a failed lookup could not be traced to its id.
        EXPECT_THAT(error.what(), HasSubstr("ccc5f9dabfd031c54db57eb2d49e7441"));
    }
}

TEST_F(StubLibraryTest, InitializeBindsThroughTheHostResolverAndFailuresCrossItsFrames) {
    library.Initialize();
    // The stub asks for a single service, and the request shows up in the host's log because
    // Initialize uses the host's resolver by default.
    EXPECT_THAT(host.Requests(), ElementsAre("dravo_abort"));
    auto fail = library.Entry<int (*)(int)>("StubFail");
    try {
        // The stub reports through the abort service, which throws. The exception then has to
        // unwind through the stub's own frames to reach the handler here.
        fail(1);
        FAIL() << "the failure did not leave the stub";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure.typeName, kInvalidOperation);
        EXPECT_EQ(failure.message, "stub failure");
    }
    EXPECT_EQ(host.AbortCount(), 1u);
}

// Answers null to every request and bypasses the host, so the host's log stays empty.
void* AnswerNothing(const char*) { return nullptr; }

TEST_F(StubLibraryTest, InitializeTakesAnotherResolverAndMovesKeepTheObjectLoaded) {
    library.Initialize(&AnswerNothing);
    EXPECT_TRUE(host.Requests().empty());

    // The loaded object passes to the new owner. The old one answers null for symbols from then on
    // instead of using a handle it no longer has.
    Library moved = std::move(library);
    EXPECT_NE(moved.Symbol("StubFail"), nullptr);
    EXPECT_EQ(library.Symbol("StubFail"), nullptr);
    // The earlier set-up left the stub without an abort service, so it must be bound again before
    // the failing call can throw.
    moved.Initialize();
    EXPECT_THROW(moved.Entry<int (*)(int)>("StubFail")(1), Failure);
}

}  // namespace
}  // namespace pixcomp::host
