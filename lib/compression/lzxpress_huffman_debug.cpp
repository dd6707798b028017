/*
 * Diagnostics of the LZ77+Huffman codec: drawings of Huffman trees and
 * listings of decoding tables on standard error. The codec calls them only
 * when the debug level of class 0 is above 9; nothing here is read back, and
 * nothing here changes a tree, a table or a result.
 *
 * Facts the code relies on:
 *
 * - A tree of huffman_node records: a node is a leaf when it has no left
 *   child, a branch has both. Codes are at most 15 bits, so a leaf worth
 *   drawing lies at level 15 or above (the root is level 0); the printer keeps
 *   one trail entry per level 0..15 and reports deeper leaves on a line of
 *   their own instead of drawing them.
 * - A leaf line is drawn from the trail: entry k holds the count of the branch
 *   at level k while the walk is in its left subtree and -1 while it is in the
 *   right one. The deepest -1 above the leaf is where the line turns a
 *   corner; below it every branch is one whose left subtree starts on this
 *   line, so its count is drawn there.
 * - Symbols are 9 bits: 0..255 literals, 256..511 matches whose low 4 bits are
 *   the length code (length - 3, 15 = more length follows) and whose next 4
 *   bits n give distances 2^n .. 2^(n+1) - 1. 256 doubles as end of stream.
 * - The decoding table is an implicit binary tree: node i has the children
 *   2i + 1 (bit 0) and 2i + 2 (bit 1); a leaf holds its symbol, an inner node
 *   0xFFFF. The code of length l and value c sits at node 2^l - 1 + c, so
 *   node + 1 = 2^l + c is the code below a leading 1 bit. The identity also
 *   holds when both are computed in 16 bits, as the dump does: node and code
 *   wrap together, and a code of 0 means node 65535 at depth 16. The dump
 *   therefore queues node indices only and reads each code off its node.
 * - Off the paths of the current code the table holds stale entries, so on an
 *   incomplete code the dump can meet inner nodes below depth 15 and, through
 *   16-bit wrapping, walk in circles; its queue is bounded and never reused,
 *   which ends any walk after at most 65536 visits.
 */
#include <stdio.h>

#include "host/debug.h"
#include "lzxpress_huffman_internal.h"

