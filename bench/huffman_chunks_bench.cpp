// Rows of the LZ77+Huffman codec on 4 KiB chunks, the stream size of
// Windows' file compression and of small SMB messages, linked into
// lzxpress_bench beside its other rows and registered before its main runs.
// Each row handles the whole corpus cut into 4096-byte chunks (the last of
// each file shorter), one independent stream per chunk, in each iteration:
//
//   huffchunks/compress_4k/all          our compressor
//   huffchunks/wimlib_compress_4k/all   wimlib's XPRESS compressor, level 1
//                                       (its fastest), chunk size 4096
//   huffchunks/decompress_4k/all        our decoder on our chunks
//   huffchunks/decompress_wimlib_4k/all our decoder on wimlib's chunks at its
//                                       default level 50
//   huffchunks/wimlib_decompress_4k/all wimlib's decoder on the same chunks
//   huffchunks/tables_4k/all            our decoder's table building alone
//                                       (fill_decode_tables) for each of those
//                                       chunks' length tables
//   huffchunks/sort_4k/all              the host's stable_sort alone, on the
//                                       entries of each of those tables in
//                                       canonical order: what a sort would
//                                       add, which table building no longer
//                                       calls (its counting sort gives that
//                                       order)
//
// MB/s count the chunks' uncompressed bytes in every row, so that a part's
// MB/s over the decoder's gives its share of the decode time inverted. The
// rows with streams (the first five) carry "packed", their compressed bytes,
// and "ratio", uncompressed / compressed.
// Each row runs ROW_REPETITIONS repetitions of at least ROW_MIN_TIME, more
// than the benchmark's default, in the same interleaved run as the others:
// a pass over the chunks takes about 6 ms, and with the default 5 of 0.2 s
// the medians of our decoder over wimlib's moved by 0.1-0.2 from run to run
// on a loaded machine.
// Streams are made once, before the first timed pass, and checked to decode
// back with both decoders; after its loop each row checks its last pass (the
// same streams written, the files given back, every table built), and a
// failure is the row's error, which makes scripts/bench.sh fail.
#include <benchmark/benchmark.h>
#include <wimlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "host/stable_sort.h"
#include "lzxpress_huffman.h"
#include "lzxpress_huffman_internal.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t chunk_size = 4096;
constexpr int wimlib_fast_level = 1, wimlib_default_level = 50;
constexpr int ROW_REPETITIONS = 9;
constexpr double ROW_MIN_TIME = 0.5;

struct chunk {
    bytes data, ours, wimlib;         // the chunk, our stream, wimlib's stream
    uint16_t entries[LZXHUFF_SYMBOLS]; // the sort entries of wimlib's first length table
    size_t entry_count;
};

struct corpus {
    std::vector<chunk> chunks;
    int64_t original = 0, ours = 0, wimlib = 0;
    wimlib_compressor *fast = nullptr;
    wimlib_decompressor *decoder = nullptr;
    std::string error; // set when the corpus could not be made
};

size_t capacity(size_t n) {
    return LZXPRESS_HUFFMAN_COMPRESS_BOUND(n);
}

size_t our_compress(const bytes &in, uint8_t *out) {
    static lzxhuff_compressor_mem *mem = new lzxhuff_compressor_mem;
    ssize_t n = lzxpress_huffman_compress(mem, in.data(), in.size(), out, capacity(in.size()));
    return n < 0 ? 0 : size_t(n);
}

// The entries the table builder sorts for a length table, in the order it
// places them (by length, then symbol).
size_t sort_entries(const uint8_t *lengths, uint16_t *entries) {
    size_t count = 0;
    for (unsigned length = 1; length <= LZXHUFF_MAX_CODE_LENGTH; length++)
        for (unsigned s = 0; s < LZXHUFF_SYMBOLS; s++)
            if (((lengths[s / 2] >> (4 * (s & 1))) & 15) == length)
                entries[count++] = uint16_t(length << 9 | s);
    return count;
}

const corpus &the_corpus() {
    static corpus c = [] {
        corpus c;
        wimlib_compressor *wdefault = nullptr;
        if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size, wimlib_fast_level,
                                     &c.fast) ||
            wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size,
                                     wimlib_default_level, &wdefault) ||
            wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size, &c.decoder)) {
            c.error = "wimlib: cannot create its XPRESS codec";
            return c;
        }
        for (const std::string &name : test_support::corpus_files()) {
            bytes file = test_support::read_file(test_support::shared_dir() + "/corpus/" + name);
            if (file.empty()) c.error = "corpus file missing: " + name;
            for (size_t at = 0; at < file.size(); at += chunk_size) {
                chunk k;
                k.data.assign(file.begin() + at, file.begin() + std::min(file.size(), at + chunk_size));
                bytes out(capacity(k.data.size())), back(k.data.size());
                out.resize(our_compress(k.data, out.data()));
                k.ours = out;
                out.assign(capacity(k.data.size()), 0);
                out.resize(wimlib_compress(k.data.data(), k.data.size(), out.data(), out.size(),
                                           wdefault));
                k.wimlib = out;
                if (k.ours.empty() || k.wimlib.size() < LZXHUFF_MIN_BLOCK_BYTES ||
                    lzxpress_huffman_decompress(k.wimlib.data(), k.wimlib.size(), back.data(),
                                                back.size()) != ssize_t(back.size()) ||
                    back != k.data ||
                    lzxpress_huffman_decompress(k.ours.data(), k.ours.size(), back.data(),
                                                back.size()) != ssize_t(back.size()) ||
                    back != k.data)
                    c.error = name + ": a 4 KiB chunk does not decode back";
                k.entry_count = sort_entries(k.wimlib.data(), k.entries);
                c.original += int64_t(k.data.size());
                c.ours += int64_t(k.ours.size());
                c.wimlib += int64_t(k.wimlib.size());
                c.chunks.push_back(std::move(k));
            }
        }
        wimlib_free_compressor(wdefault);
        return c;
    }();
    return c;
}

