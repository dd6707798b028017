// Rows of the LZ77+Huffman compression levels, linked into lzxpress_bench
// beside its other rows and registered before its main runs.
//
// For each level 0..9 over the whole corpus ("all": every file in each
// iteration):
//   hufflevels/compress_64k/L<n>          our compressor on 64 KiB chunks
//   hufflevels/compress/L<n>              ... on whole files (many blocks)
//   hufflevels/decompress_64k/L<n>        our decoder on those chunks
//   hufflevels/wimlib_decompress_64k/L<n> wimlib's decoder on the same chunks
//   hufflevels/decompress/L<n>            our decoder on the whole-file streams
// and the peer's compressor on 64 KiB chunks at its levels 1, 50 and 100:
//   hufflevels/wimlib_compress_64k/W<level>
// Counters as in lzxpress_bench.cpp ("bytes", "ratio" uncompressed /
// compressed), plus "packed", the compressed bytes of the row's streams.
//
// Every stream is made once, before the first timed pass, and checked to
// decode back with our decoder (and, for chunks, wimlib's). After its timed
// loop each compressor row checks that it wrote exactly those streams, each
// decoder row that it gave back the files; a failed check is reported as the
// row's error, which makes scripts/bench.sh fail.
#include <benchmark/benchmark.h>
#include <wimlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lzxpress_huffman.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t chunk_size = 65536;
constexpr int wimlib_levels[] = {1, 50, 100};
constexpr int n_wimlib = sizeof wimlib_levels / sizeof wimlib_levels[0];

// One way of writing the corpus: our level on chunks or whole files, or
// wimlib's level on chunks.
struct encoding {
    int level;      // ours 0..9, or wimlib's
    bool wimlib;
    size_t piece;   // 0: whole files
};

struct piece {
    const bytes *file;
    size_t offset, size, out_offset;
    bytes stream;
};

struct streams {
    std::vector<piece> pieces;
    size_t out_capacity = 0;
    int64_t original = 0, packed = 0;
};

std::vector<bytes> &corpus() {
    static std::vector<bytes> files = [] {
        std::vector<bytes> f;
        for (const std::string &name : test_support::corpus_files())
            f.push_back(test_support::read_file(test_support::shared_dir() + "/corpus/" + name));
        return f;
    }();
    return files;
}

struct codecs {
    std::vector<uint8_t> workmem;
    wimlib_compressor *wim[n_wimlib] = {};
    wimlib_decompressor *wim_decoder = nullptr;
    bool ok = true;
};

codecs &peers() {
    static codecs c = [] {
        codecs p;
        p.workmem.resize(lzxpress_huffman_compress_level_workmem_size(LZXPRESS_LEVEL_MAX));
        for (int i = 0; i < n_wimlib; i++)
            p.ok &= wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size,
                                             wimlib_levels[i], &p.wim[i]) == 0;
        p.ok &= wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size,
                                           &p.wim_decoder) == 0;
        return p;
    }();
    return c;
}

size_t compress_piece(const encoding &e, const uint8_t *in, size_t n, uint8_t *out,
                      size_t capacity) {
    codecs &p = peers();
    if (e.wimlib) {
        int i = int(std::find(wimlib_levels, wimlib_levels + n_wimlib, e.level) - wimlib_levels);
        return wimlib_compress(in, n, out, capacity, p.wim[i]);
    }
    ssize_t r = lzxpress_huffman_compress_level(in, n, out, capacity, e.level, p.workmem.data(),
                                                p.workmem.size());
    return r < 0 ? 0 : size_t(r);
}

bool our_decode(const piece &p, uint8_t *out) {
    return lzxpress_huffman_decompress(p.stream.data(), p.stream.size(), out, p.size) ==
           ssize_t(p.size);
}

bool wimlib_decode(const piece &p, uint8_t *out) {
    return wimlib_decompress(p.stream.data(), p.stream.size(), out, p.size,
                             peers().wim_decoder) == 0;
}

