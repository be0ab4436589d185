// The debug query: dravo.debug_query(kind, arg) and, per entry, dravo.debug_query.<id>(arg). Every
// answer is a constant or the address of a table in read-only data, so the query needs no set-up,
// keeps no state and cannot fail.
#include <cstdint>
#include <string_view>

#include "frame/DebugTables.generated.h"
#include "frame/Export.h"
#include "pixcomp/abi.h"

namespace pixcomp::debug {
namespace {

inline constexpr uint64_t kFormatWord = 0x20000;

// The per-entry answers: 0 to 2 the counts, 3 to 11 the tables, anything else 0.
template <int Index>
uint64_t Answer(uint32_t arg) {
    using Entry = PackedEntry<Index>;
    switch (arg) {
        case 0:
            return Entry::Dimensions::kMethods;
        case 1:
            return Entry::Dimensions::kDocuments;
        case 2:
            return Entry::Dimensions::kPoints;
        default:
            break;
    }
    const uint32_t table = arg - 3;
    if (table >= static_cast<uint32_t>(kTableCount)) return 0;
    return reinterpret_cast<uintptr_t>(Entry::kBlock.data() + Entry::kLayout.offsets[table]);
}

constexpr uint8_t HexDigit(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
}

// The generated tables were made from the same entry table; this keeps them from drifting apart.
template <int Index>
consteval bool Describes(std::string_view id, std::string_view method) {
    const auto& source = EntryTables<Index>::kSource;
    for (int i = 0; i < 16; ++i) {
        const uint8_t pair =
            static_cast<uint8_t>(HexDigit(id[2 * i]) << 4 | HexDigit(id[2 * i + 1]));
        if (source.id[i] != pair) return false;
    }
    return method == EntryTables<Index>::kMethod;
}

}  // namespace
}  // namespace pixcomp::debug

#define PIXCOMP_DEFINE_DEBUG_QUERY(index, id, Class, Method, ...)                      \
    static_assert(pixcomp::debug::Describes<index>(id, #Class "." #Method),            \
                  "the debug tables of entry " #index " describe another entry");      \
    extern "C" PIXCOMP_EXPORT uint64_t PixcompDebugQuery##index(uint32_t arg) __asm__( \
        PIXCOMP_DEBUG_QUERY_PREFIX id);                                                \
    uint64_t PixcompDebugQuery##index(uint32_t arg) { return pixcomp::debug::Answer<index>(arg); }
PIXCOMP_ENTRIES(PIXCOMP_DEFINE_DEBUG_QUERY)
#undef PIXCOMP_DEFINE_DEBUG_QUERY

extern "C" PIXCOMP_EXPORT uint64_t PixcompDebugQuery(int32_t kind,
                                                     int32_t arg) __asm__(PIXCOMP_DEBUG_QUERY_NAME);

// Kind 0 describes the query itself; kinds from 1 on are the entries in table order.
uint64_t PixcompDebugQuery(int32_t kind, int32_t arg) {
    switch (kind) {
        case 0:
            return arg == 0 ? pixcomp::debug::kFormatWord : arg == 1 ? PIXCOMP_ENTRY_COUNT : 0;
#define PIXCOMP_DEBUG_QUERY_CASE(index, ...) \
    case index:                              \
        return PixcompDebugQuery##index(static_cast<uint32_t>(arg));
            PIXCOMP_ENTRIES(PIXCOMP_DEBUG_QUERY_CASE)
#undef PIXCOMP_DEBUG_QUERY_CASE
        default:
            return 0;
    }
}
