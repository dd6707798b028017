// The SMB 3.1.1 compression transform against the plain codec calls it
// makes, on READ responses of 1 MiB and 64 KiB: a 64-byte SMB2 header (the
// unchained offset, a NONE payload when chained), the 16-byte READ body and
// the data, either the corpus cut into messages (every file one after the
// other) or a sparse file's read: zeros, a quarter of corpus data, zeros
// (3/8, 1/4, 3/8 of the data).
//
// Rows (registered at start-up, beside lzxpress_bench.cpp's):
//   smb2/<codec>/<op>/<data>/<size>   the transform: unchained_build,
//       unchained_read, chained_build, chained_read;
//   smb2/<codec>/<op>/<data>/<size>   the codec alone on exactly the bytes
//       the transform hands it, with the same capacity: codec_compress and
//       codec_decompress beside unchained, middle_compress and
//       middle_decompress (the chained form's codec payload) beside chained;
//   smb2_cost/<codec>/<op>/<data>/<size>   the framing's cost over the codec
//       call as a same-run ratio (bm_cost), for each of the four pairs;
//   smb2_threshold/<codec>/run_<n>/<cut|kept>   build then read a READ
//       response of n zero bytes, 1 KiB of corpus data and n zero bytes,
//       the runs cut into Pattern_V1 payloads or left in the codec payload;
//       counter "transform" is the transform's size.
// Each row handles all messages of its data per iteration; MB/s counts
// message bytes. Messages that do not compress in both forms with a codec
// payload (the JPEG's) are left out of every row of their codec (counter
// "left_out"): a sender sends those as they stand. Every row checks its last pass: the reader rows must give
// the messages back, the builder and codec rows the streams made at start-up.
// scripts/bench.sh prints the framing's cost over the codec calls.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec_common.h"
#include "lzxpress.h"
#include "lzxpress_huffman.h"
#include "lzxpress_lznt1.h"
#include "lzxpress_smb2.h"
#include "lzxpress_smb2_internal.h"
#include "test_support.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr size_t header_size = 64; // the SMB2 header: the offset left as it stands
constexpr size_t read_body = 16;   // the READ response's fields before its data

std::vector<uint8_t> &workmem() {
    static std::vector<uint8_t> mem(lzxpress_smb2_compress_workmem_size());
    return mem;
}
void *aligned_workmem() {
    uintptr_t p = reinterpret_cast<uintptr_t>(workmem().data());
    return reinterpret_cast<void *>((p + 15) & ~uintptr_t(15));
}

// The codec calls as the transform makes them.
ssize_t codec_compress(uint16_t codec, const uint8_t *in, size_t n, uint8_t *out, size_t cap) {
    switch (codec) {
    case LZXPRESS_SMB2_ALGORITHM_LZ77: return lzxpress_compress(in, n, out, cap);
    case LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN:
        return lzxpress_huffman_compress(static_cast<lzxhuff_compressor_mem *>(aligned_workmem()),
                                         in, n, out, cap);
    case LZXPRESS_SMB2_ALGORITHM_LZ4: {
        int r = LZ4_compress_fast_extState(aligned_workmem(), reinterpret_cast<const char *>(in),
                                           reinterpret_cast<char *>(out), int(n),
                                           int(cap > INT_MAX ? INT_MAX : cap), 1);
        return r > 0 ? r : -1;
    }
    case LZXPRESS_SMB2_ALGORITHM_LZNT1: return lzxpress_lznt1_compress(in, n, out, cap);
    }
    return -1;
}

ssize_t codec_decompress(uint16_t codec, const uint8_t *in, size_t n, uint8_t *out, size_t size) {
    switch (codec) {
    case LZXPRESS_SMB2_ALGORITHM_LZ77: return lzxpress_decompress(in, n, out, size);
    case LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN: return lzxpress_huffman_decompress(in, n, out, size);
    case LZXPRESS_SMB2_ALGORITHM_LZ4:
        return LZ4_decompress_safe(reinterpret_cast<const char *>(in), reinterpret_cast<char *>(out),
                                   int(n), int(size));
    case LZXPRESS_SMB2_ALGORITHM_LZNT1: return lzxpress_lznt1_decompress(in, n, out, size);
    }
    return -1;
}

