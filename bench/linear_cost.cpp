// Whether each codec's cost grows linearly with its input: the time per byte
// of the four whole-buffer operations on 64 MiB inputs handled in one call,
// against the same bytes handled as 64 independent calls on 1 MiB each.
// Inputs are text-like and random.
//
// Both measurements read and write the same 64 MiB buffers (the 1 MiB calls
// take consecutive slices of them), so neither runs from the cache while the
// other runs from memory: the quotient shows how the cost of one call grows
// with its size, not how the sizes fit the caches. memcpy, measured the same
// way, shows what the machine alone does to the quotient.
//
// Each figure is the fastest of the repetitions; a repetition handles the
// 64 MiB again and again until min_seconds of CPU time have passed, and the
// two sizes alternate, so that both meet the same load of a shared machine
// (whose neighbours only ever add time: the fastest is the steadiest figure).
// The program prints ns per uncompressed byte at both sizes and their
// quotient (64 MiB / 1 MiB), and exits non-zero when a codec's quotient
// exceeds 1 + tolerance or a round trip fails.
//
//   lzxpress_linear [--repetitions=N] [--min_seconds=S] [--tolerance=T]
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lzxpress.h"
#include "lzxpress_huffman.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t small_size = size_t{1} << 20;
constexpr size_t large_size = size_t{64} << 20;
constexpr size_t n_slices = large_size / small_size;

struct options {
    int repetitions = 5;
    double min_seconds = 0.5;
    double tolerance = 0.10;
};

uint64_t next_random(uint64_t *state) { // xorshift64
    *state ^= *state << 13;
    *state ^= *state >> 7;
    *state ^= *state << 17;
    return *state;
}

bytes random_bytes(size_t n) {
    bytes out(n);
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t v = next_random(&state);
        std::memcpy(&out[i], &v, std::min<size_t>(8, n - i));
    }
    return out;
}

// Words of a fixed 4096-word vocabulary drawn with a skew toward the first
// ones (roughly Zipf), separated by spaces, commas and line ends: repeats at
// every distance, like prose, and the same statistics at every offset.
bytes text_like_bytes(size_t n) {
    uint64_t state = 0x2545f4914f6cdd1du;
    std::vector<std::string> words(4096);
    for (std::string &w : words) {
        size_t length = 2 + next_random(&state) % 9;
        for (size_t i = 0; i < length; i++)
            w += static_cast<char>('a' + next_random(&state) % 26);
    }
    bytes out;
    out.reserve(n + 16);
    size_t line = 0;
    while (out.size() < n) {
        // The product of two uniform picks favours small indices.
        uint64_t r = next_random(&state);
        size_t index = ((r & 4095) * ((r >> 12) & 4095)) >> 12;
        const std::string &w = words[index];
        out.insert(out.end(), w.begin(), w.end());
        line += w.size() + 1;
        char separator = line > 70 ? '\n' : (r >> 40) % 11 == 0 ? ',' : ' ';
        if (separator == '\n') line = 0;
        out.push_back(static_cast<uint8_t>(separator));
    }
    out.resize(n);
    return out;
}

double cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

lzxhuff_compressor_mem working_memory;

// A codec call: in_size bytes at in into at most out_size bytes at out.
using codec_fn = ssize_t (*)(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size);

ssize_t huffman_compress(const uint8_t *in, size_t in_size, uint8_t *out, size_t out_size) {
    return lzxpress_huffman_compress(&working_memory, in, in_size, out, out_size);
}
ssize_t copy(const uint8_t *in, size_t in_size, uint8_t *out, size_t) {
    std::memcpy(out, in, in_size);
    return static_cast<ssize_t>(in_size);
}

// The Huffman bound is the larger of the two formats' bounds.
size_t bound(size_t n) { return LZXPRESS_HUFFMAN_COMPRESS_BOUND(n); }

// One call of a pass: its input and its output room, within the pass's buffers.
struct call {
    const uint8_t *in;
    size_t in_size;
    uint8_t *out;
    size_t out_size;
};

// The calls that handle data in pieces of piece_size, each writing its own
// place of out (room for a compressed stream, or for the piece itself).
std::vector<call> piece_calls(const bytes &data, size_t piece_size, bytes *out, bool compressing) {
    std::vector<call> calls;
    size_t room = compressing ? bound(piece_size) : piece_size;
    for (size_t at = 0, out_at = 0; at < data.size(); at += piece_size, out_at += room)
        calls.push_back({&data[at], piece_size, out->data() + out_at, room});
    return calls;
}

// Runs compress over calls and returns the calls that decode the streams
// they wrote into back; empty when the compressor fails.
std::vector<call> decode_calls(codec_fn compress, const std::vector<call> &calls, bytes *back) {
    std::vector<call> decodes;
    for (const call &c : calls) {
        ssize_t size = compress(c.in, c.in_size, c.out, c.out_size);
        if (size < 0) return {};
        decodes.push_back({c.out, static_cast<size_t>(size), back->data() + (decodes.size() *
                                                                            c.in_size), c.in_size});
    }
    return decodes;
}

void pass(codec_fn fn, const std::vector<call> &calls, std::vector<ssize_t> *results) {
    for (size_t i = 0; i < calls.size(); i++)
        (*results)[i] = fn(calls[i].in, calls[i].in_size, calls[i].out, calls[i].out_size);
}

