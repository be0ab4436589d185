// The debug query reads only constant data: any thread may query at any time, also while another
// thread runs set-up.
#include <atomic>
#include <thread>
#include <vector>

#include "support/PixcompTest.h"

namespace pixcomp::test {
namespace {

// Checks that concurrent reads give steady answers. The main thread first records every answer for
// 44 kinds and 14 arguments, then four readers repeat the same walk 200 times while another thread
// calls Initialize in a loop. Readers are joined before stop is set, so set-up keeps looping until
// the last of them has finished.
TEST(DebugQueryConcurrencyTest, AnswersStayTheSameWhileSetUpRuns) {
    const auto query =
        reinterpret_cast<PixcompDebugQueryFn>(Library().Symbol(PIXCOMP_DEBUG_QUERY_NAME));
    ASSERT_NE(query, nullptr);
    std::vector<uint64_t> expected;
    for (int32_t kind = 0; kind <= 43; ++kind) {
        for (int32_t arg = -1; arg <= 12; ++arg) expected.push_back(query(kind, arg));
    }

    std::atomic<bool> stop{false};
    std::thread setUp([&] {
        while (!stop.load()) Library().Initialize();
    });
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                // The counter restarts each round and follows the recording's loop order, so 44 x
                // 14 = 616 answers line up with expected.
                size_t i = 0;
                for (int32_t kind = 0; kind <= 43; ++kind) {
                    for (int32_t arg = -1; arg <= 12; ++arg) {
                        if (query(kind, arg) != expected[i++]) ++mismatches;
                    }
                }
            }
        });
    }
    for (std::thread& reader : readers) reader.join();
    stop.store(true);
    setUp.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace pixcomp::test