const char *codec_name(uint16_t codec) {
    switch (codec) {
    case LZXPRESS_SMB2_ALGORITHM_LZNT1: return "lznt1";
    case LZXPRESS_SMB2_ALGORITHM_LZ77: return "lz77";
    case LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN: return "huffman";
    case LZXPRESS_SMB2_ALGORITHM_LZ4: return "lz4";
    }
    return "?";
}

const bytes &corpus() {
    static bytes all = [] {
        bytes out;
        for (const std::string &name : test_support::corpus_files()) {
            bytes f = test_support::read_file(test_support::shared_dir() + "/corpus/" + name);
            out.insert(out.end(), f.begin(), f.end());
        }
        return out;
    }();
    return all;
}

bytes read_response_header(size_t data_size, uint64_t message_id) {
    bytes h(header_size + read_body, 0);
    const uint8_t protocol[4] = {0xFE, 'S', 'M', 'B'};
    std::memcpy(h.data(), protocol, 4);
    h[4] = 64;     // StructureSize
    h[12] = 8;     // Command: READ
    h[16] = 1;     // Flags: a response
    store_le32(&h[24], uint32_t(message_id));
    h[header_size] = 17;         // the READ response's StructureSize
    h[header_size + 2] = 0x50;   // DataOffset
    store_le32(&h[header_size + 4], uint32_t(data_size));
    return h;
}

// READ responses of message_size bytes each.
std::vector<bytes> messages(bool sparse, size_t message_size) {
    const size_t data_size = message_size - header_size - read_body;
    const bytes &text = corpus();
    std::vector<bytes> out;
    if (text.empty()) return out;
    size_t at = 0;
    // The corpus once through; a sparse read takes a quarter as much of it.
    const size_t taken = sparse ? data_size / 4 : data_size;
    for (uint64_t id = 1; at + taken <= text.size(); id++) {
        bytes m = read_response_header(data_size, id);
        size_t zeros = sparse ? (data_size - taken) / 2 : 0;
        m.insert(m.end(), zeros, 0);
        m.insert(m.end(), text.begin() + at, text.begin() + at + taken);
        m.resize(message_size, 0);
        out.push_back(std::move(m));
        at += taken;
    }
    return out;
}

// Where the codec payload of a chained transform sits: its original bytes
// and its stream.
struct span {
    size_t original_at, original_size, stream_at, stream_size;
};

span codec_payload_of(const bytes &t) {
    size_t original_at = 0;
    for (size_t at = SMB2_CHAINED_HEADER; at + SMB2_PAYLOAD_HEADER <= t.size();) {
        uint16_t algorithm = uint16_t(load_le16(&t[at]));
        uint32_t length = load_le32(&t[at + 4]), size;
        if (algorithm == LZXPRESS_SMB2_ALGORITHM_NONE) {
            size = length;
        } else if (algorithm == LZXPRESS_SMB2_ALGORITHM_PATTERN_V1) {
            size = load_le32(&t[at + 12]);
        } else {
            size = load_le32(&t[at + 8]);
            return {original_at, size, at + SMB2_CODEC_PAYLOAD_HEADER, length - 4};
        }
        original_at += size;
        at += SMB2_PAYLOAD_HEADER + length;
    }
    return {0, 0, 0, 0};
}

enum class op {
    unchained_build,
    unchained_read,
    chained_build,
    chained_read,
    codec_compress,
    codec_decompress,
    middle_compress,
    middle_decompress
};
const char *op_name(op o) {
    static const char *names[] = {"unchained_build", "unchained_read",  "chained_build",
                                  "chained_read",    "codec_compress",  "codec_decompress",
                                  "middle_compress", "middle_decompress"};
    return names[int(o)];
}

