// Memory for the buffers a fuzz target hands the library, placed against pages that cannot be
// touched, so that any read or write past their ends faults at once, even one ASan would not see
// (an access inside another live block).
#pragma once

#include <cstddef>
#include <cstdint>

namespace pixcomp::fuzz {

class GuardedBlock {
  public:
    // `bytes` usable bytes between two inaccessible pages, flush against the one after them or,
    // with `flushEnd` false, against the one before them.
    GuardedBlock(size_t bytes, bool flushEnd);
    ~GuardedBlock();
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return bytes_; }

  private:
    uint8_t* mapping_ = nullptr;
    size_t mappedBytes_ = 0;
    uint8_t* data_ = nullptr;
    size_t bytes_ = 0;
};

}  // namespace pixcomp::fuzz