namespace {

#define ESC "\033"

/* Levels 0..15 are recorded: a 15-bit code puts its leaf at level 15. */
constexpr int TRAIL_LEVELS = LZXHUFF_MAX_CODE_LENGTH + 1;
/* Trail value while the walk is in the right subtree of that level's branch. */
constexpr int32_t IN_RIGHT_SUBTREE = -1;

/* Room for the symbol text of a leaf; the longest, that of symbol 256, takes 59. */
constexpr size_t SYMBOL_TEXT_BYTES = 100;

/* Pairs the code dump may queue. The root's children take the first two. */
constexpr size_t DUMP_QUEUE_PAIRS = 65536;
/*
 * Pairs are always queued as siblings (2p + 1, 2p + 2), so the queue stores
 * only the parent p of each sibling pair: half the entries, 64 KiB of stack.
 */
constexpr size_t DUMP_QUEUE_PARENTS = DUMP_QUEUE_PAIRS / 2;
static_assert(DUMP_QUEUE_PARENTS == 32768, "one parent per two queued pairs");
/*
 * A walk that stays above depth 16 visits each node 1..65534 at most once, so
 * it queues fewer pairs than the queue holds: only a walk through stale inner
 * nodes at depth 15 can fill it.
 */
static_assert(DUMP_QUEUE_PAIRS > LZXHUFF_DECODE_TABLE_SIZE - 2, "a sound walk never fills it");

/* Records for a tree rebuilt from a table: a complete code of 512 symbols
 * has 512 leaves and 511 branches. */
constexpr size_t REBUILD_RECORDS = 1024;
static_assert(REBUILD_RECORDS >= 2 * LZXHUFF_SYMBOLS - 1, "room for every complete code");
constexpr uint32_t REBUILD_ROOT_COUNT = 10000;
/* Inner nodes below this index have both children inside 1..65534. */
constexpr uint32_t REBUILD_LAST_INNER = (LZXHUFF_DECODE_TABLE_SIZE - 2 - 2) / 2;

/* Cells of a leaf line, one per level above the leaf (UTF-8 box drawing). */
const char CELL_CORNER[] = "      ╰─";
const char CELL_LINE[] = "      │ ";
const char CELL_BLANK[] = "        ";
static_assert(sizeof CELL_CORNER - 1 == 12 && sizeof CELL_LINE - 1 == 10, "UTF-8 widths");

template <size_t N> void put_cell(const char (&cell)[N]) {
    fwrite(cell, 1, N - 1, stderr);
}

/* The readable form of a symbol: a literal byte or the match it stands for. */
void format_symbol(char *text, size_t size, unsigned s) {
    if (s < 32) {
        // The control picture U+2400 + s, in UTF-8.
        snprintf(text, size, ESC "[1;32m%02x" ESC "[0m " ESC "[1;33m%c%c%c" ESC "[0m", s, 0xE2,
                 0x90, 0x80 + s);
    } else if (s < 127) {
        snprintf(text, size, ESC "[1;32m%2x" ESC "[0m '" ESC "[10;32m%c" ESC "[0m'", s, s);
    } else if (s < LZXHUFF_MATCH_SYMBOL) {
        snprintf(text, size, ESC "[1;32m%2x" ESC "[0m", s);
    } else {
        unsigned length_code = lzxhuff_symbol_length_code(s), n = lzxhuff_symbol_distance_bits(s);
        snprintf(text, size,
                 " " ESC "[0;33mlen:%2zu%s, dist:%u-%u " ESC "[0m " ESC "[1;32m%3x" ESC "[0m%s",
                 length_code + LZXHUFF_MIN_MATCH, length_code == LZXHUFF_EXTRA_LENGTH_CODE ? "+" : "",
                 1u << n, (2u << n) - 1, s,
                 s == LZXHUFF_END_OF_STREAM_SYMBOL ? " " ESC "[1;31mEOF" ESC "[0m" : "");
    }
}

void print_leaf(const huffman_node *leaf, const int32_t *trail, int level) {
    if (level >= TRAIL_LEVELS) {
        fprintf(stderr,
                " " ESC "[1;31m Max depth exceeded! (%d)" ESC
                "[0m  symbol %#3x claimed depth %d count %d\n",
                level, unsigned{leaf->symbol}, int{leaf->depth}, static_cast<int>(leaf->count));
        return;
    }
    int corner = -1; // the deepest level whose branch the walk left to the right
    for (int k = 0; k < level; k++)
        if (trail[k] == IN_RIGHT_SUBTREE) corner = k;

    char path[TRAIL_LEVELS]; // the code: up to 15 bits and a terminator
    for (int k = 0; k < level; k++) {
        bool right = trail[k] == IN_RIGHT_SUBTREE;
        if (k > corner)
            fprintf(stderr, "%5d─┬─", trail[k]);
        else if (k == corner)
            put_cell(CELL_CORNER);
        else if (right)
            put_cell(CELL_BLANK);
        else
            put_cell(CELL_LINE);
        path[k] = right ? '1' : '0';
    }
    path[level] = '\0';

    char symbol[SYMBOL_TEXT_BYTES];
    format_symbol(symbol, sizeof symbol, leaf->symbol);
    fprintf(stderr, "──%5d %s " ESC "[2;37m%s" ESC "[0m\n", static_cast<int>(leaf->count), symbol,
            path);
}

/* The code bits below the leading 1 of code (not 0), most significant first. */
void format_code(char *text, uint16_t code) {
    int top = 15;
    while (!(code >> top))
        top--;
    for (int bit = top - 1; bit >= 0; bit--)
        *text++ = static_cast<char>('0' + ((code >> bit) & 1));
    *text = '\0';
}

#define LOCATION_TEXT(line) "lib/compression/lzxpress_huffman:" #line
#define LOCATION(line) LOCATION_TEXT(line)

/* One message of the code dump, at level 5 of class 0, located at its own line. */
#define TREE_CODES_LOG(...)                                                                        \
    do {                                                                                           \
        if (debuglevel_get_class(0) > 4 &&                                                         \
            dbghdrclass(5, 0, LOCATION(__LINE__), "debug_tree_codes") &&                           \
            dbgtext("%s: ", "debug_tree_codes"))                                                   \
            dbgtext(__VA_ARGS__);                                                                  \
    } while (0)

} // namespace

