// Speed and ratio of both formats over the benchmark corpus, beside peer
// codecs run in the same process on the same data:
//
//   libfwnt  an independent decoder of both formats, reading our streams;
//   wimlib   an independent LZ77+Huffman compressor and decoder (its XPRESS
//            codec), on 64 KiB chunks as it writes them;
//   LZ4      a fast LZ77 codec of another format, on the whole buffer;
//   memcpy   the ceiling: copying the bytes.
//
// Rows are named codec/operation/file, plus codec/operation/all, which
// handles every file of the corpus, one after another, in each iteration (its
// MB/s is the corpus's total bytes over the time of one such pass). Speeds
// count uncompressed bytes (MB/s through SetBytesProcessed). Counters:
// "ratio" uncompressed / compressed size, "bytes" the uncompressed size of the
// files of the row, "files" how many there are.
//
// Every stream a row reads or must write is made at start-up and checked to
// decode back with its own codec's decoder. After its timed loop each row
// checks what its last pass gave: a compressor must have written exactly the
// start-up streams (every codec here is deterministic), a decoder must have
// given back the file. A failed check is reported as an error, which makes
// scripts/bench.sh fail.
//
// Chunked rows cut a file into 64 KiB chunks and make one independent
// stream of each (the last chunk is shorter). wimlib returns 0 for a chunk it
// cannot fit in the capacity given; it gets as much room as our compressor,
// so it writes every chunk of the corpus, but a chunk it did not write would
// be left out of the decoder rows (counter "left_out", in chunks).
//
// libfwnt refuses plain matches longer than 32771 bytes and LZ77+Huffman
// matches longer than 65535 bytes, both valid in the formats. When it
// rejects one of our streams, the tests' reference decoder lists the
// stream's items: if its longest match is beyond the peer's limit, the file
// is skipped with a note saying so (and left out of that row's "all");
// otherwise the rejection is a real disagreement and reported as an error.
#include <benchmark/benchmark.h>
#include <libfwnt.h>
#include <lz4.h>
#include <wimlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "huffman_reference.h"
#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "plain_stream.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// ---- Longest matches of our streams ----------------------------------------

// The longest match of a stream decoding to out_size bytes, by the tests'
// reference decoders.
uint64_t plain_longest_match(const bytes &s, size_t out_size) {
    std::vector<test_support::Item> items;
    plain_stream::reference_decode(s, out_size, nullptr, &items);
    return test_support::longest_match(items);
}

uint64_t huffman_longest_match(const bytes &s, size_t out_size) {
    std::vector<test_support::Item> items;
    bytes out(out_size);
    reference::decompress(s.data(), s.size(), out.data(), out_size, &items);
    return test_support::longest_match(items);
}

// ---- Codecs as the rows drive them ------------------------------------------

// Longest matches libfwnt accepts, found by probing it with valid streams.
constexpr uint64_t fwnt_plain_max_match = 32771;
constexpr uint64_t fwnt_huffman_max_match = 65535;

// The chunk size of wimlib's XPRESS chunks, and of our chunked rows.
constexpr size_t chunk_size = 65536;

// wimlib's levels, from its public documentation: 50 is its default ("medium
// compression"), higher is stronger and slower; 1, the lowest level it
// takes, is its fastest.
constexpr unsigned wimlib_fastest_level = 1;
constexpr unsigned wimlib_default_level = 50;

lzxhuff_compressor_mem *working_memory() {
    static lzxhuff_compressor_mem *mem = new lzxhuff_compressor_mem;
    return mem;
}

wimlib_compressor *wimlib_fastest, *wimlib_default;
wimlib_decompressor *wimlib_decoder;

// A compressor writes a stream of n bytes into out (capacity bound(n)) and
// returns its size; 0 means it wrote nothing (wimlib: did not fit). A
// decoder reports whether it gave exactly out_size bytes.
using compress_fn = size_t (*)(const uint8_t *in, size_t n, uint8_t *out, size_t capacity);
using decode_fn = bool (*)(const uint8_t *s, size_t n, uint8_t *out, size_t out_size);

size_t from_ssize(ssize_t n) { return n < 0 ? 0 : static_cast<size_t>(n); }

size_t plain_bound(size_t n) { return LZXPRESS_COMPRESS_BOUND(n); }
size_t huffman_bound(size_t n) { return LZXPRESS_HUFFMAN_COMPRESS_BOUND(n); }
size_t lz4_bound(size_t n) { return static_cast<size_t>(LZ4_compressBound(static_cast<int>(n))); }

