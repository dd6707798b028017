// LZNT1 rows of the benchmark, in the same program and run as the other
// formats' rows and the peers (lzxpress_bench.cpp), so that ratios to LZ4's
// rows are same-run ratios:
//
//   lzxpress/lznt1_compress         the default compressor, whole files
//   lzxpress/lznt1_decompress       our decoder on those streams
//   libfwnt/lznt1_decompress        libfwnt's LZNT1 decoder on the same streams
//   lzxpress/lznt1_compress_level<N>    level N (1..9), whole files
//   lzxpress/lznt1_decompress_level<N>  our decoder on level N's streams
//
// Counters as in the other rows: "ratio" uncompressed / compressed size,
// "bytes", "files". Each row's streams are made at start-up and checked to
// decode back with our decoder and libfwnt's; after its timed loop a row
// checks its last pass (a compressor wrote exactly the start-up streams, a
// decoder gave back every file), and reports an error otherwise.
#include <benchmark/benchmark.h>
#include <libfwnt.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "lzxpress_lznt1.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int n_streams = LZXPRESS_LEVEL_MAX + 1; // level 0 (the default) to 9

struct lznt1_file {
    std::string name;
    bytes data;
    bytes stream[n_streams];
};

std::vector<lznt1_file> files; // filled once, before any row runs
std::vector<uint8_t> workmem;
bool failed = false;

ssize_t compress_at(int level, const bytes &in, uint8_t *out, size_t capacity) {
    if (level == LZXPRESS_LEVEL_DEFAULT)
        return lzxpress_lznt1_compress(in.data(), in.size(), out, capacity);
    return lzxpress_lznt1_compress_level(in.data(), in.size(), out, capacity, level,
                                         workmem.data(), workmem.size());
}

bool fwnt_decode(const bytes &s, uint8_t *out, size_t out_size) {
    size_t size = out_size;
    libfwnt_error_t *error = nullptr;
    const int ok = libfwnt_lznt1_decompress(s.data(), s.size(), out, &size, &error);
    if (error) libfwnt_error_free(&error);
    return ok == 1 && size == out_size;
}

bool ours_decode(const bytes &s, uint8_t *out, size_t out_size) {
    return lzxpress_lznt1_decompress(s.data(), s.size(), out, out_size) == ssize_t(out_size);
}

enum class kind { compress, decompress, fwnt_decompress };

// One row: operation k on level's streams of the files given.
void bm_lznt1(benchmark::State &state, kind k, int level, std::vector<const lznt1_file *> todo) {
    size_t total = 0, packed = 0;
    std::vector<bytes> outs;
    for (const lznt1_file *f : todo) {
        total += f->data.size();
        packed += f->stream[level].size();
        outs.emplace_back(k == kind::compress ? LZXPRESS_LZNT1_COMPRESS_BOUND(f->data.size())
                                              : f->data.size());
    }
    bool ok = true;
    std::vector<size_t> sizes(todo.size());
    for (auto _ : state) {
        for (size_t i = 0; i < todo.size(); i++) {
            const lznt1_file &f = *todo[i];
            switch (k) {
            case kind::compress:
                sizes[i] = size_t(compress_at(level, f.data, outs[i].data(), outs[i].size()));
                break;
            case kind::decompress:
                ok &= ours_decode(f.stream[level], outs[i].data(), outs[i].size());
                break;
            case kind::fwnt_decompress:
                ok &= fwnt_decode(f.stream[level], outs[i].data(), outs[i].size());
                break;
            }
        }
        benchmark::ClobberMemory();
    }
    for (size_t i = 0; i < todo.size(); i++) {
        const lznt1_file &f = *todo[i];
        const bytes &s = f.stream[level];
        const bool right = k == kind::compress
                               ? sizes[i] == s.size() && std::equal(s.begin(), s.end(), outs[i].begin())
                               : outs[i] == f.data;
        if (!ok || !right) {
            failed = true;
            return state.SkipWithError(("round trip failed on " + f.name).c_str());
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
    state.counters["bytes"] = double(total);
    state.counters["ratio"] = double(total) / double(packed);
    state.counters["files"] = double(todo.size());
}

// A row over each file (when per_file) and one over all of them.
void add_rows(const std::string &prefix, kind k, int level, bool per_file) {
    std::vector<const lznt1_file *> all;
    for (const lznt1_file &f : files) {
        all.push_back(&f);
        if (per_file)
            benchmark::RegisterBenchmark((prefix + "/" + f.name).c_str(), bm_lznt1, k, level,
                                         std::vector<const lznt1_file *>{&f});
    }
    benchmark::RegisterBenchmark((prefix + "/all").c_str(), bm_lznt1, k, level, all);
}

} // namespace

// Reads the corpus, makes and checks every level's streams, and registers
// the rows. False when a stream does not decode back.
bool register_lznt1_rows() {
    workmem.resize(lzxpress_lznt1_compress_level_workmem_size(LZXPRESS_LEVEL_MAX));
    const std::string dir = test_support::shared_dir() + "/corpus/";
    for (const std::string &name : test_support::corpus_files()) {
        lznt1_file f{name, test_support::read_file(dir + name), {}};
        for (int level = 0; level < n_streams; level++) {
            bytes &s = f.stream[level];
            s.resize(LZXPRESS_LZNT1_COMPRESS_BOUND(f.data.size()));
            const ssize_t n = compress_at(level, f.data, s.data(), s.size());
            s.resize(n < 0 ? 0 : size_t(n));
            bytes back(f.data.size());
            if (n < 0 || !ours_decode(s, back.data(), back.size()) || back != f.data ||
                !fwnt_decode(s, back.data(), back.size()) || back != f.data) {
                std::fprintf(stderr, "lznt1: level %d stream of %s does not decode back\n", level,
                             name.c_str());
                return false;
            }
        }
        files.push_back(std::move(f));
    }
    add_rows("lzxpress/lznt1_compress", kind::compress, LZXPRESS_LEVEL_DEFAULT, true);
    add_rows("lzxpress/lznt1_decompress", kind::decompress, LZXPRESS_LEVEL_DEFAULT, true);
    add_rows("libfwnt/lznt1_decompress", kind::fwnt_decompress, LZXPRESS_LEVEL_DEFAULT, true);
    for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++) {
        const std::string n = std::to_string(level);
        add_rows("lzxpress/lznt1_compress_level" + n, kind::compress, level, false);
        add_rows("lzxpress/lznt1_decompress_level" + n, kind::decompress, level, false);
    }
    return true;
}

bool lznt1_rows_failed() {
    return failed;
}