// The streams of an encoding, made once and checked to decode back.
const streams &streams_of(const encoding &e, std::string *error) {
    static std::vector<std::pair<std::string, streams>> made;
    const std::string key = std::to_string(e.level) + (e.wimlib ? "w" : "o") +
                            std::to_string(e.piece);
    for (auto &m : made)
        if (m.first == key) return m.second;
    streams s;
    for (const bytes &f : corpus()) {
        const size_t step = e.piece ? e.piece : f.size();
        for (size_t offset = 0; offset < f.size(); offset += step) {
            piece p{&f, offset, std::min(step, f.size() - offset), s.out_capacity, {}};
            const size_t capacity = LZXPRESS_HUFFMAN_COMPRESS_BOUND(p.size);
            s.out_capacity += capacity;
            p.stream.resize(capacity);
            p.stream.resize(compress_piece(e, &f[offset], p.size, p.stream.data(), capacity));
            bytes back(p.size);
            if (p.stream.empty() || !our_decode(p, back.data()) ||
                !std::equal(back.begin(), back.end(), f.begin() + offset) ||
                (e.piece && (!wimlib_decode(p, back.data()) ||
                             !std::equal(back.begin(), back.end(), f.begin() + offset))))
                *error = "level " + key + ": a stream does not decode back";
            s.original += int64_t(p.size);
            s.packed += int64_t(p.stream.size());
            s.pieces.push_back(std::move(p));
        }
    }
    made.emplace_back(key, std::move(s));
    return made.back().second;
}

enum class op { compress, our_decode, wimlib_decode };

void bm_level(benchmark::State &state, encoding e, op what) {
    if (!peers().ok) return state.SkipWithError("wimlib: cannot create its XPRESS codec");
    for (const bytes &f : corpus())
        if (f.empty()) return state.SkipWithError("corpus file missing or empty");
    std::string error;
    const streams &s = streams_of(e, &error);
    if (!error.empty()) return state.SkipWithError(error.c_str());
    bytes out(what == op::compress ? s.out_capacity : 0);
    std::vector<bytes> decoded;
    if (what != op::compress)
        for (const bytes &f : corpus())
            decoded.emplace_back(f.size());
    std::vector<size_t> sizes(s.pieces.size());
    bool ok = true;
    for (auto _ : state) {
        size_t file = 0;
        for (size_t i = 0; i < s.pieces.size(); i++) {
            const piece &p = s.pieces[i];
            if (what == op::compress) {
                sizes[i] = compress_piece(e, &(*p.file)[p.offset], p.size, out.data() + p.out_offset,
                                          LZXPRESS_HUFFMAN_COMPRESS_BOUND(p.size));
                continue;
            }
            if (i > 0 && p.file != s.pieces[i - 1].file) file++;
            uint8_t *dst = decoded[file].data() + p.offset;
            ok &= what == op::our_decode ? our_decode(p, dst) : wimlib_decode(p, dst);
        }
        benchmark::ClobberMemory();
    }
    for (size_t i = 0; i < s.pieces.size() && ok; i++) {
        const piece &p = s.pieces[i];
        if (what == op::compress)
            ok = sizes[i] == p.stream.size() &&
                 std::equal(p.stream.begin(), p.stream.end(), out.begin() + p.out_offset);
    }
    if (what != op::compress)
        for (size_t f = 0; f < decoded.size(); f++)
            ok &= decoded[f] == corpus()[f];
    if (!ok) return state.SkipWithError("round trip failed");
    state.SetBytesProcessed(state.iterations() * s.original);
    state.counters["bytes"] = double(s.original);
    state.counters["packed"] = double(s.packed);
    state.counters["ratio"] = double(s.original) / double(s.packed);
}

int register_rows() {
    auto add = [](const std::string &name, encoding e, op what) {
        benchmark::RegisterBenchmark(("hufflevels/" + name + "/all").c_str(), bm_level, e, what);
    };
    for (int level = LZXPRESS_LEVEL_DEFAULT; level <= LZXPRESS_LEVEL_MAX; level++) {
        const std::string l = "/L" + std::to_string(level);
        const encoding chunks{level, false, chunk_size}, whole{level, false, 0};
        add("compress_64k" + l, chunks, op::compress);
        add("compress" + l, whole, op::compress);
        add("decompress_64k" + l, chunks, op::our_decode);
        add("wimlib_decompress_64k" + l, chunks, op::wimlib_decode);
        add("decompress" + l, whole, op::our_decode);
    }
    for (int level : wimlib_levels)
        add("wimlib_compress_64k/W" + std::to_string(level), {level, true, chunk_size},
            op::compress);
    return 0;
}

const int registered = register_rows();

} // namespace
