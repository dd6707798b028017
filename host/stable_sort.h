/*
 * Stable sort over an array of fixed-size elements, with caller-supplied
 * scratch space (room for count elements), so it never allocates.
 */
#ifndef HOST_STABLE_SORT_H
#define HOST_STABLE_SORT_H

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*stable_sort_compare_fn)(const void *a, const void *b);

/*
 * Sorts count elements of size bytes at base in ascending order of compare;
 * equal elements keep their order. scratch may be overwritten.
 * Returns false only for unusable arguments (null pointers with count > 1,
 * size 0).
 */
bool stable_sort(void *base, void *scratch, size_t count, size_t size,
                 stable_sort_compare_fn compare);

#ifdef __cplusplus
}
#endif

#endif
