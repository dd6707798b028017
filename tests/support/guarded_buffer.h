// Buffers that end at an unreadable page, so that any access past the end
// faults at once instead of passing silently.
#ifndef GUARDED_BUFFER_H
#define GUARDED_BUFFER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "test_support.h"

namespace test_support {

// `size` bytes placed so that the byte after the last one lies on a PROT_NONE
// page. Large sizes cost nothing until their pages are touched.
class GuardedBuffer {
  public:
    explicit GuardedBuffer(size_t size);
    // A copy of the bytes.
    explicit GuardedBuffer(const Bytes &bytes);
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;
    ~GuardedBuffer();

    uint8_t *data() { return base_ + data_pages_ * page_ - size_; }
    size_t size() const { return size_; }

  private:
    size_t size_, page_, data_pages_, total_;
    uint8_t *base_;
};

// Calls a codec entry point (compress or decompress) with its input and an
// output of exactly capacity bytes, both ending at unreadable pages. On
// success *out, if given, gets the result.
template <class Codec>
ssize_t run_guarded(Codec codec, const Bytes &in, size_t capacity, Bytes *out) {
    GuardedBuffer src(in);
    GuardedBuffer dst(capacity);
    const ssize_t r = codec(src.data(), src.size(), dst.data(), capacity);
    if (r >= 0 && out) out->assign(dst.data(), dst.data() + r);
    return r;
}

} // namespace test_support

#endif
