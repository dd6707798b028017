// Rows of the plain compressor's levels 1 to 9 (level 0 is the
// lzxpress/plain_compress row), linked into lzxpress_bench beside the
// peers' rows, whole files as the other plain rows:
//
//   lzxpress/plain_compress_l<N>/<file>    compressing at level N
//   lzxpress/plain_decompress_l<N>/<file>  lzxpress_decompress on level N's streams
//
// and /all for the whole corpus in each iteration, as elsewhere. Counters as
// in lzxpress_bench.cpp ("bytes", "ratio", "files") plus "packed", the
// compressed size in bytes. Each level's streams are made once, on first
// use, and checked to decode back; after its timed loop a compressor row
// checks that its last pass wrote exactly those streams, a decoder row that
// it gave back the files. A failed check is reported as an error.
//
// The rows register themselves when the program starts (before main), so
// that lzxpress_bench.cpp needs no change for them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lzxpress.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

struct level_file {
    std::string name;
    bytes data;
    bytes stream; // at the row's level
};

const std::vector<level_file> *corpus_at(int level, bool *ok) {
    static std::map<int, std::vector<level_file>> cache;
    static std::map<int, bool> good;
    auto found = cache.find(level);
    if (found != cache.end()) {
        *ok = good[level];
        return &found->second;
    }
    std::vector<level_file> &files = cache[level];
    bool all_good = true;
    bytes mem(lzxpress_compress_level_workmem_size(level));
    const std::string dir = test_support::shared_dir() + "/corpus/";
    for (const std::string &name : test_support::corpus_files()) {
        level_file f{name, test_support::read_file(dir + name), {}};
        f.stream.resize(LZXPRESS_COMPRESS_BOUND(f.data.size()));
        ssize_t n = lzxpress_compress_level(f.data.data(), f.data.size(), f.stream.data(),
                                            f.stream.size(), level, mem.data(), mem.size());
        bytes back(f.data.size());
        if (f.data.empty() || n <= 0 ||
            lzxpress_decompress(f.stream.data(), size_t(n), back.data(), back.size()) !=
                ssize_t(back.size()) ||
            back != f.data) {
            std::fprintf(stderr, "%s: level %d does not round-trip\n", name.c_str(), level);
            all_good = false;
        }
        f.stream.resize(n < 0 ? 0 : size_t(n));
        files.push_back(std::move(f));
    }
    good[level] = all_good;
    *ok = all_good;
    return &files;
}

// One row: compress (or decode) at level over the named file, or all of them.
void bm_level(benchmark::State &state, int level, bool decode, std::string file) {
    bool ok = true;
    const std::vector<level_file> &corpus = *corpus_at(level, &ok);
    if (!ok) return state.SkipWithError(("level " + std::to_string(level) + " failed").c_str());
    std::vector<const level_file *> files;
    for (const level_file &f : corpus)
        if (file == "all" || f.name == file) files.push_back(&f);
    int64_t original = 0, packed = 0;
    size_t largest = 0;
    for (const level_file *f : files) {
        original += int64_t(f->data.size());
        packed += int64_t(f->stream.size());
        largest = std::max(largest, f->data.size());
    }
    bytes mem(lzxpress_compress_level_workmem_size(level));
    std::vector<bytes> outs;
    for (const level_file *f : files)
        outs.emplace_back(decode ? f->data.size() : LZXPRESS_COMPRESS_BOUND(f->data.size()));
    std::vector<ssize_t> results(files.size());
    for (auto _ : state) {
        for (size_t i = 0; i < files.size(); i++) {
            const level_file &f = *files[i];
            results[i] =
                decode ? lzxpress_decompress(f.stream.data(), f.stream.size(), outs[i].data(),
                                             outs[i].size())
                       : lzxpress_compress_level(f.data.data(), f.data.size(), outs[i].data(),
                                                 outs[i].size(), level, mem.data(), mem.size());
        }
        benchmark::ClobberMemory();
    }
    for (size_t i = 0; i < files.size(); i++) {
        const level_file &f = *files[i];
        const bytes &want = decode ? f.data : f.stream;
        if (results[i] != ssize_t(want.size()) ||
            !std::equal(want.begin(), want.end(), outs[i].begin()))
            return state.SkipWithError(("round trip failed on " + f.name).c_str());
    }
    state.SetBytesProcessed(state.iterations() * original);
    state.counters["bytes"] = double(original);
    state.counters["packed"] = double(packed);
    state.counters["ratio"] = double(original) / double(packed);
    state.counters["files"] = double(files.size());
}

bool register_rows() {
    for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++) {
        for (bool decode : {false, true}) {
            const std::string prefix = std::string(decode ? "lzxpress/plain_decompress_l"
                                                          : "lzxpress/plain_compress_l") +
                                       std::to_string(level) + "/";
            std::vector<std::string> names = test_support::corpus_files();
            names.push_back("all");
            for (const std::string &name : names)
                benchmark::RegisterBenchmark((prefix + name).c_str(), bm_level, level, decode, name);
        }
    }
    return true;
}

const bool registered = register_rows();

} // namespace