enum class row { compress, wimlib_compress, decompress, decompress_wimlib, wimlib_decompress,
                 tables, sort };

void bm_chunks(benchmark::State &state, row what) {
    const corpus &c = the_corpus();
    if (!c.error.empty()) return state.SkipWithError(c.error.c_str());
    bytes out(capacity(chunk_size));
    uint16_t table[LZXHUFF_DECODE_TABLE_SIZE];
    uint32_t fast[LZXHUFF_FAST_TABLE_ENTRIES];
    uint16_t scratch[LZXHUFF_SYMBOLS];
    bool ok = true;
    for (auto _ : state) {
        for (const chunk &k : c.chunks) {
            switch (what) {
            case row::compress:
                ok &= our_compress(k.data, out.data()) == k.ours.size();
                break;
            case row::wimlib_compress:
                ok &= wimlib_compress(k.data.data(), k.data.size(), out.data(), out.size(),
                                      c.fast) != 0;
                break;
            case row::decompress:
                ok &= lzxpress_huffman_decompress(k.ours.data(), k.ours.size(), out.data(),
                                                  k.data.size()) == ssize_t(k.data.size());
                break;
            case row::decompress_wimlib:
                ok &= lzxpress_huffman_decompress(k.wimlib.data(), k.wimlib.size(), out.data(),
                                                  k.data.size()) == ssize_t(k.data.size());
                break;
            case row::wimlib_decompress:
                ok &= wimlib_decompress(k.wimlib.data(), k.wimlib.size(), out.data(),
                                        k.data.size(), c.decoder) == 0;
                break;
            case row::tables: {
                bitstream r = {k.wimlib.data(), k.wimlib.data(), k.wimlib.data() + k.wimlib.size(),
                               0, 0, 0, table};
                ok &= fill_decode_tables(&r, fast, k.data.size());
                break;
            }
            case row::sort: {
                uint16_t entries[LZXHUFF_SYMBOLS];
                std::copy(k.entries, k.entries + k.entry_count, entries);
                ok &= stable_sort(entries, scratch, k.entry_count, sizeof entries[0],
                                  compare_uint16);
                benchmark::DoNotOptimize(entries);
                break;
            }
            }
        }
        benchmark::ClobberMemory();
    }
    // The last pass's output, for the rows that leave one to check.
    if (ok && (what == row::decompress || what == row::decompress_wimlib))
        ok = std::equal(out.begin(), out.begin() + c.chunks.back().data.size(),
                        c.chunks.back().data.begin());
    if (!ok) return state.SkipWithError("a chunk failed its check");
    state.SetBytesProcessed(state.iterations() * c.original);
    state.counters["bytes"] = double(c.original);
    state.counters["chunks"] = double(c.chunks.size());
    // "packed": the compressed bytes of the row's streams. wimlib's level-1
    // streams are not kept, so their size comes from one more pass, untimed.
    int64_t packed = 0;
    if (what == row::compress || what == row::decompress) packed = c.ours;
    if (what == row::decompress_wimlib || what == row::wimlib_decompress) packed = c.wimlib;
    if (what == row::wimlib_compress)
        for (const chunk &k : c.chunks)
            packed += int64_t(wimlib_compress(k.data.data(), k.data.size(), out.data(), out.size(),
                                              c.fast));
    if (packed) {
        state.counters["packed"] = double(packed);
        state.counters["ratio"] = double(c.original) / double(packed);
    }
}

const bool registered = [] {
    const struct {
        const char *name;
        row what;
    } rows[] = {
        {"huffchunks/compress_4k/all", row::compress},
        {"huffchunks/wimlib_compress_4k/all", row::wimlib_compress},
        {"huffchunks/decompress_4k/all", row::decompress},
        {"huffchunks/decompress_wimlib_4k/all", row::decompress_wimlib},
        {"huffchunks/wimlib_decompress_4k/all", row::wimlib_decompress},
        {"huffchunks/tables_4k/all", row::tables},
        {"huffchunks/sort_4k/all", row::sort},
    };
    for (const auto &r : rows)
        benchmark::RegisterBenchmark(r.name, bm_chunks, r.what)
            ->Repetitions(ROW_REPETITIONS)
            ->MinTime(ROW_MIN_TIME);
    return true;
}();

} // namespace
