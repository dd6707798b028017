/*
 * Bottom-up merge sort between base and scratch. The library sorts at most
 * 512 elements at a time (code lengths, tree leaves), so a plain merge with
 * memcpy of whole elements is ample; insertion sort makes the first runs.
 */
#include "stable_sort.h"

#include <string.h>

namespace {

constexpr size_t kRun = 8; // insertion-sorted run length before merging

void insertion_sort(unsigned char *base, size_t count, size_t size,
                    stable_sort_compare_fn compare, unsigned char *tmp) {
    for (size_t i = 1; i < count; i++) {
        size_t j = i;
        // Strictly greater moves: equal elements keep their order.
        while (j > 0 && compare(base + (j - 1) * size, base + i * size) > 0)
            j--;
        if (j == i)
            continue;
        memcpy(tmp, base + i * size, size);
        memmove(base + (j + 1) * size, base + j * size, (i - j) * size);
        memcpy(base + j * size, tmp, size);
    }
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

    // The insertion sort needs one element of temporary room: the scratch
    // array is free at that point.
    for (size_t i = 0; i < count; i += kRun)
        insertion_sort(base + i * size, count - i < kRun ? count - i : kRun, size, compare,
                       scratch);

    unsigned char *from = base;
    unsigned char *to = scratch;
    for (size_t width = kRun; width < count; width *= 2) {
        for (size_t lo = 0; lo < count; lo += 2 * width) {
            size_t mid = lo + width < count ? lo + width : count;
            size_t hi = lo + 2 * width < count ? lo + 2 * width : count;
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) {
                // Take from the right run only when strictly smaller.
                if (compare(from + b * size, from + a * size) < 0)
                    memcpy(to + out++ * size, from + b++ * size, size);
                else
                    memcpy(to + out++ * size, from + a++ * size, size);
            }
            memcpy(to + out * size, from + a * size, (mid - a) * size);
            out += mid - a;
            memcpy(to + out * size, from + b * size, (hi - b) * size);
        }
        unsigned char *t = from;
        from = to;
        to = t;
    }
    if (from != base)
        memcpy(base, from, count * size);
    return true;
}