// CPU nanoseconds per byte of one repetition: passes until min_seconds.
double time_passes(const options &opt, codec_fn fn, const std::vector<call> &calls) {
    std::vector<ssize_t> results(calls.size());
    double start = cpu_seconds(), elapsed = 0;
    long passes = 0;
    do {
        pass(fn, calls, &results);
        passes++;
        elapsed = cpu_seconds() - start;
    } while (elapsed < opt.min_seconds);
    return elapsed * 1e9 / double(passes) / double(large_size);
}

// Whether one more pass gives what it must: a compressor the streams that
// `streams` decode, a decoder or memcpy the data back in `back`.
bool pass_is_right(codec_fn fn, const std::vector<call> &calls, const std::vector<call> *streams,
                   const bytes &data, bytes *back) {
    std::fill(back->begin(), back->end(), 0);
    std::vector<ssize_t> results(calls.size());
    pass(fn, calls, &results);
    for (size_t i = 0; i < calls.size(); i++) {
        if (!streams && results[i] != static_cast<ssize_t>(calls[i].out_size)) return false;
        if (streams && (results[i] != static_cast<ssize_t>((*streams)[i].in_size) ||
                        std::memcmp(calls[i].out, (*streams)[i].in, (*streams)[i].in_size) != 0))
            return false;
    }
    return streams || *back == data;
}

double fastest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

// One operation at both sizes.
struct row {
    const char *name;
    codec_fn fn;
    std::vector<call> calls[2];          // 1 MiB pieces, then the whole
    const std::vector<call> *streams[2]; // compressors: the streams they must write
    bool checked;                        // a codec, held to the tolerance; memcpy is the reference
};

} // namespace

int main(int argc, char **argv) {
    options opt;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        double value = 0;
        auto take = [&](const char *name) {
            size_t length = std::strlen(name);
            if (std::strncmp(arg, name, length) != 0 || arg[length] != '=') return false;
            char *end = nullptr;
            value = std::strtod(arg + length + 1, &end);
            return *end == '\0' && value > 0;
        };
        if (take("--repetitions"))
            opt.repetitions = static_cast<int>(value);
        else if (take("--min_seconds"))
            opt.min_seconds = value;
        else if (take("--tolerance"))
            opt.tolerance = value;
        else {
            std::fprintf(stderr, "usage: %s [--repetitions=N] [--min_seconds=S] [--tolerance=T]\n",
                         argv[0]);
            return 2;
        }
    }

    struct {
        const char *name;
        bytes (*make)(size_t n);
    } kinds[] = {{"text-like", text_like_bytes}, {"random", random_bytes}};

    std::printf("%-10s %-20s %12s %12s %9s\n", "input", "operation", "ns/B 1 MiB", "ns/B 64 MiB",
                "64M / 1M");
    bool ok = true;
    for (const auto &kind : kinds) {
        bytes data = kind.make(large_size);
        size_t room = n_slices * bound(small_size);
        bytes scratch(room), back(large_size);
        bytes plain[2] = {bytes(room), bytes(room)}, huffman[2] = {bytes(room), bytes(room)};

        row rows[] = {{"plain compress", lzxpress_compress, {}, {}, true},
                      {"plain decompress", lzxpress_decompress, {}, {}, true},
                      {"huffman compress", huffman_compress, {}, {}, true},
                      {"huffman decompress", lzxpress_huffman_decompress, {}, {}, true},
                      {"memcpy", copy, {}, {}, false}};
        for (int big = 0; big < 2; big++) {
            size_t piece = big ? large_size : small_size;
            rows[0].calls[big] = piece_calls(data, piece, &scratch, true);
            rows[1].calls[big] =
                decode_calls(lzxpress_compress, piece_calls(data, piece, &plain[big], true), &back);
            rows[2].calls[big] = piece_calls(data, piece, &scratch, true);
            rows[3].calls[big] =
                decode_calls(huffman_compress, piece_calls(data, piece, &huffman[big], true), &back);
            rows[4].calls[big] = piece_calls(data, piece, &back, false);
            rows[0].streams[big] = &rows[1].calls[big];
            rows[2].streams[big] = &rows[3].calls[big];
        }

        for (row &r : rows) {
            bool right = !r.calls[0].empty() && !r.calls[1].empty();
            std::vector<double> figures[2];
            for (int rep = 0; right && rep < opt.repetitions; rep++)
                for (int big = 0; big < 2; big++)
                    figures[big].push_back(time_passes(opt, r.fn, r.calls[big]));
            for (int big = 0; right && big < 2; big++)
                right = pass_is_right(r.fn, r.calls[big], r.streams[big], data, &back);
            if (!right) {
                std::printf("%-10s %-20s round trip failed\n", kind.name, r.name);
                ok = false;
                continue;
            }
            double small = fastest(figures[0]), large = fastest(figures[1]);
            bool over = r.checked && large / small > 1 + opt.tolerance;
            ok &= !over;
            std::printf("%-10s %-20s %12.3f %12.3f %9.3f%s\n", kind.name, r.name, small, large,
                        large / small, over ? "  over the tolerance" : "");
        }
    }
    std::printf("memcpy: the machine's own quotient; a codec's above %.2f: its cost grows faster\n"
                "than its input\n",
                1 + opt.tolerance);
    return ok ? 0 : 1;
}