void debug_huffman_tree_print(struct huffman_node *node, int32_t *trail, int depth) {
    if (node == nullptr) return;
    if (node->left == nullptr) {
        print_leaf(node, trail, depth);
        return;
    }
    if (depth < TRAIL_LEVELS) trail[depth] = static_cast<int32_t>(node->count);
    debug_huffman_tree_print(node->left, trail, depth + 1);
    if (depth < TRAIL_LEVELS) trail[depth] = IN_RIGHT_SUBTREE;
    debug_huffman_tree_print(node->right, trail, depth + 1);
}

/*
 * Lists the codes breadth first, which is the canonical order: by length,
 * then by value. The walk takes the queued pairs in order and never reuses a
 * queue place, so it ends after at most DUMP_QUEUE_PAIRS visits; a walk that
 * would queue more ends the dump with a message saying so.
 */
void debug_tree_codes(const uint16_t *table) {
    uint16_t parents[DUMP_QUEUE_PARENTS];
    size_t head = 0, tail = 0;
    size_t inner_nodes = 0;

    parents[tail++] = 0; // the root's children (1, 10b) and (2, 11b); the root is not visited
    while (head < tail) {
        uint16_t parent = parents[head++];
        for (unsigned bit = 0; bit < 2; bit++) {
            auto node = static_cast<uint16_t>(2 * parent + 1 + bit);
            auto code = static_cast<uint16_t>(node + 1);
            uint16_t entry = table[node];
            if (entry == LZXHUFF_INNER_NODE) {
                inner_nodes++;
                if (tail == DUMP_QUEUE_PARENTS) {
                    TREE_CODES_LOG("queue full, dump ends at 0xffff count: %zu\n", inner_nodes);
                    return;
                }
                parents[tail++] = node;
                continue;
            }
            if (code == 0) {
                TREE_CODES_LOG("BROKEN code is 0!\n");
                return;
            }
            char bits[16];
            format_code(bits, code);
            TREE_CODES_LOG("%03x   %s\n", entry & 0x1FFu, bits);
        }
    }
    TREE_CODES_LOG("0xffff count: %zu\n", inner_nodes);
}

/*
 * Rebuilds the tree of a complete code breadth first, giving each node half
 * its parent's count so that the drawing shows the depths, and draws it. A
 * table that is not a complete code would need more records or nodes beyond
 * the table; it gets a one-line note instead of a tree.
 */
void debug_huffman_tree_from_table(const uint16_t *table) {
    huffman_node nodes[REBUILD_RECORDS] = {};
    uint16_t table_index[REBUILD_RECORDS]; // the table node each record stands for
    size_t used = 1;

    nodes[0].count = REBUILD_ROOT_COUNT;
    table_index[0] = 0;
    for (size_t k = 0; k < used; k++) {
        uint16_t t = table_index[k];
        if (table[t] != LZXHUFF_INNER_NODE) {
            nodes[k].symbol = table[t] & 0x1FF;
            continue;
        }
        if (used + 2 > REBUILD_RECORDS || t > REBUILD_LAST_INNER) {
            fprintf(stderr, ESC "[1;31m Tree from decoding table: not a complete code" ESC "[0m\n");
            return;
        }
        nodes[k].left = &nodes[used];
        nodes[k].right = &nodes[used + 1];
        nodes[used].count = nodes[used + 1].count = nodes[k].count / 2;
        table_index[used] = static_cast<uint16_t>(2 * t + 1);
        table_index[used + 1] = static_cast<uint16_t>(2 * t + 2);
        used += 2;
    }
    fprintf(stderr, ESC "[1;34m Tree from decoding table" ESC "[0m %zu nodes → %zu codes\n", used,
            (used + 1) / 2);
    int32_t trail[TRAIL_LEVELS];
    debug_huffman_tree_print(&nodes[0], trail, 0);
}