size_t plain_compress(const uint8_t *in, size_t n, uint8_t *out, size_t capacity) {
    return from_ssize(lzxpress_compress(in, n, out, capacity));
}
size_t huffman_compress(const uint8_t *in, size_t n, uint8_t *out, size_t capacity) {
    return from_ssize(lzxpress_huffman_compress(working_memory(), in, n, out, capacity));
}

// Our decoders of both formats: exactly out_size bytes.
template <ssize_t (*decompress)(const uint8_t *, size_t, uint8_t *, size_t)>
bool our_decode(const uint8_t *s, size_t n, uint8_t *out, size_t out_size) {
    return decompress(s, n, out, out_size) == static_cast<ssize_t>(out_size);
}

// libfwnt's decoders of both formats share this signature.
template <int (*decompress)(const uint8_t *, size_t, uint8_t *, size_t *, libfwnt_error_t **)>
bool fwnt_decode(const uint8_t *s, size_t n, uint8_t *out, size_t out_size) {
    size_t size = out_size;
    libfwnt_error_t *error = nullptr;
    int ok = decompress(s, n, out, &size, &error);
    if (error) libfwnt_error_free(&error);
    return ok == 1 && size == out_size;
}

constexpr decode_fn plain_decode = our_decode<lzxpress_decompress>;
constexpr decode_fn huffman_decode = our_decode<lzxpress_huffman_decompress>;
constexpr decode_fn fwnt_plain_decode = fwnt_decode<libfwnt_lzxpress_decompress>;
constexpr decode_fn fwnt_huffman_decode = fwnt_decode<libfwnt_lzxpress_huffman_decompress>;

size_t wimlib_fastest_compress(const uint8_t *in, size_t n, uint8_t *out, size_t capacity) {
    return wimlib_compress(in, n, out, capacity, wimlib_fastest);
}
size_t wimlib_default_compress(const uint8_t *in, size_t n, uint8_t *out, size_t capacity) {
    return wimlib_compress(in, n, out, capacity, wimlib_default);
}
bool wimlib_decode(const uint8_t *s, size_t n, uint8_t *out, size_t out_size) {
    return wimlib_decompress(s, n, out, out_size, wimlib_decoder) == 0;
}
size_t lz4_compress(const uint8_t *in, size_t n, uint8_t *out, size_t capacity) {
    int size = LZ4_compress_default(reinterpret_cast<const char *>(in), reinterpret_cast<char *>(out),
                                    static_cast<int>(n), static_cast<int>(capacity));
    return size < 0 ? 0 : static_cast<size_t>(size);
}
bool lz4_decode(const uint8_t *s, size_t n, uint8_t *out, size_t out_size) {
    return LZ4_decompress_safe(reinterpret_cast<const char *>(s), reinterpret_cast<char *>(out),
                               static_cast<int>(n),
                               static_cast<int>(out_size)) == static_cast<int>(out_size);
}

// How a compressor cuts its input and the streams that gives: one stream of
// the whole file, or one per chunk.
struct encoding {
    const char *name;
    compress_fn compress;
    decode_fn decode; // the codec's own decoder, to check the streams
    size_t (*bound)(size_t n);
    size_t piece_size; // 0: the whole file
};

enum encoding_id { plain_whole, huffman_whole, huffman_chunks, wimlib_fast_chunks,
                   wimlib_default_chunks, lz4_whole, n_encodings };

const encoding encodings[n_encodings] = {
    {"plain", plain_compress, plain_decode, plain_bound, 0},
    {"huffman", huffman_compress, huffman_decode, huffman_bound, 0},
    {"huffman 64 KiB", huffman_compress, huffman_decode, huffman_bound, chunk_size},
    {"wimlib fastest", wimlib_fastest_compress, wimlib_decode, huffman_bound, chunk_size},
    {"wimlib default", wimlib_default_compress, wimlib_decode, huffman_bound, chunk_size},
    {"lz4", lz4_compress, lz4_decode, lz4_bound, 0},
};

// ---- Files and their streams --------------------------------------------------

struct piece {
    size_t offset, size; // of the file's bytes
    size_t out_offset;   // where a compressor row writes this piece's stream
    bytes stream;        // empty: the compressor wrote nothing
};

struct corpus_file {
    std::string name;
    bytes data;
    std::vector<piece> pieces[n_encodings];
    size_t out_capacity[n_encodings]; // room for all of one encoding's streams
};

