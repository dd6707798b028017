// Our plain LZ77 streams decode with an independent decoder, libfwnt, to the
// same bytes our decoder gives.
//
// libfwnt's known limits, left out here: it rejects matches longer than
// 32771 bytes (which the format allows and our compressor writes for long
// runs) and reports an error for the empty stream.
#include <gtest/gtest.h>

#include <string>

#include "gtest_support.h"
#include "lzxpress.h"
#include "plain_stream.h"
#include "test_support.h"

#ifdef HAVE_LIBFWNT
#include <libfwnt.h>

namespace {

using test_support::Bytes;

constexpr size_t kPeerLongestMatch = 32771;

// level -1: lzxpress_compress; 0 to 9: lzxpress_compress_level.
Bytes compress(const Bytes &in, int level = -1) {
    Bytes out(LZXPRESS_COMPRESS_BOUND(in.size()));
    std::vector<uint8_t> mem(lzxpress_compress_level_workmem_size(level));
    const ssize_t r = level < 0 ? lzxpress_compress(in.data(), in.size(), out.data(), out.size())
                                : lzxpress_compress_level(in.data(), in.size(), out.data(),
                                                          out.size(), level, mem.data(), mem.size());
    EXPECT_GT(r, 0);
    out.resize(r < 0 ? 0 : size_t(r));
    return out;
}

uint64_t longest_match(const Bytes &stream, size_t size) {
    std::vector<plain_stream::Item> items;
    plain_stream::reference_decode(stream, size, nullptr, &items);
    return test_support::longest_match(items);
}

// Decodes with libfwnt into exactly size bytes; false if it reports an error.
bool peer_decompress(const Bytes &stream, size_t size, Bytes *out) {
    out->assign(size, 0);
    size_t out_size = size;
    libfwnt_error_t *error = nullptr;
    const int r =
        libfwnt_lzxpress_decompress(stream.data(), stream.size(), out->data(), &out_size, &error);
    if (error) libfwnt_error_free(&error);
    if (r != 1) return false;
    out->resize(out_size);
    return true;
}

void expect_peer_agrees(const Bytes &input, const std::string &what, int level = -1) {
    const Bytes stream = compress(input, level);
    ASSERT_LE(longest_match(stream, input.size()), kPeerLongestMatch) << what;
    Bytes theirs;
    ASSERT_TRUE(peer_decompress(stream, input.size(), &theirs)) << what;
    EXPECT_EQ(theirs, input) << what;
    Bytes ours(input.size());
    ASSERT_EQ(lzxpress_decompress(stream.data(), stream.size(), ours.data(), ours.size()),
              ssize_t(input.size()))
        << what;
    EXPECT_EQ(ours, theirs) << what;
}

TEST(PlainInterop, PeerDecodesCorpusStreams) {
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        expect_peer_agrees(test_support::read_file(path), name);
    }
}

// Every length form the compressor writes (runs are kept below the peer's
// longest match), sizes across the 32-item groups, and text-like data.
TEST(PlainInterop, PeerDecodesGeneratedStreams) {
    for (size_t n : {1, 2, 3, 31, 32, 33, 64, 100, 1000, 8193, 50000}) {
        expect_peer_agrees(test_support::random_bytes(n, n), "random " + std::to_string(n));
        expect_peer_agrees(test_support::random_bytes(n, n, 3),
                           "three symbols " + std::to_string(n));
    }
    const size_t runs[] = {3, 9, 10, 24, 25, 279, 280, 4000, kPeerLongestMatch + 1};
    for (size_t run : runs) {
        Bytes input = test_support::random_bytes(40, run);
        input.insert(input.end(), run, 0x61);
        input.insert(input.end(), 7, 0x62);
        input.insert(input.end(), run / 2 + 3, 0x63);
        expect_peer_agrees(input, "runs of " + std::to_string(run));
    }
}

// Every level's streams, long runs included: the levels write no match
// longer than the peer takes.
TEST(PlainInterop, PeerDecodesEveryLevel) {
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        inputs.push_back({name, test_support::read_file(path)});
    }
    for (size_t n : {1, 2, 33, 1000, 50000})
        inputs.push_back({"three symbols " + std::to_string(n), test_support::random_bytes(n, n, 3)});
    Bytes runs = test_support::random_bytes(40, 1);
    runs.insert(runs.end(), 3 * kPeerLongestMatch + 5, 0x61);
    runs.insert(runs.end(), 300, 0x62);
    inputs.push_back({"long runs", runs});
    for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++)
        for (const auto &[what, input] : inputs)
            expect_peer_agrees(input, what + " at level " + std::to_string(level), level);
}

} // namespace

#endif
