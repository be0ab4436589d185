/*
 * Maps inaccessible pages and opens only the middle ones, leaving a guard page at each end.
 */
#include "GuardedMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace pixcomp::fuzz {

GuardedBlock::GuardedBlock(size_t bytes, bool flushEnd) : bytes_(bytes) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t usablePages = (bytes + page - 1) / page;
    mappedBytes_ = (usablePages + 2) * page;
    void* mapping = mmap(nullptr, mappedBytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) std::abort();
    mapping_ = static_cast<uint8_t*>(mapping);
    // Zero bytes open no page, so data_ then points at a guard page and any access faults.
    if (usablePages > 0 &&
        mprotect(mapping_ + page, usablePages * page, PROT_READ | PROT_WRITE) != 0) {
        std::abort();
    }
    // With 4096-byte pages, 5000 bytes open two; flushEnd starts the data 3192 bytes in, so it
    // ends at the guard.
    data_ = flushEnd ? mapping_ + page + usablePages * page - bytes : mapping_ + page;
}

GuardedBlock::~GuardedBlock() { munmap(mapping_, mappedBytes_); }

}  // namespace pixcomp::fuzz
