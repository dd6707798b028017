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

Bytes compress(const Bytes &in) {
    Bytes out(LZXPRESS_COMPRESS_BOUND(in.size()));
    const ssize_t r = lzxpress_compress(in.data(), in.size(), out.data(), out.size());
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

void expect_peer_agrees(const Bytes &input, const std::string &what) {
    const Bytes stream = compress(input);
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

} // namespace

#endif
