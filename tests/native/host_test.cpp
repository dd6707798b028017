// The host services: the stable sort the code builders rely on for their
// tie order, and the debug level and log the diagnostics go through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gtest_support.h"
#include "host/debug.h"
#include "host/stable_sort.h"
#include "test_support.h"

namespace {

// Elements of the two sizes the sort has fast paths for (2 and 24 bytes) and
// of an odd size that takes the generic one.
template <size_t Pad> struct Item {
    uint8_t key;
    uint8_t order; // position before sorting, modulo 256
    uint8_t pad[Pad];
};
// A separate version without pad, because standard C++ has no zero-length arrays.
template <> struct Item<0> {
    uint8_t key;
    uint8_t order;
};
// All members are single bytes, so the size is 2 + Pad with no hidden padding. The sort picks its
// path by element size, so a changed size here would test a different path.
static_assert(sizeof(Item<0>) == 2 && sizeof(Item<22>) == 24 && sizeof(Item<5>) == 7);

// Both keys are promoted to int before the subtraction, so the sign is right over the full range:
// 3 against 200 gives -197.
template <typename T> int compare_key(const void *a, const void *b) {
    return static_cast<const T *>(a)->key - static_cast<const T *>(b)->key;
}

template <typename T> class StableSort : public ::testing::Test {};
using ItemTypes = ::testing::Types<Item<0>, Item<22>, Item<5>>;
TYPED_TEST_SUITE(StableSort, ItemTypes);

// Key layouts: random; already in order; descending; ascending runs of
// random keys whose lengths vary, so that some merges meet runs in order.
enum class Layout { Random, Ascending, Descending, Runs };

// Sorts the same items with std::stable_sort and with the sort under test, then compares keys and
// original positions. Equal keys must keep their order, which a comparison of keys alone would not
// show.
TYPED_TEST(StableSort, MatchesStdStableSortOverSizesKeyRangesAndLayouts) {
    using T = TypeParam;
    for (Layout layout : {Layout::Random, Layout::Ascending, Layout::Descending, Layout::Runs}) {
        // Sizes at and next to powers of two, plus the trivial ones. With 0 items the vectors'
        // data() may be null, and the sort must still return true.
        for (size_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 100u, 255u, 256u, 512u}) {
            for (unsigned keys : {1u, 2u, 5u, 256u}) {
                auto noise = test_support::random_bytes(count, count * 31 + keys);
                std::vector<T> items(count), scratch(count);
                for (size_t i = 0; i < count; i++) {
                    items[i] = T{};
                    // With keys at 1 every key is 0, so the sort must leave all items where they
                    // are; with 256 the random byte is used unchanged.
                    items[i].key = static_cast<uint8_t>(noise[i] % keys);
                    items[i].order = static_cast<uint8_t>(i);
                }
                auto by_key = [](const T &a, const T &b) { return a.key < b.key; };
                if (layout == Layout::Ascending || layout == Layout::Descending)
                    std::stable_sort(items.begin(), items.end(), by_key);
                if (layout == Layout::Descending)
                    std::reverse(items.begin(), items.end());
                // Sorts consecutive stretches of 1 to 24 items, the last one cut at the end: a
                // noise byte of 47 asks for 24, but at i = 90 of 100 only 10 remain. Other layouts
                // fail the condition at once and skip the loop.
                for (size_t i = 0; layout == Layout::Runs && i < count;) {
                    size_t run = std::min<size_t>(count - i, 1 + noise[i] % 24);
                    std::stable_sort(items.begin() + i, items.begin() + i + run, by_key);
                    i += run;
                }
                // The layouts above moved the items, so positions are numbered again to record the
                // order that the sort under test receives.
                for (size_t i = 0; i < count; i++)
                    items[i].order = static_cast<uint8_t>(i);
                // Copied before the call below, which sorts items in place.
                auto expected = items;
                std::stable_sort(expected.begin(), expected.end(), by_key);
                ASSERT_TRUE(
                    stable_sort(items.data(), scratch.data(), count, sizeof(T), compare_key<T>));
                for (size_t i = 0; i < count; i++) {
                    ASSERT_EQ(items[i].key, expected[i].key)
                        << count << " items, " << keys << " keys, layout " << int(layout);
                    // Positions wrap at 256, so in the 512-item case items 44 and 300 both carry
                    // 44, and a swap of two such items with equal keys would go unnoticed.
                    ASSERT_EQ(items[i].order, expected[i].order)
                        << "equal keys reordered at " << i << ", layout " << int(layout);
                }
            }
        }
    }
}

TEST(StableSortArguments, RefusesUnusableArguments) {
    // The keys start out of order, so a sort that went ahead despite a bad argument would move key
    // 1 to the front and fail the last check.
    Item<0> v[2] = {{2, 0}, {1, 1}}, s[2];
    EXPECT_FALSE(stable_sort(nullptr, s, 2, 2, compare_key<Item<0>>));
    EXPECT_FALSE(stable_sort(v, nullptr, 2, 2, compare_key<Item<0>>));
    EXPECT_FALSE(stable_sort(v, s, 2, 0, compare_key<Item<0>>));
    EXPECT_EQ(v[0].key, 2); // left alone
}

class DebugLog : public ::testing::Test {
  protected:
    // Levels outlive a single test, so the two classes set in these tests go back to 0; otherwise
    // the check for a default of 0 could depend on test order.
    void TearDown() override {
        debuglevel_set_class(0, 0);
        debuglevel_set_class(3, 0);
    }
};

TEST_F(DebugLog, LevelsDefaultToZeroAndAreKeptPerClass) {
    EXPECT_EQ(debuglevel_get_class(0), 0);
    debuglevel_set_class(3, 7);
    EXPECT_EQ(debuglevel_get_class(3), 7);
    EXPECT_EQ(debuglevel_get_class(0), 0);
    // Indexes just below and just past the valid classes: the 5 must not be stored, and reading
    // them back gives 0.
    debuglevel_set_class(-1, 5);            // out of range: ignored
    debuglevel_set_class(DBGC_CLASS_COUNT, 5);
    EXPECT_EQ(debuglevel_get_class(-1), 0);
    EXPECT_EQ(debuglevel_get_class(DBGC_CLASS_COUNT), 0);
}

TEST_F(DebugLog, MessageIsWrittenOnlyAtOrAboveItsLevel) {
    // dbgtext takes no level of its own; whether it writes follows from the dbghdrclass call
    // before it, so the header call must come first.
    auto below = [] {
        EXPECT_FALSE(dbghdrclass(5, 0, "here:1", "fn"));
        EXPECT_FALSE(dbgtext("%s", "dropped"));
    };
    auto at = [] {
        EXPECT_TRUE(dbghdrclass(5, 0, "here:2", "fn"));
        EXPECT_TRUE(dbgtext("%s: ", "fn"));
        EXPECT_TRUE(dbgtext("%03x\n", 0x61));
    };
    // The same level 5 message is dropped at debug level 4 and written at 5. The header puts level
    // and class in brackets and ends its own line; the two text calls then join into one line,
    // with 0x61 padded to 061.
    EXPECT_EQ(test_support::stderr_at_debug_level(4, below), "");
    EXPECT_EQ(test_support::stderr_at_debug_level(5, at), "[5:0] here:2 fn()\nfn: 061\n");
}

} // namespace