// One message with what every row needs of it, made at start-up.
struct prepared {
    bytes message;
    bytes unchained, chained; // the transforms
    span middle;              // the chained form's codec payload
};

bool prepare(uint16_t codec, const bytes &m, prepared *p) {
    const uint16_t algorithms[] = {codec, LZXPRESS_SMB2_ALGORITHM_PATTERN_V1};
    p->message = m;
    for (int chained = 0; chained < 2; chained++) {
        bytes &t = chained ? p->chained : p->unchained;
        t.resize(m.size());
        size_t n = 0;
        if (lzxpress_smb2_compress(m.data(), m.size(), algorithms, 2, chained, header_size,
                                   t.data(), t.size(), &n, workmem().data(),
                                   workmem().size()) != LZXPRESS_SMB2_OK)
            return false;
        t.resize(n);
    }
    p->middle = codec_payload_of(p->chained);
    return p->middle.original_size > 0;
}

// A row's messages, made at start-up.
struct row_data {
    uint16_t codec;
    size_t size;
    std::vector<prepared> todo;
    size_t left_out = 0; // messages a sender would send as they stand
};

row_data load_row(uint16_t codec, bool sparse, size_t size) {
    row_data d{codec, size, {}, 0};
    for (const bytes &m : messages(sparse, size)) {
        prepared p;
        if (prepare(codec, m, &p))
            d.todo.push_back(std::move(p));
        else
            d.left_out++;
    }
    return d;
}

// One pass of o over every message; with last, each result is kept.
bool run_pass(const row_data &d, op o, bytes &out, std::vector<bytes> *last) {
    const uint16_t algorithms[] = {d.codec, LZXPRESS_SMB2_ALGORITHM_PATTERN_V1};
    // The capacity build_unchained gives its codec: what keeps the transform
    // below the message's size.
    const size_t unchained_capacity = d.size - 1 - SMB2_UNCHAINED_HEADER - header_size;
    bool ok = true;
    for (size_t i = 0; i < d.todo.size(); i++) {
        const prepared &p = d.todo[i];
        const bytes &m = p.message;
        size_t n = 0;
        ssize_t r = 0;
        switch (o) {
        case op::unchained_build:
        case op::chained_build:
            ok &= lzxpress_smb2_compress(m.data(), m.size(), algorithms, 2, o == op::chained_build,
                                         header_size, out.data(), out.size(), &n, workmem().data(),
                                         workmem().size()) == LZXPRESS_SMB2_OK;
            break;
        case op::unchained_read:
        case op::chained_read: {
            const bytes &t = o == op::chained_read ? p.chained : p.unchained;
            ok &= lzxpress_smb2_decompress(t.data(), t.size(), algorithms, 2, d.size, out.data(),
                                           out.size(), &n) == LZXPRESS_SMB2_OK;
            break;
        }
        case op::codec_compress:
            r = codec_compress(d.codec, m.data() + header_size, m.size() - header_size, out.data(),
                               unchained_capacity);
            break;
        case op::codec_decompress:
            r = codec_decompress(d.codec, p.unchained.data() + SMB2_UNCHAINED_HEADER + header_size,
                                 p.unchained.size() - SMB2_UNCHAINED_HEADER - header_size,
                                 out.data(), m.size() - header_size);
            break;
        case op::middle_compress:
            r = codec_compress(d.codec, m.data() + p.middle.original_at, p.middle.original_size,
                               out.data(), p.middle.original_size - 5);
            break;
        case op::middle_decompress:
            r = codec_decompress(d.codec, p.chained.data() + p.middle.stream_at,
                                 p.middle.stream_size, out.data(), p.middle.original_size);
            break;
        }
        ok &= r >= 0;
        n = r > 0 ? size_t(r) : n;
        benchmark::DoNotOptimize(out.data());
        if (last) (*last)[i].assign(out.begin(), out.begin() + n);
    }
    return ok;
}

