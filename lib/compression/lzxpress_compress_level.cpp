/*
 * Plain LZ77 compression levels: the table of parameters, the working
 * memory each level needs, and the entry points.
 *
 * Level 0 is lzxpress_compress itself, its position table in the working
 * memory. Levels 1 to 9 choose a strategy and its parameters from one table
 * (the strategies are described in lzxpress_strategies.h). Ratios and speeds
 * over the benchmark corpus are in docs/levels.md ("Plain LZ77").
 */
#include "lzxpress.h"
#include "lzxpress_strategies.h"

namespace {

/* Working memory is taken at any alignment; the tables start on a cache line. */
constexpr size_t WORKMEM_ALIGN = 64;

/*
 * Levels 1..9: the strategy, then the position index (2^bits heads over a
 * hash of that many bytes), the candidates compared per search (1: heads
 * only, no chains), the length that ends a search, the misses after which
 * level 1 steps faster, and the positions the lazy levels look ahead.
 * Level 1 is the single probe of fast LZ77 coders; 2 and 3 keep short
 * chains; 4 to 6 look ahead; 7 to 9 price every parse of a block.
 */
constexpr plain_level LEVELS[LZXPRESS_LEVEL_MAX] = {
    /* strategy      bits bytes chain nice skip lazy */
    {PLAIN_GREEDY,    13,  4,    1,   64,  3,   0}, /* 1 */
    {PLAIN_GREEDY,    15,  4,    2,   32,  0,   0}, /* 2 */
    {PLAIN_GREEDY,    15,  3,    4,   32,  0,   0}, /* 3 */
    {PLAIN_LAZY,      15,  3,    8,   32,  0,   1}, /* 4 */
    {PLAIN_LAZY,      15,  3,   16,   64,  0,   1}, /* 5 */
    {PLAIN_LAZY,      15,  3,   32,  128,  0,   2}, /* 6 */
    {PLAIN_OPTIMAL,   15,  3,   16,   64,  0,   0}, /* 7 */
    {PLAIN_OPTIMAL,   15,  3,   64,  128,  0,   0}, /* 8 */
    {PLAIN_OPTIMAL,   15,  3,  256,  258,  0,   0}, /* 9 */
};

constexpr bool levels_buildable() {
    for (const plain_level &level : LEVELS)
        if (!plain_level_buildable(level)) return false;
    return true;
}
static_assert(levels_buildable(), "every level's strategy is built for its hash width");

size_t level_workmem(int level) {
    if (level == LZXPRESS_LEVEL_DEFAULT) return LZXPRESS_HASH_SIZE * sizeof(uint32_t);
    return plain_level_workmem(&LEVELS[level - 1]);
}

bool level_valid(int level) {
    return level == LZXPRESS_LEVEL_DEFAULT || (level >= LZXPRESS_LEVEL_MIN && level <= LZXPRESS_LEVEL_MAX);
}

} // namespace

size_t plain_level_workmem(const plain_level *level) {
    size_t size = sizeof(uint32_t) << level->hash_bits;
    if (level->max_chain > 1) size += CHAIN_SIZE * sizeof(uint32_t);
    if (level->strategy == PLAIN_OPTIMAL)
        size += (OPTIMAL_BLOCK + 1) * (sizeof(uint32_t) + 2 * sizeof(uint16_t));
    return size;
}

extern "C" size_t lzxpress_compress_level_workmem_size(int level) {
    if (!level_valid(level)) return 0;
    return level_workmem(level) + WORKMEM_ALIGN - 1;
}

extern "C" ssize_t lzxpress_compress_level(const uint8_t *input, size_t input_size, uint8_t *output,
                                           size_t output_capacity, int level, void *workmem,
                                           size_t workmem_size) {
    if (!level_valid(level) || workmem == nullptr) return -1;
    const size_t skip = (WORKMEM_ALIGN - uintptr_t(workmem) % WORKMEM_ALIGN) % WORKMEM_ALIGN;
    if (workmem_size < skip || workmem_size - skip < level_workmem(level)) return -1;
    void *const mem = static_cast<uint8_t *>(workmem) + skip;
    if (input_size == 0) return 0;
    if (input == nullptr || output == nullptr) return -1;

    if (level == LZXPRESS_LEVEL_DEFAULT)
        return lzxpress_compress_default(static_cast<uint32_t *>(mem), input, input_size, output,
                                         output_capacity);
    const plain_level *const params = &LEVELS[level - 1];
    plain_writer w;
    if (!writer_start(&w, output, output_capacity)) return -1;
    bool written = false;
    switch (params->strategy) {
    case PLAIN_GREEDY:
        written = plain_compress_greedy(params, mem, input, input_size, &w);
        break;
    case PLAIN_LAZY:
        written = plain_compress_lazy(params, mem, input, input_size, &w);
        break;
    case PLAIN_OPTIMAL:
        written = plain_compress_optimal(params, mem, input, input_size, &w);
        break;
    }
    return written ? writer_finish(&w) : -1;
}
