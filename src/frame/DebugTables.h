// The debug query's tables: for each entry, the source methods, documents and sequence points its
// code was built from. The build generates their content (DebugTables.generated.h) from the
// inventory and the sources; this header packs it, at compile time, into one byte block per entry
// in read-only data, the tables back to back with no padding, so that most of them start at
// unaligned addresses and a reader has to take them as bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace pixcomp::debug {

// Lines and columns count from 1; the end column is one past the span.
struct SequencePoint {
    int32_t ilOffset;
    int32_t startLine;
    int32_t startColumn;
    int32_t endLine;
    int32_t endColumn;
};

// One entry's tables as the generator writes them. M methods, D documents, P sequence points,
// C checksums; PathBytes is the size of the path blob with its terminating NULs.
template <int M, int D, int P, int C, int PathBytes>
struct EntrySource {
    uint8_t id[16];
    int32_t methodDocuments[M];
    int32_t methodPointCounts[M];
    int32_t pathOffsets[D];
    char paths[PathBytes];
    SequencePoint points[P];
    uint8_t methodHashes[M][16];
    int32_t checksumIndices[D];
    uint8_t checksums[C][16];
};

// The generator specializes this for every entry index with kMethod, the entry's own method as
// "Class.Method", and kSource, an EntrySource.
template <int Index>
struct EntryTables;

// The tables of one entry, in the order of the query answers 3 to 11.
enum class Table {
    MethodDocuments,
    Methods,
    PathOffsets,
    Paths,
    Points,
    Id,
    Hashes,
    ChecksumIndices,
    Checksums
};
inline constexpr int kTableCount = static_cast<int>(Table::Checksums) + 1;

inline constexpr int32_t kMethodRecordSize = 16;
inline constexpr int32_t kPointRecordSize = 24;
inline constexpr int32_t kDigestSize = 16;

// Where each table begins in the entry's block, and the block's size.
struct Layout {
    std::array<int32_t, kTableCount> offsets;
    int32_t size;

    constexpr int32_t Offset(Table table) const { return offsets[static_cast<int>(table)]; }
};

template <int M, int D, int P, int C, int PathBytes>
consteval Layout LayoutFor() {
    const std::array<int32_t, kTableCount> sizes = {
        4 * M,       kMethodRecordSize * M, 4 * D, PathBytes,      kPointRecordSize * P,
        kDigestSize, kDigestSize * M,       4 * D, kDigestSize * C};
    Layout layout{};
    int32_t offset = 0;
    for (int i = 0; i < kTableCount; ++i) {
        layout.offsets[i] = offset;
        offset += sizes[i];
    }
    layout.size = offset;
    return layout;
}

// An entry's counts and layout, read off the type of its EntrySource.
template <class Source>
struct SourceDimensions;

template <int M, int D, int P, int C, int PathBytes>
struct SourceDimensions<EntrySource<M, D, P, C, PathBytes>> {
    static constexpr int kMethods = M;
    static constexpr int kDocuments = D;
    static constexpr int kPoints = P;
    static constexpr Layout kLayout = LayoutFor<M, D, P, C, PathBytes>();
};

// Writes little-endian values into a block at compile time.
template <size_t N>
class BlockWriter {
  public:
    explicit constexpr BlockWriter(std::array<uint8_t, N>& block) : block_(block) {}

    constexpr void Seek(int32_t offset) { position_ = static_cast<size_t>(offset); }
    constexpr void Int32(int32_t value) {
        const auto bits = static_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) block_[position_++] = uint8_t(bits >> shift);
    }
    constexpr void Byte(uint8_t value) { block_[position_++] = value; }
    constexpr void Bytes(const uint8_t (&bytes)[16]) {
        for (uint8_t value : bytes) Byte(value);
    }

  private:
    std::array<uint8_t, N>& block_;
    size_t position_ = 0;
};

// The entry's block. A method record is (point count, first point, 1, method index); a point is
// (IL offset, start line, start column, end line, end column, 0).
template <size_t Size, int M, int D, int P, int C, int PathBytes>
consteval std::array<uint8_t, Size> Pack(const EntrySource<M, D, P, C, PathBytes>& source) {
    constexpr Layout layout = LayoutFor<M, D, P, C, PathBytes>();
    static_assert(layout.size == Size);
    std::array<uint8_t, Size> block{};
    BlockWriter<Size> out(block);
    out.Seek(layout.Offset(Table::MethodDocuments));
    for (int32_t document : source.methodDocuments) out.Int32(document);
    out.Seek(layout.Offset(Table::Methods));
    int32_t first = 0;
    for (int32_t method = 0; method < M; ++method) {
        out.Int32(source.methodPointCounts[method]);
        out.Int32(first);
        out.Int32(1);
        out.Int32(method);
        first += source.methodPointCounts[method];
    }
    out.Seek(layout.Offset(Table::PathOffsets));
    for (int32_t offset : source.pathOffsets) out.Int32(offset);
    out.Seek(layout.Offset(Table::Paths));
    for (char c : source.paths) out.Byte(static_cast<uint8_t>(c));
    out.Seek(layout.Offset(Table::Points));
    for (const SequencePoint& point : source.points) {
        for (int32_t value : {point.ilOffset, point.startLine, point.startColumn, point.endLine,
                              point.endColumn, 0}) {
            out.Int32(value);
        }
    }
    out.Seek(layout.Offset(Table::Id));
    out.Bytes(source.id);
    out.Seek(layout.Offset(Table::Hashes));
    for (const auto& hash : source.methodHashes) out.Bytes(hash);
    out.Seek(layout.Offset(Table::ChecksumIndices));
    for (int32_t index : source.checksumIndices) out.Int32(index);
    out.Seek(layout.Offset(Table::Checksums));
    for (const auto& checksum : source.checksums) out.Bytes(checksum);
    return block;
}

// An entry's block and where its tables lie in it.
template <int Index>
struct PackedEntry {
    using Dimensions = SourceDimensions<std::remove_cvref_t<decltype(EntryTables<Index>::kSource)>>;
    static constexpr Layout kLayout = Dimensions::kLayout;
    static constexpr std::array<uint8_t, kLayout.size> kBlock =
        Pack<kLayout.size>(EntryTables<Index>::kSource);
};

}  // namespace pixcomp::debug
