// The OpenRaster fuzz target's second input form: the entries of an archive as plain records,
// which the target zips before reading, so that mutations reach stack.xml and the layer PNGs
// instead of stopping at a checksum. A record is a 2-byte name length, the name, a 4-byte data
// length, the data (lengths little-endian, cut to what is left); an input in this form starts
// with kRecordsMark. The tests write their documents in this form too, as seeds.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixcomp::fuzz {

inline constexpr std::string_view kRecordsMark = "ORA-ENTRIES\n";

using ArchiveRecord = std::pair<std::string, std::string>;  // name, data

inline std::string EncodeRecords(const std::vector<ArchiveRecord>& records) {
    std::string encoded(kRecordsMark);
    const auto number = [&encoded](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) encoded.push_back(char(value >> (8 * i)));
    };
    for (const auto& [name, data] : records) {
        number(name.size(), 2);
        encoded += name;
        number(data.size(), 4);
        encoded += data;
    }
    return encoded;
}

// The records of an input that starts with kRecordsMark (after it), read as far as they go.
inline std::vector<ArchiveRecord> DecodeRecords(std::string_view input) {
    std::vector<ArchiveRecord> records;
    const auto take = [&input](size_t count) {
        const std::string_view taken = input.substr(0, count);
        input.remove_prefix(taken.size());
        return taken;
    };
    const auto number = [&take](int bytes) {
        const std::string_view digits = take(size_t(bytes));
        uint64_t value = 0;
        for (size_t i = 0; i < digits.size(); ++i) value |= uint64_t(uint8_t(digits[i])) << (8 * i);
        return value;
    };
    while (!input.empty()) {
        std::string name(take(number(2)));
        std::string data(take(number(4)));
        records.emplace_back(std::move(name), std::move(data));
    }
    return records;
}

// The records stored (not compressed, which would only cost time) in a zip made in memory; a
// record libzip refuses (a bad name, one given twice) is left out, and "" comes back when libzip
// cannot make the archive at all.
inline std::string ZipStored(const std::vector<ArchiveRecord>& records) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = nullptr;
    if (buffer != nullptr) {
        zip_source_keep(buffer);
        archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    }
    std::string bytes;
    if (archive == nullptr) {
        if (buffer != nullptr) zip_source_free(buffer);
        zip_error_fini(&error);
        return bytes;
    }
    for (const auto& [name, data] : records) {
        zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, 0);
        if (index < 0) {
            zip_source_free(source);
            continue;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
    } else if (zip_source_open(buffer) == 0) {
        char chunk[1 << 14];
        for (zip_int64_t count; (count = zip_source_read(buffer, chunk, sizeof chunk)) > 0;) {
            bytes.append(chunk, size_t(count));
        }
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

}  // namespace pixcomp::fuzz
