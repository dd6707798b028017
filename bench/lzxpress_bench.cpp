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
// rejects one of our streams, the stream is walked for its longest match: if
// that is beyond the peer's limit, the row is skipped with a note saying so;
// otherwise the rejection is a real disagreement and reported as an error.
#include <benchmark/benchmark.h>
#include <libfwnt.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lzxpress.h"
#include "lzxpress_huffman.h"

namespace {

using bytes = std::vector<uint8_t>;

// Longest matches libfwnt accepts, found by probing it with valid streams.
constexpr uint64_t fwnt_plain_max_match = 32771;
constexpr uint64_t fwnt_huffman_max_match = 65535;

// The files of /work/shared/corpus that the benchmark reads.
const char *const corpus_names[] = {
    "alice29.txt", "asyoulik.txt", "fireworks.jpeg", "geo.protodata", "html",    "html_x_4",
    "kppkn.gtb",   "lcet10.txt",   "paper-100k.pdf", "plrabn12.txt",  "urls.10K"};

struct corpus_file {
    std::string name;
    bytes data;
    bytes streams[2]; // this library's stream of data in each format, made at start-up
};

std::string shared_dir() {
    const char *env = std::getenv("COMPRESSION_SHARED_DIR");
    return env && *env ? env : COMPRESSION_SHARED_DIR;
}

bool read_file(const std::string &path, bytes *out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

lzxhuff_compressor_mem *working_memory() {
    static lzxhuff_compressor_mem *mem = new lzxhuff_compressor_mem;
    return mem;
}

// Little-endian fields of a stream; bytes past its end read as 0, so that the
// walks below stay inside a damaged stream.
uint32_t le(const bytes &s, size_t pos, unsigned n_bytes) {
    uint32_t v = 0;
    for (unsigned i = 0; i < n_bytes; i++)
        v |= static_cast<uint32_t>(pos + i < s.size() ? s[pos + i] : 0) << (8 * i);
    return v;
}

// The extra-length field both formats share: a byte b below 255 gives
// b + byte_bias; 255 then a 16-bit y gives y + 3; 255, 0, 0 then a 32-bit z
// gives z + 3.
uint64_t long_length(const bytes &s, size_t *pos, unsigned byte_bias) {
    uint32_t b = le(s, (*pos)++, 1);
    if (b < 255) return b + byte_bias;
    uint64_t value = le(s, *pos, 2);
    *pos += 2;
    if (value == 0) {
        value = le(s, *pos, 4);
        *pos += 4;
    }
    return value + 3;
}

// The longest match of a plain stream: flag words announce 32 items each,
// 1 bits matches; length code 7 takes a nibble (two matches share a byte),
// nibble 15 an extra byte, extra byte 255 a 16-bit and 16-bit 0 a 32-bit
// length.
uint64_t plain_longest_match(const bytes &s) {
    uint64_t longest = 0;
    size_t pos = 0, nibble_pos = 0;
    bool nibble_pending = false;
    uint32_t flags = 0;
    unsigned flag_bits = 0;
    while (pos < s.size()) {
        if (flag_bits == 0) {
            flags = le(s, pos, 4);
            pos += 4;
            flag_bits = 32;
            continue;
        }
        flag_bits--;
        if (((flags >> flag_bits) & 1) == 0) {
            pos++;
            continue;
        }
        uint32_t field = le(s, pos, 2);
        pos += 2;
        uint64_t length = (field & 7) + 3;
        if ((field & 7) == 7) {
            uint32_t nibble;
            if (nibble_pending) {
                nibble = le(s, nibble_pos, 1) >> 4;
            } else {
                nibble_pos = pos++;
                nibble = le(s, nibble_pos, 1) & 15;
            }
            nibble_pending = !nibble_pending;
            length = nibble + 10;
            if (nibble == 15) length = long_length(s, &pos, 25);
        }
        longest = std::max(longest, length);
    }
    return longest;
}

// The longest match of an LZ77+Huffman stream decoding to out_size bytes.
// Per block: a 256-byte table of 4-bit code lengths (canonical code), then
// 16-bit words read most significant bit first, the reader holding 16 to 32
// bits; extra-length fields sit in the byte stream where the reader stands
// when the match symbol ends. A block ends once it has produced
// min(65536, what is left).
uint64_t huffman_longest_match(const bytes &s, size_t out_size) {
    uint64_t longest = 0;
    size_t pos = 0, total = 0;
    while (total < out_size && pos + 260 <= s.size()) {
        // Symbols sorted by (length, value), and how many there are of each length.
        uint16_t count[16] = {}, sorted[512], offset[16];
        for (unsigned sym = 0; sym < 512; sym++)
            count[(s[pos + sym / 2] >> (4 * (sym % 2))) & 15]++;
        offset[1] = 0;
        for (unsigned len = 1; len < 15; len++)
            offset[len + 1] = offset[len] + count[len];
        for (unsigned sym = 0; sym < 512; sym++)
            if (unsigned len = (s[pos + sym / 2] >> (4 * (sym % 2))) & 15)
                sorted[offset[len]++] = static_cast<uint16_t>(sym);
        pos += 256;

        uint32_t bits = le(s, pos, 2) << 16 | le(s, pos + 2, 2);
        unsigned avail = 32;
        pos += 4;
        auto next_bit = [&]() -> uint32_t {
            if (avail == 16 && pos < s.size()) {
                unsigned n_bytes = pos + 1 < s.size() ? 2 : 1;
                bits = bits << (8 * n_bytes) | le(s, pos, n_bytes);
                avail += 8 * n_bytes;
                pos += n_bytes;
            }
            if (avail == 0) // past the end of a damaged stream
                return 0;
            return (bits >> --avail) & 1;
        };
        auto next_symbol = [&]() -> int {
            int code = 0, first = 0, index = 0;
            for (unsigned len = 1; len <= 15; len++) {
                code |= static_cast<int>(next_bit());
                if (code - first < count[len]) return sorted[index + code - first];
                index += count[len];
                first = (first + count[len]) << 1;
                code <<= 1;
            }
            return -1;
        };

        size_t limit = std::min<size_t>(out_size - total, 65536), produced = 0;
        while (produced < limit) {
            int sym = next_symbol();
            if (sym < 0) return longest;
            if (sym < 256) {
                produced++;
                continue;
            }
            uint64_t length = (sym & 15) + 3;
            if ((sym & 15) == 15) length = long_length(s, &pos, 18);
            for (unsigned n = (sym >> 4) & 15; n; n--)
                next_bit();
            longest = std::max(longest, length);
            produced += length;
        }
        total += produced;
    }
    return longest;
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
    {"plain", [](size_t n) -> size_t { return LZXPRESS_COMPRESS_BOUND(n); },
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
     [](const bytes &s, size_t) { return plain_longest_match(s); }, fwnt_plain_max_match},
    {"huffman", [](size_t n) -> size_t { return LZXPRESS_HUFFMAN_COMPRESS_BOUND(n); },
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

    std::string dir = shared_dir() + "/corpus/";
    static std::vector<corpus_file> files;
    files.reserve(std::size(corpus_names));
    for (const char *name : corpus_names) {
        corpus_file f{name, {}, {}};
        if (!read_file(dir + name, &f.data) || f.data.empty()) {
            std::fprintf(stderr, "corpus file missing or empty: %s%s\n", dir.c_str(), name);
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
