/* A C caller of the public headers: they must compile as C and link. */
#include <stdio.h>
#include <string.h>
#include <talloc.h>

#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "lzxpress_lznt1.h"

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

/* Large: keep it off the stack. */
static struct lzxhuff_compressor_mem cmp_mem;

int main(void) {
    static const uint8_t input[] = "abcabcabcabc";
    uint8_t packed[600];
    uint8_t unpacked[64];

    ssize_t n = lzxpress_compress(input, 12, packed, sizeof packed);
    check(n == 9, "plain compress of abcabcabcabc gives 9 bytes");
    ssize_t m = lzxpress_decompress(packed, (size_t)n, unpacked, sizeof unpacked);
    check(m == 12 && memcmp(unpacked, input, 12) == 0, "plain round trip");

    n = lzxpress_huffman_compress(&cmp_mem, input, 12, packed, sizeof packed);
    check(n >= 260, "huffman compress");
    m = lzxpress_huffman_decompress(packed, (size_t)n, unpacked, 12);
    check(m == 12 && memcmp(unpacked, input, 12) == 0, "huffman round trip");

    n = lzxpress_lznt1_compress(input, 12, packed, LZXPRESS_LZNT1_COMPRESS_BOUND(12));
    check(n > 0, "lznt1 compress");
    m = lzxpress_lznt1_decompress(packed, (size_t)n, unpacked, sizeof unpacked);
    check(m == 12 && memcmp(unpacked, input, 12) == 0, "lznt1 round trip");
    static unsigned char workmem[1 << 17];
    check(lzxpress_lznt1_compress_level_workmem_size(LZXPRESS_LEVEL_MAX) <= sizeof workmem,
          "lznt1 level working memory");
    n = lzxpress_lznt1_compress_level(input, 12, packed, sizeof packed, LZXPRESS_LEVEL_MAX,
                                      workmem, sizeof workmem);
    size_t good = 0, used = 0;
    m = lzxpress_lznt1_decompress_salvage(packed, (size_t)n, unpacked, sizeof unpacked, &good,
                                          &used);
    check(m == 12 && good == 12 && used == (size_t)n, "lznt1 level 9 round trip with salvage");

    TALLOC_CTX *ctx = talloc_new(NULL);
    uint8_t *out = NULL;
    n = lzxpress_huffman_compress_talloc(ctx, input, 12, &out);
    check(n >= 260 && out != NULL, "huffman compress under talloc");
    uint8_t *back = lzxpress_huffman_decompress_talloc(ctx, out, (size_t)n, 12);
    check(back != NULL && memcmp(back, input, 12) == 0, "huffman round trip under talloc");
    talloc_free(ctx);

    printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures != 0;
}