// Whether each result of a pass is what start-up made.
bool pass_is_right(const row_data &d, op o, const std::vector<bytes> &last) {
    bool ok = true;
    for (size_t i = 0; ok && i < d.todo.size(); i++) {
        const prepared &p = d.todo[i];
        const bytes &got = last[i];
        switch (o) {
        case op::unchained_build: ok = got == p.unchained; break;
        case op::chained_build: ok = got == p.chained; break;
        case op::unchained_read:
        case op::chained_read: ok = got == p.message; break;
        case op::codec_compress:
            ok = std::equal(got.begin(), got.end(),
                            p.unchained.begin() + SMB2_UNCHAINED_HEADER + header_size,
                            p.unchained.end());
            break;
        case op::codec_decompress:
            ok = std::equal(got.begin(), got.end(), p.message.begin() + header_size, p.message.end());
            break;
        case op::middle_compress:
            ok = std::equal(got.begin(), got.end(), p.chained.begin() + p.middle.stream_at,
                            p.chained.begin() + p.middle.stream_at + p.middle.stream_size);
            break;
        case op::middle_decompress:
            ok = std::equal(got.begin(), got.end(), p.message.begin() + p.middle.original_at,
                            p.message.begin() + p.middle.original_at + p.middle.original_size);
            break;
        }
    }
    return ok;
}

bool is_chained(op o) {
    return o == op::chained_build || o == op::chained_read || o == op::middle_compress ||
           o == op::middle_decompress;
}

void bm_smb2(benchmark::State &state, uint16_t codec, op o, bool sparse, size_t size) {
    const row_data d = load_row(codec, sparse, size);
    if (d.todo.empty()) return state.SkipWithError("corpus missing");
    bytes out(size);
    std::vector<bytes> last(d.todo.size());
    bool ok = run_pass(d, o, out, &last) && pass_is_right(d, o, last);
    int64_t processed = 0;
    for (auto _ : state) {
        ok &= run_pass(d, o, out, nullptr);
        processed += int64_t(d.todo.size() * size);
        benchmark::ClobberMemory();
    }
    if (!ok) return state.SkipWithError("round trip failed");
    size_t packed = 0;
    for (const prepared &p : d.todo) packed += is_chained(o) ? p.chained.size() : p.unchained.size();
    state.SetBytesProcessed(processed);
    state.counters["messages"] = double(d.todo.size());
    state.counters["left_out"] = double(d.left_out);
    state.counters["ratio"] = double(d.todo.size() * size) / double(packed);
}

// The framing's cost as a same-run ratio: each iteration times one pass of
// the transform and one of the codec alone, one right after the other (in
// turn first), and the row reports the median of the iterations' time
// ratios less 1, in percent (counter "cost_pct"). A change of the machine's
// load then falls on both passes of an iteration alike.
void bm_cost(benchmark::State &state, uint16_t codec, op framing, op alone, bool sparse,
             size_t size) {
    const row_data d = load_row(codec, sparse, size);
    if (d.todo.empty()) return state.SkipWithError("corpus missing");
    bytes out(size);
    std::vector<double> ratios;
    bool ok = true;
    using clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const bool framing_first = ratios.size() % 2 == 0;
        clock::time_point t0 = clock::now();
        ok &= run_pass(d, framing_first ? framing : alone, out, nullptr);
        clock::time_point t1 = clock::now();
        ok &= run_pass(d, framing_first ? alone : framing, out, nullptr);
        clock::time_point t2 = clock::now();
        double first = std::chrono::duration<double>(t1 - t0).count();
        double second = std::chrono::duration<double>(t2 - t1).count();
        ratios.push_back(framing_first ? first / second : second / first);
        benchmark::ClobberMemory();
    }
    if (!ok) return state.SkipWithError("round trip failed");
    std::sort(ratios.begin(), ratios.end());
    state.counters["cost_pct"] = (ratios[ratios.size() / 2] - 1) * 100;
    state.counters["pairs"] = double(ratios.size());
}

