/*
 * A program using the installed library, built through pkg-config, the CMake
 * package or add_subdirectory, against the shared and the static library.
 *
 * It defines names that the library uses inside (the host's debug functions,
 * stable_sort, emit_block) with other behaviour: it must link, the library
 * must keep calling its own, and the program must get its own.
 */
#include <stdbool.h>
#include <stdio.h>
#include <string.h>

#include "lzxpress.h"
#include "lzxpress_debug.h"
#include "lzxpress_huffman.h"
#include "lzxpress_version.h"

static int own_calls;

int debuglevel_get_class(int cls) {
    (void)cls;
    own_calls++;
    return 100; /* the library would log everything with this level */
}

void debuglevel_set_class(int cls, int level) {
    (void)cls, (void)level;
    own_calls++;
}

bool stable_sort(void *base, void *scratch, size_t count, size_t size,
                 int (*compare)(const void *, const void *)) {
    (void)base, (void)scratch, (void)count, (void)size, (void)compare;
    own_calls++;
    return false;
}

bool dbghdrclass(int level, int cls, const char *location, const char *func) {
    (void)level, (void)cls, (void)location, (void)func;
    own_calls++;
    return false;
}

bool dbgtext(const char *format, ...) {
    (void)format;
    own_calls++;
    return false;
}

long emit_block(void) {
    own_calls++;
    return -1;
}

static int failures;

static void check(bool ok, const char *what, const char *input) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s (%s)\n", what, input);
        failures++;
    }
}

/* Large: kept off the stack. */
static struct lzxhuff_compressor_mem cmp_mem;
static uint8_t input[200000];
static uint8_t packed[LZXPRESS_HUFFMAN_COMPRESS_BOUND(sizeof input)];
static uint8_t unpacked[sizeof input];

static void round_trips(size_t n, const char *name) {
    ssize_t size = lzxpress_compress(input, n, packed, LZXPRESS_COMPRESS_BOUND(n));
    check(size > 0 && (size_t)size <= LZXPRESS_COMPRESS_BOUND(n), "plain compress", name);
    if (size > 0)
        check(lzxpress_decompress(packed, (size_t)size, unpacked, n) == (ssize_t)n &&
                  memcmp(unpacked, input, n) == 0,
              "plain round trip", name);

    size =
        lzxpress_huffman_compress(&cmp_mem, input, n, packed, LZXPRESS_HUFFMAN_COMPRESS_BOUND(n));
    check(size >= 260 && (size_t)size <= LZXPRESS_HUFFMAN_COMPRESS_BOUND(n), "huffman compress",
          name);
    if (size > 0)
        check(lzxpress_huffman_decompress(packed, (size_t)size, unpacked, n) == (ssize_t)n &&
                  memcmp(unpacked, input, n) == 0,
              "huffman round trip", name);
}

int main(void) {
    static const char text[] = "to be or not to be, that is the question; ";
    for (size_t i = 0; i < sizeof input; i++)
        input[i] = (uint8_t)text[i % (sizeof text - 1)];
    round_trips(sizeof input, "text");
    round_trips(1, "one byte");

    /* Pseudo-random bytes: stored nearly as they are, several Huffman blocks. */
    uint32_t x = 12345;
    for (size_t i = 0; i < sizeof input; i++) {
        x = x * 1103515245u + 12345u;
        input[i] = (uint8_t)(x >> 24);
    }
    round_trips(sizeof input, "noise");

    /* Known results: 9 bytes for abcabcabcabc, 260 for one byte. */
    memcpy(input, "abcabcabcabc", 12);
    check(lzxpress_compress(input, 12, packed, sizeof packed) == 9, "plain size", "abc x4");
    check(lzxpress_huffman_compress(&cmp_mem, input, 1, packed, sizeof packed) == 260,
          "huffman size", "a");

    /* Above level 9 the Huffman codec logs through its own debug functions. */
    check(lzxpress_get_debug_level() == 0, "debug level 0 at start", "-");
    lzxpress_set_debug_level(10);
    check(lzxpress_get_debug_level() == 10, "debug level read back", "10");
    round_trips(12, "abc x4, logging");
    lzxpress_set_debug_level(0);

    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", LZXPRESS_VERSION_MAJOR, LZXPRESS_VERSION_MINOR,
             LZXPRESS_VERSION_PATCH);
    check(strcmp(version, LZXPRESS_VERSION_STRING) == 0, "version macros agree", version);
    check(strcmp(lzxpress_version_string(), LZXPRESS_VERSION_STRING) == 0,
          "the library is the version of its headers", lzxpress_version_string());

    check(own_calls == 0, "the library called none of the program's functions", "-");
    stable_sort(NULL, NULL, 0, 1, NULL);
    check(own_calls == 1, "the program gets its own stable_sort", "-");
    check(debuglevel_get_class(0) == 100 && own_calls == 2,
          "the program gets its own debuglevel_get_class", "-");

    printf("%s\n", failures ? "consumer: FAILED" : "consumer: all checks passed");
    return failures != 0;
}