// Makes the streams of one encoding of f and checks that each decodes back.
bool encode_file(corpus_file *f, encoding_id id) {
    const encoding &e = encodings[id];
    size_t step = e.piece_size ? e.piece_size : f->data.size();
    size_t out_offset = 0;
    for (size_t offset = 0; offset < f->data.size(); offset += step) {
        piece p{offset, std::min(step, f->data.size() - offset), out_offset, {}};
        out_offset += e.bound(p.size);
        p.stream.resize(e.bound(p.size));
        p.stream.resize(e.compress(&f->data[offset], p.size, p.stream.data(), p.stream.size()));
        bytes back(p.size);
        if (!p.stream.empty() &&
            (!e.decode(p.stream.data(), p.stream.size(), back.data(), back.size()) ||
             !std::equal(back.begin(), back.end(), f->data.begin() + offset))) {
            std::fprintf(stderr, "%s: the %s stream at %zu does not decode back\n",
                         f->name.c_str(), e.name, offset);
            return false;
        }
        f->pieces[id].push_back(std::move(p));
    }
    f->out_capacity[id] = out_offset;
    return true;
}

// ---- Rows ---------------------------------------------------------------------

// One operation over a file: a compressor writing an encoding's streams, a
// decoder reading them, or memcpy.
struct operation {
    const char *name; // the row's prefix
    encoding_id streams;
    decode_fn decode;                                   // null: a compressor row
    uint64_t (*longest_match)(const bytes &s, size_t n); // libfwnt rows: see peer_refuses
    uint64_t peer_max_match;
    bool copy; // memcpy
};

const operation operations[] = {
    {"lzxpress/plain_compress", plain_whole, nullptr, nullptr, 0, false},
    {"lzxpress/plain_decompress", plain_whole, plain_decode, nullptr, 0, false},
    {"libfwnt/plain_decompress", plain_whole, fwnt_plain_decode, plain_longest_match,
     fwnt_plain_max_match, false},
    {"lzxpress/huffman_compress", huffman_whole, nullptr, nullptr, 0, false},
    {"lzxpress/huffman_decompress", huffman_whole, huffman_decode, nullptr, 0, false},
    {"libfwnt/huffman_decompress", huffman_whole, fwnt_huffman_decode, huffman_longest_match,
     fwnt_huffman_max_match, false},
    {"lzxpress/huffman_compress_64k", huffman_chunks, nullptr, nullptr, 0, false},
    {"lzxpress/huffman_decompress_wimlib", wimlib_default_chunks, huffman_decode, nullptr, 0,
     false},
    {"wimlib/xpress_compress_fastest", wimlib_fast_chunks, nullptr, nullptr, 0, false},
    {"wimlib/xpress_compress_default", wimlib_default_chunks, nullptr, nullptr, 0, false},
    {"wimlib/xpress_decompress", wimlib_default_chunks, wimlib_decode, nullptr, 0, false},
    {"lz4/compress", lz4_whole, nullptr, nullptr, 0, false},
    {"lz4/decompress", lz4_whole, lz4_decode, nullptr, 0, false},
    {"memcpy/copy", plain_whole, nullptr, nullptr, 0, true},
};

// Why a libfwnt row leaves f out, or "" when it takes it: libfwnt refuses the
// stream and the stream holds a match longer than libfwnt supports.
std::string peer_refuses(const operation &op, const corpus_file &f) {
    if (!op.longest_match) return "";
    const bytes &stream = f.pieces[op.streams][0].stream;
    bytes out(f.data.size());
    if (op.decode(stream.data(), stream.size(), out.data(), out.size())) return "";
    uint64_t longest = op.longest_match(stream, f.data.size());
    if (longest <= op.peer_max_match) return ""; // a real disagreement: the row's check fails
    return f.name + " holds a " + std::to_string(longest) + "-byte match, libfwnt takes at most " +
           std::to_string(op.peer_max_match);
}

// What one pass of op over f does; false when a codec reports failure.
bool run_once(const operation &op, const corpus_file &f, bytes *out, std::vector<size_t> *sizes) {
    bool ok = true;
    if (op.copy) {
        std::memcpy(out->data(), f.data.data(), f.data.size());
        return ok;
    }
    const std::vector<piece> &pieces = f.pieces[op.streams];
    if (!op.decode) {
        const encoding &e = encodings[op.streams];
        for (size_t i = 0; i < pieces.size(); i++) {
            const piece &p = pieces[i];
            (*sizes)[i] = e.compress(&f.data[p.offset], p.size, out->data() + p.out_offset,
                                     e.bound(p.size));
        }
        return ok;
    }
    for (const piece &p : pieces)
        if (!p.stream.empty())
            ok &= op.decode(p.stream.data(), p.stream.size(), out->data() + p.offset, p.size);
    return ok;
}

