// What the Python module works out before it calls a codec: the output
// capacities, the stack the Huffman codecs need and the room a thread has
// left; and the stack-clash protection that makes a frame too large for its
// thread fault at the guard page instead of writing into other memory.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>

#include <alloca.h>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

#include "guarded_buffer.h"
#include "host/debug.h"
#include "lzxpress_huffman.h"
#include "pycompression_limits.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

namespace {

using test_support::Bytes;

TEST(ModuleCapacity, CompressorsGetNPlusAnEighthPlus500) {
    EXPECT_EQ(compress_capacity(0), 500);
    EXPECT_EQ(compress_capacity(1000), 1625);
    EXPECT_EQ(huffman_compress_capacity(1000), 1625);
}

TEST(ModuleCapacity, HuffmanCapacityStopsAtTheCodecsLimit) {
    const int64_t limit = 0x7FFFFFFF;
    // The last input whose n + n / 8 + 500 stays within the limit; beyond it
    // the capacity stays at the limit (and nothing overflows on 32 bits).
    const ssize_t last = 1908873909;
    ASSERT_EQ(int64_t(last) + last / 8 + 500, limit);
    EXPECT_EQ(huffman_compress_capacity(last - 8), limit - 9);
    EXPECT_EQ(huffman_compress_capacity(last), limit);
    EXPECT_EQ(huffman_compress_capacity(last + 1), limit);
    EXPECT_EQ(huffman_compress_capacity(0x7FFFFFFF), limit);
    EXPECT_EQ(huffman_compress_capacity(SSIZE_MAX), limit);
}

TEST(ModuleCapacity, HuffmanCompressorAcceptsTheClampedCapacity) {
    if (sizeof(void *) < 8) GTEST_SKIP() << "needs 2 GiB of address space";
    // 2 GiB of untouched pages: the codec writes only the stream.
    test_support::GuardedBuffer out(0x80000000u);
    auto mem = std::make_unique<lzxhuff_compressor_mem>();
    const Bytes in = test_support::bytes_of("abcabcabcabc");
    EXPECT_GT(lzxpress_huffman_compress(mem.get(), in.data(), in.size(), out.data(), 0x7FFFFFFF),
              0);
    EXPECT_EQ(lzxpress_huffman_compress(mem.get(), in.data(), in.size(), out.data(), 0x80000000u),
              -1);
}

TEST(ModuleCapacity, PlainDefaultIs10000000ThenThreeTimesTheInput) {
    EXPECT_EQ(plain_default_capacity(0), 10000000);
    EXPECT_EQ(plain_default_capacity(3333333), 10000000);
    EXPECT_EQ(plain_default_capacity(3333334), 10000002);
    EXPECT_EQ(plain_default_capacity(SSIZE_MAX / 3), SSIZE_MAX / 3 * 3);
    EXPECT_EQ(plain_default_capacity(SSIZE_MAX / 3 + 1), -1);
    // The method asks for one byte more.
    EXPECT_GT(plain_default_capacity(SSIZE_MAX / 3) + 1, 0);
}

// --- threads with stacks of a chosen size ------------------------------------

// A stack of `size` bytes in a mapping of our own, with an unreadable page
// below it, and `below` bytes under that page filled with 0xA5 so that a
// frame landing past the guard shows. MAP_SHARED: a child process's writes
// are seen by the parent.
struct OwnStack {
    static constexpr size_t kPage = 4096;
    size_t below, size, total;
    uint8_t *base;

    OwnStack(size_t below_bytes, size_t stack_bytes)
        : below(below_bytes), size(stack_bytes), total(below_bytes + kPage + stack_bytes) {
        void *m = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) std::abort();
        base = static_cast<uint8_t *>(m);
        std::memset(base, 0xA5, below);
        mprotect(base + below, kPage, PROT_NONE);
    }
    ~OwnStack() { munmap(base, total); }
    uint8_t *stack() { return base + below + kPage; }
    bool below_untouched() const {
        for (size_t i = 0; i < below; i++)
            if (base[i] != 0xA5) return false;
        return true;
    }
};

void *call_function(void *fn) {
    (*static_cast<std::function<void()> *>(fn))();
    return nullptr;
}

// Runs fn on a new thread with the given stack: our own when `own` is given,
// else one of `size` bytes from the C library.
void run_on_thread(std::function<void()> fn, size_t size, OwnStack *own = nullptr) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (own)
        pthread_attr_setstack(&attr, own->stack(), own->size);
    else
        pthread_attr_setstacksize(&attr, size);
    pthread_t thread;
    if (pthread_create(&thread, &attr, call_function, &fn) != 0) std::abort();
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

