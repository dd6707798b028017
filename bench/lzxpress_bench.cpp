// Speed and ratio of both formats over the benchmark corpus, beside the
// decoders of libfwnt, an independent implementation of the same formats.
//
// Rows are named codec/format_operation/file. For each corpus file: this library's
// plain and LZ77+Huffman compressors and decompressors, then libfwnt's
// decoder of each format reading this library's streams (libfwnt has no
// compressor). Speeds count uncompressed bytes (MB/s through
// SetBytesProcessed); the counter "ratio" is uncompressed / compressed size.
//
// Every row checks its result once, outside the timed loop: compressors
// against the stream made at start-up and a decode of it, decoders against
// the original file. A row whose check fails is reported as an error.
//
// libfwnt refuses plain matches longer than 32771 bytes and LZ77+Huffman
// matches longer than 65535 bytes, both valid in the formats. When it
// rejects one of our streams, the tests' reference decoder lists the stream's
// items: if its longest match is beyond the peer's limit, the row is skipped
// with a note saying so; otherwise the rejection is a real disagreement and
// reported as an error.
#include <benchmark/benchmark.h>
#include <libfwnt.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "huffman_reference.h"
#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "plain_stream.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

// Longest matches libfwnt accepts, found by probing it with valid streams.
constexpr uint64_t fwnt_plain_max_match = 32771;
constexpr uint64_t fwnt_huffman_max_match = 65535;

struct corpus_file {
    std::string name;
    bytes data;
    bytes streams[2]; // this library's stream of data in each format, made at start-up
};

lzxhuff_compressor_mem *working_memory() {
    static lzxhuff_compressor_mem *mem = new lzxhuff_compressor_mem;
    return mem;
}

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

// Each format as the rows drive it. Codec calls take the whole of out as
// their capacity or output size and return what the library returns;
// decoders of both libraries fill out and report whether it is complete.
struct format {
    const char *name;
    size_t (*bound)(size_t n); // a capacity that always suffices for n bytes
    ssize_t (*compress)(const bytes &in, bytes *out);
    ssize_t (*decompress)(const bytes &stream, bytes *out);
    bool (*peer_decode)(const bytes &stream, bytes *out);
    uint64_t (*longest_match)(const bytes &stream, size_t out_size);
    uint64_t peer_max_match;
};

bool fwnt_done(int ok, size_t size, libfwnt_error_t *error, const bytes &out) {
    if (error) libfwnt_error_free(&error);
    return ok == 1 && size == out.size();
}

const format formats[2] = {
    {"plain", [](size_t n) -> size_t { return 4 + n + 4 * (n / 32); },
     [](const bytes &in, bytes *out) {
         return lzxpress_compress(in.data(), in.size(), out->data(), out->size());
     },
     [](const bytes &s, bytes *out) {
         return lzxpress_decompress(s.data(), s.size(), out->data(), out->size());
     },
     [](const bytes &s, bytes *out) {
         size_t size = out->size();
         libfwnt_error_t *error = nullptr;
         int ok = libfwnt_lzxpress_decompress(s.data(), s.size(), out->data(), &size, &error);
         return fwnt_done(ok, size, error, *out);
     },
     plain_longest_match, fwnt_plain_max_match},
    {"huffman", [](size_t n) -> size_t { return n + n / 8 + 270; },
     [](const bytes &in, bytes *out) {
         return lzxpress_huffman_compress(working_memory(), in.data(), in.size(), out->data(),
                                          out->size());
     },
     [](const bytes &s, bytes *out) {
         return lzxpress_huffman_decompress(s.data(), s.size(), out->data(), out->size());
     },
     [](const bytes &s, bytes *out) {
         size_t size = out->size();
         libfwnt_error_t *error = nullptr;
         int ok =
             libfwnt_lzxpress_huffman_decompress(s.data(), s.size(), out->data(), &size, &error);
         return fwnt_done(ok, size, error, *out);
     },
     huffman_longest_match, fwnt_huffman_max_match},
};

