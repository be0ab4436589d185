// Reads an entry's debug tables through the exported queries as a host would: every table may
// start at any address, so every value is copied out byte by byte.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pixcomp/abi.h"
#include "pixcomp/host.h"

namespace pixcomp::test {

// An entry id, a method hash or a document checksum.
using Digest = std::array<uint8_t, 16>;

struct MethodRecord {
    int32_t pointCount;
    int32_t firstPoint;
    int32_t one;
    int32_t index;
};

struct PointRecord {
    int32_t ilOffset;
    int32_t startLine;
    int32_t startColumn;
    int32_t endLine;
    int32_t endColumn;
    int32_t zero;
};

struct EntryTablesRead {
    uint64_t methodCount;
    uint64_t documentCount;
    uint64_t pointCount;
    std::vector<int32_t> methodDocuments;
    std::vector<MethodRecord> methods;
    std::vector<int32_t> pathOffsets;
    std::vector<std::string> paths;  // each read at its offset, up to its NUL
    std::vector<PointRecord> points;
    Digest id;
    std::vector<Digest> methodHashes;
    std::vector<int32_t> checksumIndices;
    std::vector<Digest> checksums;  // as many as checksumIndices has non-negative values
};

inline PixcompEntryDebugQueryFn EntryQuery(const host::Library& library, const std::string& id) {
    return reinterpret_cast<PixcompEntryDebugQueryFn>(
        library.Symbol(PIXCOMP_DEBUG_QUERY_PREFIX + id));
}

inline const uint8_t* TableAddress(PixcompEntryDebugQueryFn query, uint32_t arg) {
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(query(arg)));
}

template <class T>
std::vector<T> ReadRecords(const uint8_t* table, uint64_t count) {
    std::vector<T> records(count);
    if (count > 0) std::memcpy(records.data(), table, count * sizeof(T));
    return records;
}

inline std::string ReadString(const uint8_t* at) {
    std::string text;
    for (char c; std::memcpy(&c, at++, 1), c != '\0';) text.push_back(c);
    return text;
}

inline EntryTablesRead ReadEntryTables(PixcompEntryDebugQueryFn query) {
    EntryTablesRead tables;
    tables.methodCount = query(0);
    tables.documentCount = query(1);
    tables.pointCount = query(2);
    tables.methodDocuments = ReadRecords<int32_t>(TableAddress(query, 3), tables.methodCount);
    tables.methods = ReadRecords<MethodRecord>(TableAddress(query, 4), tables.methodCount);
    tables.pathOffsets = ReadRecords<int32_t>(TableAddress(query, 5), tables.documentCount);
    for (int32_t offset : tables.pathOffsets) {
        tables.paths.push_back(ReadString(TableAddress(query, 6) + offset));
    }
    tables.points = ReadRecords<PointRecord>(TableAddress(query, 7), tables.pointCount);
    std::memcpy(tables.id.data(), TableAddress(query, 8), tables.id.size());
    tables.methodHashes = ReadRecords<Digest>(TableAddress(query, 9), tables.methodCount);
    tables.checksumIndices = ReadRecords<int32_t>(TableAddress(query, 10), tables.documentCount);
    uint64_t checksumCount = 0;
    for (int32_t index : tables.checksumIndices) checksumCount += index >= 0 ? 1 : 0;
    tables.checksums = ReadRecords<Digest>(TableAddress(query, 11), checksumCount);
    return tables;
}

// The points of method m; none when its range lies outside the point table.
inline std::vector<PointRecord> MethodPoints(const EntryTablesRead& tables, size_t m) {
    const MethodRecord& method = tables.methods[m];
    if (method.firstPoint < 0 || method.pointCount < 0 ||
        static_cast<uint64_t>(method.firstPoint) + method.pointCount > tables.points.size()) {
        return {};
    }
    return {tables.points.begin() + method.firstPoint,
            tables.points.begin() + method.firstPoint + method.pointCount};
}

// "src/Editor/Tasks/PixelBlends.cpp" -> "PixelBlends"; "AtomicSafetyHandle.bindings.cs" ->
// "AtomicSafetyHandle.bindings".
inline std::string FileStem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace pixcomp::test
