/*
 * Maps the data pages and one guard page behind them in a single block, which the destructor
 * unmaps as a whole.
 */
#include "guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

GuardedBuffer::GuardedBuffer(size_t size) : size_(size) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: with 4096-byte pages, size 5000 takes 2 and size 0 takes none,
    // leaving just the guard page.
    data_pages_ = (size + page_ - 1) / page_;
    total_ = (data_pages_ + 1) * page_;
    void *m = mmap(nullptr, total_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) std::abort();
    base_ = static_cast<uint8_t *>(m);
    if (mprotect(base_ + data_pages_ * page_, page_, PROT_NONE) != 0) std::abort();
}

GuardedBuffer::GuardedBuffer(const Bytes &bytes) : GuardedBuffer(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data(), bytes.data(), bytes.size());
}

GuardedBuffer::~GuardedBuffer() {
    munmap(base_, total_);
}

} // namespace test_support