bytes compress_file(const format &fmt, const bytes &data) {
    bytes out(fmt.bound(data.size()));
    ssize_t n = fmt.compress(data, &out);
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return out;
}

bool our_decode(const format &fmt, const bytes &stream, bytes *out) {
    return fmt.decompress(stream, out) == static_cast<ssize_t>(out->size());
}

void set_counters(benchmark::State &state, const corpus_file &f, const bytes &stream) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.data.size()));
    state.counters["ratio"] = stream.empty() ? 0.0 : double(f.data.size()) / double(stream.size());
}

// Compressor rows: the stream must be the one made at start-up (the
// compressors are deterministic) and decode back to the file.
void bm_compress(benchmark::State &state, const corpus_file *f, const format *fmt) {
    bytes out(fmt->bound(f->data.size()));
    ssize_t n = 0;
    for (auto _ : state) {
        n = fmt->compress(f->data, &out);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    out.resize(n < 0 ? 0 : static_cast<size_t>(n));
    bytes back(f->data.size());
    if (n < 0 || out != f->streams[fmt - formats] || !our_decode(*fmt, out, &back) ||
        back != f->data)
        return state.SkipWithError("round trip failed");
    set_counters(state, *f, out);
}

// Decoder rows: decode(stream, out) reports whether out is complete.
template <typename Decode>
void run_decoder(benchmark::State &state, const corpus_file *f, const bytes &stream,
                 Decode decode) {
    bytes out(f->data.size());
    bool ok = true;
    for (auto _ : state) {
        ok = decode(stream, &out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (!ok || out != f->data) return state.SkipWithError("decode failed or differs from the file");
    set_counters(state, *f, stream);
}

void bm_decompress(benchmark::State &state, const corpus_file *f, const format *fmt) {
    run_decoder(state, f, f->streams[fmt - formats],
                [fmt](const bytes &s, bytes *out) { return our_decode(*fmt, s, out); });
}

// Peer rows. When libfwnt refuses the stream for a match longer than it
// supports, the row is skipped with the reason; any other refusal is an error.
void bm_peer_decompress(benchmark::State &state, const corpus_file *f, const format *fmt) {
    const bytes &stream = f->streams[fmt - formats];
    bytes out(f->data.size());
    if (!fmt->peer_decode(stream, &out)) {
        uint64_t longest = fmt->longest_match(stream, f->data.size());
        if (longest > fmt->peer_max_match) {
            std::string note = "skipped: the stream holds a " + std::to_string(longest) +
                               "-byte match, libfwnt takes at most " +
                               std::to_string(fmt->peer_max_match);
            return state.SkipWithError(note.c_str());
        }
    }
    run_decoder(state, f, stream, fmt->peer_decode);
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    std::string dir = test_support::shared_dir() + "/corpus/";
    static std::vector<corpus_file> files;
    files.reserve(test_support::corpus_files().size());
    for (const std::string &name : test_support::corpus_files()) {
        corpus_file f{name, test_support::read_file(dir + name), {}};
        if (f.data.empty()) {
            std::fprintf(stderr, "corpus file missing or empty: %s%s\n", dir.c_str(), name.c_str());
            return 1;
        }
        for (int k = 0; k < 2; k++)
            f.streams[k] = compress_file(formats[k], f.data);
        files.push_back(std::move(f));
    }

    // Rows named codec/format_operation/file, e.g. libfwnt/plain_decompress/html.
    for (const corpus_file &f : files) {
        for (const format &fmt : formats) {
            auto row = [&](const char *codec, const char *operation, auto fn) {
                std::string name = std::string(codec) + "/" + fmt.name + operation + f.name;
                benchmark::RegisterBenchmark(name.c_str(), fn, &f, &fmt);
            };
            row("lzxpress", "_compress/", bm_compress);
            row("lzxpress", "_decompress/", bm_decompress);
            row("libfwnt", "_decompress/", bm_peer_decompress);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