// Whether the last pass gave what it must: the start-up streams, or the file.
bool pass_is_right(const operation &op, const corpus_file &f, const bytes &out,
                   const std::vector<size_t> &sizes) {
    const std::vector<piece> &pieces = f.pieces[op.streams];
    if (op.copy || op.decode) {
        for (const piece &p : pieces)
            if ((op.copy || !p.stream.empty()) &&
                !std::equal(f.data.begin() + p.offset, f.data.begin() + p.offset + p.size,
                            out.begin() + p.offset))
                return false;
        return true;
    }
    for (size_t i = 0; i < pieces.size(); i++) {
        const piece &p = pieces[i];
        if (sizes[i] != p.stream.size() ||
            !std::equal(p.stream.begin(), p.stream.end(), out.begin() + p.out_offset))
            return false;
    }
    return true;
}

bool any_row_failed = false; // makes the program's exit status non-zero

struct work {
    const corpus_file *file;
    bytes out;
    std::vector<size_t> sizes;
};

// One row: op over the files given (one, or the corpus for "all").
void bm_row(benchmark::State &state, const operation *op,
            std::vector<const corpus_file *> files) {
    std::vector<work> todo;
    int64_t bytes_per_pass = 0, original = 0, packed = 0, left_out = 0;
    for (const corpus_file *f : files) {
        bool compressor = !op->decode && !op->copy;
        work w{f, bytes(compressor ? f->out_capacity[op->streams] : f->data.size()),
               std::vector<size_t>(f->pieces[op->streams].size())};
        for (const piece &p : f->pieces[op->streams]) {
            bool decoded = op->copy || compressor || !p.stream.empty();
            bytes_per_pass += decoded ? p.size : 0;
            left_out += decoded ? 0 : 1;
            original += p.size;
            packed += p.stream.empty() ? p.size : p.stream.size();
        }
        todo.push_back(std::move(w));
    }
    bool ok = true;
    for (auto _ : state) {
        for (work &w : todo)
            ok &= run_once(*op, *w.file, &w.out, &w.sizes);
        benchmark::ClobberMemory();
    }
    for (const work &w : todo) {
        if (!ok || !pass_is_right(*op, *w.file, w.out, w.sizes)) {
            any_row_failed = true;
            return state.SkipWithError(("round trip failed on " + w.file->name).c_str());
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes_per_pass);
    state.counters["bytes"] = double(original);
    if (!op->copy) state.counters["ratio"] = double(original) / double(packed);
    state.counters["files"] = double(files.size());
    if (left_out) state.counters["left_out"] = double(left_out);
}

void bm_skipped(benchmark::State &state, std::string why) {
    for (auto _ : state) {
    }
    state.SkipWithError(("skipped: " + why).c_str());
}

} // namespace

// The LZNT1 rows (lznt1_bench.cpp).
bool register_lznt1_rows();
bool lznt1_rows_failed();

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    if (wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size, wimlib_fastest_level,
                                 &wimlib_fastest) ||
        wimlib_create_compressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size, wimlib_default_level,
                                 &wimlib_default) ||
        wimlib_create_decompressor(WIMLIB_COMPRESSION_TYPE_XPRESS, chunk_size, &wimlib_decoder)) {
        std::fprintf(stderr, "wimlib: cannot create its XPRESS codec\n");
        return 1;
    }

    std::string dir = test_support::shared_dir() + "/corpus/";
    static std::vector<corpus_file> files;
    files.reserve(test_support::corpus_files().size());
    for (const std::string &name : test_support::corpus_files()) {
        corpus_file f{name, test_support::read_file(dir + name), {}, {}};
        if (f.data.empty()) {
            std::fprintf(stderr, "corpus file missing or empty: %s%s\n", dir.c_str(), name.c_str());
            return 1;
        }
        for (int id = 0; id < n_encodings; id++)
            if (!encode_file(&f, static_cast<encoding_id>(id))) return 1;
        files.push_back(std::move(f));
    }

    for (const operation &op : operations) {
        std::vector<const corpus_file *> taken;
        for (const corpus_file &f : files) {
            std::string name = std::string(op.name) + "/" + f.name;
            std::string why = peer_refuses(op, f);
            if (why.empty()) {
                taken.push_back(&f);
                benchmark::RegisterBenchmark(name.c_str(), bm_row, &op,
                                             std::vector<const corpus_file *>{&f});
            } else {
                benchmark::RegisterBenchmark(name.c_str(), bm_skipped, why);
            }
        }
        benchmark::RegisterBenchmark((std::string(op.name) + "/all").c_str(), bm_row, &op, taken);
    }
    if (!register_lznt1_rows()) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    wimlib_free_compressor(wimlib_fastest);
    wimlib_free_compressor(wimlib_default);
    wimlib_free_decompressor(wimlib_decoder);
    return any_row_failed || lznt1_rows_failed() ? 1 : 0;
}
