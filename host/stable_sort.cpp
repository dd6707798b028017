/*
 * Bottom-up merge sort between base and scratch. The library sorts at most
 * 512 elements at a time (2-byte code-length entries once per decoded block,
 * 24-byte tree leaves twice per compressed block), so a plain merge is ample;
 * insertion sort makes the first runs. The element moves and the comparator
 * calls are the cost: the sizes the library uses get an instantiation of
 * their own, in which every copy is a fixed-size move the compiler inlines,
 * and other sizes take the generic path. Input that is already in order, as
 * the decoder's entries mostly are, costs one comparison per element and no
 * move; a merge whose two runs are already in order is one block move.
 */
#include "stable_sort.h"

#include <string.h>

namespace {

constexpr size_t kRun = 8; // insertion-sorted run length before merging

// Element size known at compile time (Size > 0) or given at run time.
template <size_t Size> struct Elements {
    size_t size;
    size_t bytes() const { return Size ? Size : size; }
    void copy(unsigned char *to, const unsigned char *from) const {
        memcpy(to, from, Size ? Size : size);
    }
};

template <size_t Size>
void insertion_sort(Elements<Size> e, unsigned char *base, size_t count,
                    stable_sort_compare_fn compare, unsigned char *tmp) {
    const size_t s = e.bytes();
    for (size_t i = 1; i < count; i++) {
        if (compare(base + (i - 1) * s, base + i * s) <= 0)
            continue;
        // Shift greater elements up one place; equal ones stay before it.
        e.copy(tmp, base + i * s);
        size_t j = i;
        do {
            e.copy(base + j * s, base + (j - 1) * s);
            j--;
        } while (j > 0 && compare(base + (j - 1) * s, tmp) > 0);
        e.copy(base + j * s, tmp);
    }
}

template <size_t Size>
void merge_sort(Elements<Size> e, unsigned char *base, unsigned char *scratch, size_t count,
                stable_sort_compare_fn compare) {
    const size_t s = e.bytes();
    size_t ordered = 1;
    while (ordered < count && compare(base + (ordered - 1) * s, base + ordered * s) <= 0)
        ordered++;
    if (ordered == count)
        return;
    // The insertion sort needs one element of temporary room: the scratch
    // array is free at that point.
    for (size_t i = 0; i < count; i += kRun)
        insertion_sort(e, base + i * s, count - i < kRun ? count - i : kRun, compare, scratch);

    unsigned char *from = base;
    unsigned char *to = scratch;
    for (size_t width = kRun; width < count; width *= 2) {
        for (size_t lo = 0; lo < count; lo += 2 * width) {
            size_t mid = lo + width < count ? lo + width : count;
            size_t hi = lo + 2 * width < count ? lo + 2 * width : count;
            if (mid == hi || compare(from + (mid - 1) * s, from + mid * s) <= 0) {
                memcpy(to + lo * s, from + lo * s, (hi - lo) * s);
                continue;
            }
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) {
                // Take from the right run only when strictly smaller.
                if (compare(from + b * s, from + a * s) < 0)
                    e.copy(to + out++ * s, from + b++ * s);
                else
                    e.copy(to + out++ * s, from + a++ * s);
            }
            memcpy(to + out * s, from + a * s, (mid - a) * s);
            out += mid - a;
            memcpy(to + out * s, from + b * s, (hi - b) * s);
        }
        unsigned char *t = from;
        from = to;
        to = t;
    }
    if (from != base)
        memcpy(base, from, count * s);
}

} // namespace

extern "C" bool stable_sort(void *base_v, void *scratch_v, size_t count, size_t size,
                            stable_sort_compare_fn compare) {
    if (count < 2)
        return true;
    if (base_v == nullptr || scratch_v == nullptr || size == 0 || compare == nullptr)
        return false;
    auto *base = static_cast<unsigned char *>(base_v);
    auto *scratch = static_cast<unsigned char *>(scratch_v);
    switch (size) {
    case 2:
        merge_sort(Elements<2>{2}, base, scratch, count, compare);
        break;
    case 24:
        merge_sort(Elements<24>{24}, base, scratch, count, compare);
        break;
    default:
        merge_sort(Elements<0>{size}, base, scratch, count, compare);
        break;
    }
    return true;
}