TEST(StackRoom, MatchesTheBoundsTheCLibraryReports) {
    auto room_by_c_library = [] {
        pthread_attr_t attr;
        void *low;
        size_t size;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        return size_t(static_cast<uint8_t *>(__builtin_frame_address(0)) -
                      static_cast<uint8_t *>(low));
    };
    // On the initial thread the room comes from the stack limit, elsewhere
    // from the thread's own bounds; a few frames apart, the two agree.
    auto agree = [&] {
        size_t ours = stack_room(), theirs = room_by_c_library();
        EXPECT_LT(ours > theirs ? ours - theirs : theirs - ours, 1024u) << ours << " " << theirs;
    };
    agree();
    run_on_thread(agree, 256 * 1024);
    OwnStack own(0, 192 * 1024);
    run_on_thread(agree, 0, &own);
}

TEST(StackRoom, ShrinksWithTheThreadsStack) {
    size_t rooms[2];
    OwnStack small(0, 128 * 1024), large(0, 512 * 1024);
    run_on_thread([&] { rooms[0] = stack_room(); }, 0, &small);
    run_on_thread([&] { rooms[1] = stack_room(); }, 0, &large);
    // The thread's descriptor and its thread-local data take the top.
    EXPECT_LT(rooms[0], 128u * 1024);
    EXPECT_GT(rooms[0], 96u * 1024);
    EXPECT_EQ(rooms[1] - rooms[0], 384u * 1024);
}

// --- what the codecs need ------------------------------------------------------

// The working record in a frame of its own, as the module keeps it.
__attribute__((noinline)) ssize_t compress_with_record_on_stack(const Bytes &in, Bytes &out) {
    lzxhuff_compressor_mem mem;
    return lzxpress_huffman_compress(&mem, in.data(), in.size(), out.data(), out.size());
}

// Runs both codecs, at the given debug level, on a thread left with exactly
// the stack the module asks for: what lies beyond it is taken by a pad first.
// A need set too low faults at the guard page, and the process dies of it.
void run_with_exact_room(int debug_level) {
    debuglevel_set_class(0, debug_level);
    const Bytes data = test_support::random_bytes(140000, 3, 8); // three blocks
    Bytes stream(huffman_compress_capacity(ssize_t(data.size())));
    Bytes back(data.size());
    ssize_t sizes[2] = {0, 0};
    auto exact = [&](size_t need, auto call) {
        size_t room = stack_room();
        ASSERT_GT(room, need);
        volatile uint8_t *pad = static_cast<uint8_t *>(alloca(room - need));
        pad[0] = 0;
        call();
    };
    run_on_thread(
        [&] {
            exact(huffman_stack_need(huffman_compress_stack),
                  [&] { sizes[0] = compress_with_record_on_stack(data, stream); });
        },
        1024 * 1024);
    ASSERT_GT(sizes[0], 0);
    stream.resize(size_t(sizes[0]));
    run_on_thread(
        [&] {
            exact(huffman_stack_need(huffman_decompress_stack), [&] {
                sizes[1] = lzxpress_huffman_decompress(stream.data(), stream.size(), back.data(),
                                                       back.size());
            });
        },
        1024 * 1024);
    ASSERT_EQ(sizes[1], ssize_t(data.size()));
    ASSERT_EQ(back, data);
}

TEST(StackNeeds, CodecsRunInTheStackTheModuleAsksFor) {
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "sanitizer frames are larger than the codec's own";
#endif
    // Above debug level 9 the codecs draw each block's code on standard error.
    for (int level : {0, 10}) {
        EXPECT_EXIT(
            {
                if (level > 9 && !freopen("/dev/null", "w", stderr)) std::exit(2);
                run_with_exact_room(level);
                std::exit(testing::Test::HasFailure() ? 1 : 0);
            },
            testing::ExitedWithCode(0), "")
            << "debug level " << level;
    }
}

TEST(StackClashProtection, FrameTooLargeForItsThreadFaultsAtTheGuardPage) {
#ifdef UNDER_SANITIZER
    GTEST_SKIP() << "sanitizers lay out frames of their own";
#endif
    // The decoder's 128 KiB table on a 64 KiB stack: without probing, its
    // frame would start 64 KiB below the guard page, in the filled memory.
    OwnStack own(256 * 1024, 64 * 1024);
    const Bytes stream(260, 0); // passes the argument checks, so the table's frame is entered
    EXPECT_EXIT(
        {
            uint8_t out[1];
            run_on_thread(
                [&] { lzxpress_huffman_decompress(stream.data(), stream.size(), out, 1); }, 0,
                &own);
            std::exit(0);
        },
        testing::KilledBySignal(SIGSEGV), "");
    EXPECT_TRUE(own.below_untouched()) << "a frame was written beyond the guard page";
}

} // namespace
