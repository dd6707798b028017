/* A C caller of the public headers: they must compile as C and link. */
#include <stdio.h>
#include <string.h>
#include <talloc.h>

#include "lzxpress.h"
#include "lzxpress_debug.h"
#include "lzxpress_huffman.h"
#include "lzxpress_levels.h"
#include "lzxpress_lznt1.h"
#include "lzxpress_version.h"
#include "lzxpress_smb2.h"

/* Counts failed checks over the whole run; main turns any nonzero count into exit status 1. */
static int failures;

/* Reports a failure and returns, so the checks after it still run and one run can list several
   failures. */
static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        failures++;
    }
}

/* Large: keep it off the stack. */
static struct lzxhuff_compressor_mem cmp_mem;
/* A fixed size rather than an allocation; smb2_round_trip first checks that the size the library
   asks for fits in it. */
static unsigned char smb2_workmem[300000];

/* An SMB2 message of 4096 zero bytes: one Pattern_V1 payload when chained. */
static void smb2_round_trip(void) {
    static uint8_t message[4096], transform[4096], back[4096];
    /* The calls below take a count with this array. A count of 2 offers both algorithms, a count
       of 1 only the leading LZ77, so the order of the entries matters. */
    const uint16_t algorithms[] = {LZXPRESS_SMB2_ALGORITHM_LZ77, LZXPRESS_SMB2_ALGORITHM_PATTERN_V1};
    size_t n = 0, m = 0;
    check(lzxpress_smb2_compress_workmem_size() <= sizeof smb2_workmem, "smb2 workmem size");
    enum lzxpress_smb2_status s = lzxpress_smb2_compress(
        message, sizeof message, algorithms, 2, 1, 0, transform,
        lzxpress_smb2_compress_bound(sizeof message), &n, smb2_workmem, sizeof smb2_workmem);
    /* The 16 bytes are the single Pattern_V1 payload: 8 of payload header and 8 for the pattern
       and its repetition count. Any second payload would make n larger. */
    check(s == LZXPRESS_SMB2_OK && n == LZXPRESS_SMB2_CHAINED_HEADER_SIZE + 16, "smb2 compress");
    s = lzxpress_smb2_decompressed_size(transform, n, 1 << 20, &m);
    check(s == LZXPRESS_SMB2_OK && m == sizeof message, "smb2 decompressed size");
    s = lzxpress_smb2_decompress(transform, n, algorithms, 2, 1 << 20, back, sizeof back, &m);
    check(s == LZXPRESS_SMB2_OK && m == sizeof message && memcmp(back, message, m) == 0,
          "smb2 round trip");
    /* Same transform, but with only LZ77 on offer its Pattern_V1 payload has to be refused. m
       still holds 4096 from the round trip, so finding 0 shows that the failing call reset it. */
    s = lzxpress_smb2_decompress(transform, n, algorithms, 1, 1 << 20, back, sizeof back, &m);
    check(s == LZXPRESS_SMB2_ALGORITHM_NOT_NEGOTIATED && m == 0, "smb2 refuses Pattern_V1");
    check(strcmp(lzxpress_smb2_status_string(s), "compression algorithm not negotiated") == 0,
          "smb2 status string");
}

int main(void) {
    static const uint8_t input[] = "abcabcabcabc";
    uint8_t packed[600];
    uint8_t unpacked[64];

    /* The length 12 leaves out the string's terminating zero. The 9 bytes expected are a 4-byte
       flag word, the literals a, b and c, and one 2-byte match of length 9 at distance 3. */
    ssize_t n = lzxpress_compress(input, 12, packed, sizeof packed);
    check(n == 9, "plain compress of abcabcabcabc gives 9 bytes");
    ssize_t m = lzxpress_decompress(packed, (size_t)n, unpacked, sizeof unpacked);
    check(m == 12 && memcmp(unpacked, input, 12) == 0, "plain round trip");

    /* 512 KiB shared by the plain and the LZNT1 level compressors, which run one after the other;
       each one's need is checked against it before its call. */
    static uint8_t workmem[1 << 19];
    check(lzxpress_compress_level_workmem_size(LZXPRESS_LEVEL_MAX) <= sizeof workmem,
          "level working memory fits");
    n = lzxpress_compress_level(input, 12, packed, sizeof packed, LZXPRESS_LEVEL_MAX, workmem,
                                sizeof workmem);
    size_t plain_good = 0, plain_used = 0;
    /* Salvage also reports how much output is good and how much input was used. On an intact
       stream these must be the full 12 bytes and the whole of n. */
    m = lzxpress_decompress_salvage(packed, (size_t)n, unpacked, sizeof unpacked, &plain_good,
                                    &plain_used);
    check(n > 0 && m == 12 && memcmp(unpacked, input, 12) == 0 && plain_good == 12 &&
              plain_used == (size_t)n,
          "plain level 9 round trip with salvage");

    /* Even 12 bytes of input give at least 260: the format opens with a 256-byte table of code
       lengths, and the coded bits follow it. */
    n = lzxpress_huffman_compress(&cmp_mem, input, 12, packed, sizeof packed);
    check(n >= 260, "huffman compress");
    /* The output length here is the exact 12, not the buffer's 64 as in the plain and LZNT1 calls. */
    m = lzxpress_huffman_decompress(packed, (size_t)n, unpacked, 12);
    check(m == 12 && memcmp(unpacked, input, 12) == 0, "huffman round trip");

    n = lzxpress_lznt1_compress(input, 12, packed, LZXPRESS_LZNT1_COMPRESS_BOUND(12));
    check(n > 0, "lznt1 compress");
    m = lzxpress_lznt1_decompress(packed, (size_t)n, unpacked, sizeof unpacked);
    check(m == 12 && memcmp(unpacked, input, 12) == 0, "lznt1 round trip");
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
    /* Frees the context together with everything allocated under it, so there is no separate free
       for the results, and they must not be used after this. */
    talloc_free(ctx);

    check(strcmp(lzxpress_version_string(), LZXPRESS_VERSION_STRING) == 0, "version string");
    lzxpress_set_debug_level(3);
    check(lzxpress_get_debug_level() == 3, "debug level read back");
    /* Puts the level back to 0 so that the SMB2 round trip below does not run at level 3. */
    lzxpress_set_debug_level(0);
    check(lzxpress_get_debug_level() == 0, "debug level back at 0");
    smb2_round_trip();

    /* The whole program counts as one test: three failed checks still print "0 passed, 1 failed". */
    printf("%d passed, %d failed\n", failures ? 0 : 1, failures ? 1 : 0);
    return failures != 0;
}
