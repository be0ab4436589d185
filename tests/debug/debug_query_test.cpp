// The debug query as a host sees it: the global query, the 42 per-entry queries, the counts and
// documents of every entry, and the rules every entry's tables keep.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "debug/CountTable.h"
#include "debug/DebugQueryReader.h"
#include "support/EntryIds.h"
#include "support/PixcompTest.h"

namespace pixcomp::test {
namespace {

// Asks the library for its tables and checks the answers against fixed numbers, against
// kCountTable and against each other. The suite's set-up reads the tables of all 42 entries once
// into a shared map, and most tests then only look at those copies. The tests of the raw answers
// call the global or per-entry query directly, and one test loads a second copy of the library to
// compare with the map. Entries are numbered from 1 throughout.
PixcompDebugQueryFn GlobalQuery() {
    return reinterpret_cast<PixcompDebugQueryFn>(Library().Symbol(PIXCOMP_DEBUG_QUERY_NAME));
}

// The index starts at 1 and kEntryIds at 0: index 1 picks kEntryIds[0] and 42 picks kEntryIds[41].
// An index of 0 would read before the array.
PixcompEntryDebugQueryFn QueryOfEntry(int index) {
    return EntryQuery(Library(), kEntryIds[index - 1]);
}

// Both ends of int32_t, each argument from -2 to 13 and one far value, so the edge between the
// last answered argument, 11, and the first empty one, 12, is crossed.
const std::vector<int32_t> kProbeArgs = {INT_MIN, -2, -1, 0,  1,  2,  3,  4,   5,      6,
                                         7,       8,  9,  10, 11, 12, 13, 100, INT_MAX};

class DebugQueryTest : public ::testing::Test {
  protected:
    // Runs once before the suite's first test. Each query is asserted non-null before
    // ReadEntryTables calls it; a failed assertion leaves this function at once, with the later
    // entries unread.
    static void SetUpTestSuite() {
        ASSERT_NE(GlobalQuery(), nullptr);
        for (int index = 1; index <= 42; ++index) {
            ASSERT_NE(QueryOfEntry(index), nullptr) << kEntryIds[index - 1];
            tables_[index] = ReadEntryTables(QueryOfEntry(index));
        }
    }
    // at() throws for an entry that set-up did not reach, where operator[] would quietly add an
    // empty record.
    static const EntryTablesRead& Tables(int index) { return tables_.at(index); }