// Build then read one READ response: run_size zeros, 1 KiB of corpus data,
// run_size zeros; the runs cut (min_run = run_size) or kept in the codec
// payload (min_run = SIZE_MAX). Little data between the runs, so that the
// time the cut saves or costs is not lost in the time of the data.
constexpr size_t threshold_data = 1024;

void bm_threshold(benchmark::State &state, uint16_t codec, size_t run_size, bool cut) {
    const bytes &text = corpus();
    if (text.size() < threshold_data) return state.SkipWithError("corpus missing");
    bytes m = read_response_header(2 * run_size + threshold_data, 1);
    m.insert(m.end(), run_size, 0);
    m.insert(m.end(), text.begin(), text.begin() + threshold_data);
    m.insert(m.end(), run_size, 0);
    const uint16_t algorithms[] = {codec, LZXPRESS_SMB2_ALGORITHM_PATTERN_V1};
    const size_t min_run = cut ? run_size : SIZE_MAX;
    bytes t(m.size()), back(m.size());
    size_t n = 0, read = 0;
    bool ok = true;
    for (auto _ : state) {
        ok &= smb2_compress_min_run(m.data(), m.size(), algorithms, 2, 1, header_size, t.data(),
                                    t.size(), &n, workmem().data(), workmem().size(),
                                    min_run) == LZXPRESS_SMB2_OK;
        ok &= lzxpress_smb2_decompress(t.data(), n, algorithms, 2, m.size(), back.data(),
                                       back.size(), &read) == LZXPRESS_SMB2_OK;
        benchmark::ClobberMemory();
    }
    if (!ok || back != m) return state.SkipWithError("round trip failed");
    state.SetBytesProcessed(int64_t(state.iterations() * m.size()));
    state.counters["transform"] = double(n);
}

std::vector<uint16_t> codecs() {
    return {LZXPRESS_SMB2_ALGORITHM_LZNT1, LZXPRESS_SMB2_ALGORITHM_LZ77,
            LZXPRESS_SMB2_ALGORITHM_LZ77_HUFFMAN, LZXPRESS_SMB2_ALGORITHM_LZ4};
}

bool register_rows() {
    for (uint16_t codec : codecs()) {
        for (bool sparse : {false, true}) {
            for (size_t size : {size_t(1) << 20, size_t(64) << 10}) {
                for (int o = 0; o <= int(op::middle_decompress); o++) {
                    std::string name = std::string("smb2/") + codec_name(codec) + "/" +
                                       op_name(op(o)) + "/" + (sparse ? "sparse" : "corpus") +
                                       "/" + (size == (size_t(1) << 20) ? "1m" : "64k");
                    benchmark::RegisterBenchmark(name.c_str(), bm_smb2, codec, op(o), sparse, size);
                }
            }
        }
        for (bool sparse : {false, true}) {
            for (size_t size : {size_t(1) << 20, size_t(64) << 10}) {
                for (int pair = 0; pair < 4; pair++) {
                    op framing = op(pair), alone = op(pair + 4);
                    std::string name = std::string("smb2_cost/") + codec_name(codec) + "/" +
                                       op_name(framing) + "/" + (sparse ? "sparse" : "corpus") +
                                       "/" + (size == (size_t(1) << 20) ? "1m" : "64k");
                    benchmark::RegisterBenchmark(name.c_str(), bm_cost, codec, framing, alone,
                                                 sparse, size)
                        ->MinTime(0.5);
                }
            }
        }
        for (size_t run : {32, 256, 1024, 2048, 4096, 8192, 16384, 65536}) {
            for (bool cut : {true, false}) {
                std::string name = std::string("smb2_threshold/") + codec_name(codec) + "/run_" +
                                   std::to_string(run) + (cut ? "/cut" : "/kept");
                benchmark::RegisterBenchmark(name.c_str(), bm_threshold, codec, run, cut);
            }
        }
    }
    return true;
}

const bool registered = register_rows();

} // namespace