    static inline std::map<int, EntryTablesRead> tables_;
};

// ---- The answers ------------------------------------------------------------------------------

TEST_F(DebugQueryTest, KindZeroGivesTheFormatWordAndTheEntryCount) {
    const PixcompDebugQueryFn query = GlobalQuery();
    EXPECT_EQ(query(0, 0), 0x20000u);
    EXPECT_EQ(query(0, 1), 42u);
    for (int32_t arg : {2, 3, -1, INT_MIN, INT_MAX}) EXPECT_EQ(query(0, arg), 0u) << arg;
}

TEST_F(DebugQueryTest, KindsOutsideTheEntriesGiveZero) {
    const PixcompDebugQueryFn query = GlobalQuery();
    // 43 is the first kind past the last entry. The negative kinds check that the sign is not
    // dropped, since -42 must not answer as entry 42.
    for (int32_t kind : {43, 44, -1, -42, INT_MIN, INT_MAX}) {
        for (int32_t arg : kProbeArgs) EXPECT_EQ(query(kind, arg), 0u) << kind << " " << arg;
    }
}

TEST_F(DebugQueryTest, KindKAnswersAsTheQueryOfEntryK) {
    for (int index = 1; index <= 42; ++index) {
        for (int32_t arg : kProbeArgs) {
            // The global query takes a signed argument and the entry query an unsigned one, so -1
            // is passed on as 0xFFFFFFFF. Both must still agree, which they do when each treats it
            // as past the tables.
            EXPECT_EQ(GlobalQuery()(index, arg), QueryOfEntry(index)(static_cast<uint32_t>(arg)))
                << "kind " << index << " arg " << arg;
        }
    }
}

TEST_F(DebugQueryTest, EntryQueriesAnswerZeroPastTheirTables) {
    for (int index = 1; index <= 42; ++index) {
        // 12 is the first argument without an answer; the last two values are what INT_MIN and -1
        // turn into as unsigned arguments.
        for (uint32_t arg : {12u, 13u, 1000u, 0x80000000u, 0xFFFFFFFFu}) {
            EXPECT_EQ(QueryOfEntry(index)(arg), 0u) << "entry " << index << " arg " << arg;
        }
        // Arguments 0 to 2 are left out here because they are counts, pinned by another test.
        for (uint32_t arg = 3; arg <= 11; ++arg) {
            EXPECT_NE(QueryOfEntry(index)(arg), 0u) << "entry " << index << " arg " << arg;
        }
    }
}

TEST_F(DebugQueryTest, MergeTexturesAnswersItsCounts) {
    const PixcompEntryDebugQueryFn merge =
        EntryQuery(Library(), "56406dcfe2a5d4dccb8e6dbafae98dd9");
    // Literal numbers read straight from the query, so this check depends on neither
    // ReadEntryTables nor kCountTable.
    EXPECT_EQ(merge(0), 100u);
    EXPECT_EQ(merge(1), 12u);
    EXPECT_EQ(merge(2), 957u);
}

TEST_F(DebugQueryTest, EveryEntryHasItsCountsAndDocuments) {
    ASSERT_EQ(kCountTable.size(), 42u);
    for (const EntryCounts& row : kCountTable) {
        const EntryTablesRead& tables = Tables(row.index);
        EXPECT_EQ(tables.methodCount, row.m) << row.method;
        EXPECT_EQ(tables.documentCount, row.d) << row.method;
        EXPECT_EQ(tables.pointCount, row.p) << row.method;
        // The vectors are compared element by element, so the documents must come in the table's
        // order as well as be the same set.
        std::vector<std::string> stems;
        for (const std::string& path : tables.paths) stems.push_back(FileStem(path));
        EXPECT_EQ(stems, row.documents) << row.method;
    }
}

// A copy of the object, loaded under another name, is a library that nobody has set up.
TEST_F(DebugQueryTest, AnObjectNeverSetUpAnswersTheSame) {
    // dladdr finds the file that holds the query's address, which is the library this process
    // really loaded.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(GlobalQuery()), &info), 0);
    // The process id keeps test processes running at the same time from overwriting each other's
    // copy. A file left behind by an earlier run with the same id is replaced.
    const std::filesystem::path copy = std::filesystem::temp_directory_path() /
                                       ("pixcomp-debug-query-" + std::to_string(getpid()) + ".so");
    std::filesystem::copy_file(info.dli_fname, copy,
                               std::filesystem::copy_options::overwrite_existing);
    {
        // The loader treats a separate file as a separate library, so this copy has its own static
        // data and the set-up done on the first one does not reach it. The block ends its life
        // before the file is removed.
        const host::Library fresh(copy.string());
        const auto query =
            reinterpret_cast<PixcompDebugQueryFn>(fresh.Symbol(PIXCOMP_DEBUG_QUERY_NAME));
        ASSERT_NE(query, nullptr);
        EXPECT_EQ(query(0, 0), 0x20000u);
        EXPECT_EQ(query(0, 1), 42u);
        for (int index = 1; index <= 42; ++index) {
            const EntryTablesRead unbound =
                ReadEntryTables(EntryQuery(fresh, kEntryIds[index - 1]));
            // The reference tables come from the suite's library. Hashes, paths and checksums are
            // compared by value, the points only by their number.
            const EntryTablesRead& bound = Tables(index);
            EXPECT_EQ(unbound.methodHashes, bound.methodHashes) << index;
            EXPECT_EQ(unbound.paths, bound.paths) << index;
            EXPECT_EQ(unbound.checksums, bound.checksums) << index;
            EXPECT_EQ(unbound.points.size(), bound.points.size()) << index;
        }
    }
    std::filesystem::remove(copy);
}

// ---- The rules of every entry's tables -------------------------------------------------------

TEST_F(DebugQueryTest, EntryIdBytesSpellTheExportedName) {
    for (int index = 1; index <= 42; ++index) {
        std::string spelled;
        // Each byte becomes two lower-case digits, with a leading zero where needed: 0x0a gives
        // "0a". The third char of the buffer holds the terminator.
        for (uint8_t byte : Tables(index).id) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02x", byte);
            spelled += pair;
        }
        EXPECT_EQ(spelled, kEntryIds[index - 1]);
    }
}

TEST_F(DebugQueryTest, MethodRangesAreConsecutiveAndCoverEveryPoint) {
    for (int index = 1; index <= 42; ++index) {
        const EntryTablesRead& tables = Tables(index);
        // Running total of the points seen so far. For methods with 3 and 5 points, firstPoint
        // must be 0 and then 3, and the total ends at 8, so there is no gap, overlap or leftover
        // point.
        int32_t next = 0;
        for (size_t m = 0; m < tables.methods.size(); ++m) {
            const MethodRecord& method = tables.methods[m];
            EXPECT_GE(method.pointCount, 1) << "entry " << index << " method " << m;
            EXPECT_EQ(method.firstPoint, next) << "entry " << index << " method " << m;
            EXPECT_EQ(method.one, 1) << "entry " << index << " method " << m;
            EXPECT_EQ(method.index, static_cast<int32_t>(m)) << "entry " << index;
            next += method.pointCount;
        }
        EXPECT_EQ(static_cast<uint64_t>(next), tables.pointCount) << "entry " << index;
    }
}

TEST_F(DebugQueryTest, DocumentsAreNumberedInOrderOfFirstUse) {
    for (int index = 1; index <= 42; ++index) {
        const EntryTablesRead& tables = Tables(index);
        ASSERT_FALSE(tables.methodDocuments.empty());
        EXPECT_EQ(tables.methodDocuments[0], 0) << "entry " << index;
        // The number the next new document must have. The sequence 0, 0, 1, 0, 2 passes and ends
        // at 3; the sequence 0, 2 fails because 2 is greater than 1.
        int32_t documentsSeen = 0;
        for (int32_t document : tables.methodDocuments) {
            EXPECT_LE(document, documentsSeen) << "entry " << index;
            if (document == documentsSeen) ++documentsSeen;
        }
        EXPECT_EQ(static_cast<uint64_t>(documentsSeen), tables.documentCount) << "entry " << index;
        // A set drops duplicates, so equal sizes mean that all paths differ.
        EXPECT_EQ(std::set<std::string>(tables.paths.begin(), tables.paths.end()).size(),
                  tables.paths.size())
            << "entry " << index << " lists a document twice";
    }
}

TEST_F(DebugQueryTest, PathsLieBackToBackFromOffsetZero) {
    for (int index = 1; index <= 42; ++index) {
        const EntryTablesRead& tables = Tables(index);
        int32_t expected = 0;
        for (size_t d = 0; d < tables.paths.size(); ++d) {
            EXPECT_EQ(tables.pathOffsets[d], expected) << "entry " << index << " document " << d;
            // The extra one is the terminating zero: after a path of 10 characters at offset 0,
            // the next must start at 11.
            expected += static_cast<int32_t>(tables.paths[d].size()) + 1;
        }
    }
}

TEST_F(DebugQueryTest, ExactlyTheProjectRelativeDocumentsCarryChecksums) {
    for (int index = 1; index <= 42; ++index) {
        const EntryTablesRead& tables = Tables(index);
        int32_t next = 0;
        for (size_t d = 0; d < tables.paths.size(); ++d) {
            // An absolute path starts with '/'. An empty path also counts as not relative, and
            // testing for it first keeps the index valid.
            const bool relative = !tables.paths[d].empty() && tables.paths[d][0] != '/';
            if (relative) {
                // Checksums are numbered over the relative documents alone. For relative,
                // absolute, relative the indices are 0, -1, 1, and next ends at 2, the number of
                // checksums.
                EXPECT_EQ(tables.checksumIndices[d], next++) << tables.paths[d];
            } else {
                EXPECT_EQ(tables.checksumIndices[d], -1) << tables.paths[d];
            }
        }
        EXPECT_EQ(static_cast<size_t>(next), tables.checksums.size()) << "entry " << index;
        EXPECT_GE(next, 1) << "entry " << index << ": document 0 is a source of the library";
        EXPECT_EQ(tables.checksumIndices[0], 0) << "entry " << index;
    }
}

TEST_F(DebugQueryTest, SequencePointsStartAtZeroAndTheirOffsetsGrow) {
    for (int index = 1; index <= 42; ++index) {
        const EntryTablesRead& tables = Tables(index);
        for (size_t m = 0; m < tables.methods.size(); ++m) {
            const std::vector<PointRecord> points = MethodPoints(tables, m);
            ASSERT_FALSE(points.empty());
            EXPECT_EQ(points[0].ilOffset, 0) << "entry " << index << " method " << m;
            for (size_t k = 1; k < points.size(); ++k) {
                // Strictly greater: two points of one method may not share an offset.
                EXPECT_GT(points[k].ilOffset, points[k - 1].ilOffset)
                    << "entry " << index << " method " << m << " point " << k;
            }
        }
    }
}

TEST_F(DebugQueryTest, SpansCountFromOneAndEndAfterTheyStart) {
    for (int index = 1; index <= 42; ++index) {
        for (const PointRecord& point : Tables(index).points) {
            EXPECT_GE(point.startLine, 1) << "entry " << index;
            EXPECT_GE(point.startColumn, 1) << "entry " << index;
            EXPECT_GE(point.endLine, point.startLine) << "entry " << index;
            // End columns are exclusive, so a span on one line needs an end column beyond its
            // start. Across lines the columns are unrelated: 4:20 to 5:3 is a valid span.
            if (point.endLine == point.startLine) {
                EXPECT_GT(point.endColumn, point.startColumn) << "entry " << index;
            } else {
                EXPECT_GE(point.endColumn, 1) << "entry " << index;
            }
            EXPECT_EQ(point.zero, 0) << "entry " << index;
        }
    }
}

// A method is the same method wherever it is listed: same document, checksum and points; and a
// document has the same checksum in every entry.
TEST_F(DebugQueryTest, MethodsAndDocumentsAreTheSameInEveryEntry) {
    // What the first entry that lists a method says about it, with that entry's number for the
    // failure message.
    struct Seen {
        std::string path;
        std::vector<PointRecord> points;
        int entry;
    };
    std::map<Digest, Seen> methods;
    std::map<std::string, Digest> checksums;
    for (int index = 1; index <= 42; ++index) {
        const EntryTablesRead& tables = Tables(index);
        for (size_t m = 0; m < tables.methods.size(); ++m) {
            Seen here{tables.paths[tables.methodDocuments[m]], MethodPoints(tables, m), index};
            // emplace leaves an existing key alone, so the first entry to list a method stays the
            // reference for all later ones, and at points to it.
            const auto [at, inserted] = methods.emplace(tables.methodHashes[m], here);
            if (inserted) continue;
            EXPECT_EQ(at->second.path, here.path)
                << "entries " << at->second.entry << ", " << index;
            // Has to stop the test on a difference: memcmp below reads here.points.size() records
            // from both vectors and would run past a shorter one.
            ASSERT_EQ(at->second.points.size(), here.points.size()) << "entry " << index;
            EXPECT_EQ(std::memcmp(at->second.points.data(), here.points.data(),
                                  here.points.size() * sizeof(PointRecord)),
                      0)
                << "entries " << at->second.entry << ", " << index << " method " << m;
        }
        for (size_t d = 0; d < tables.paths.size(); ++d) {
            // A document without a checksum has index -1, which must not be used to index the
            // checksums.
            if (tables.checksumIndices[d] < 0) continue;
            const Digest& checksum = tables.checksums[tables.checksumIndices[d]];
            // No test of inserted is needed: a new path is compared with the value just stored and
            // passes.
            const auto [at, inserted] = checksums.emplace(tables.paths[d], checksum);
            EXPECT_EQ(at->second, checksum) << tables.paths[d] << " in entry " << index;
        }
    }
    // Distinct methods over all entries; one that several entries list is counted once.
    EXPECT_EQ(methods.size(), 108u);
}

TEST_F(DebugQueryTest, NoEntryListsAMethodTwice) {
    for (int index = 1; index <= 42; ++index) {
        const std::vector<Digest>& hashes = Tables(index).methodHashes;
        EXPECT_EQ(std::set<Digest>(hashes.begin(), hashes.end()).size(), hashes.size())
            << "entry " << index;
    }
}

}  // namespace
}  // namespace pixcomp::test
