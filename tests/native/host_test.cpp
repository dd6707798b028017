// The host services: the stable sort the code builders rely on for their
// tie order, and the debug level and log the diagnostics go through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "host/debug.h"
#include "host/stable_sort.h"
#include "test_support.h"

namespace {

struct Item {
    uint32_t key;
    uint32_t order; // position before sorting
    uint8_t pad[16];
};

int compare_key(const void *a, const void *b) {
    uint32_t x = static_cast<const Item *>(a)->key, y = static_cast<const Item *>(b)->key;
    return x < y ? -1 : x > y;
}

TEST(StableSort, MatchesStdStableSortOverSizesAndKeyRanges) {
    for (size_t count : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 16u, 17u, 100u, 511u, 512u}) {
        for (unsigned keys : {1u, 2u, 5u, 1000u}) {
            auto noise = test_support::random_bytes(count * 4, count * 31 + keys);
            std::vector<Item> items(count), scratch(count);
            for (size_t i = 0; i < count; i++) {
                uint32_t r = 0;
                std::memcpy(&r, &noise[i * 4], 4);
                items[i] = Item{r % keys, static_cast<uint32_t>(i), {}};
            }
            auto expected = items;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Item &a, const Item &b) { return a.key < b.key; });
            ASSERT_TRUE(stable_sort(items.data(), scratch.data(), count, sizeof(Item), compare_key));
            for (size_t i = 0; i < count; i++) {
                ASSERT_EQ(items[i].key, expected[i].key) << count << " items, " << keys << " keys";
                ASSERT_EQ(items[i].order, expected[i].order) << "equal keys reordered at " << i;
            }
        }
    }
}

TEST(StableSort, RefusesUnusableArguments) {
    uint16_t v[2] = {2, 1}, s[2];
    EXPECT_FALSE(stable_sort(nullptr, s, 2, 2, compare_key));
    EXPECT_FALSE(stable_sort(v, nullptr, 2, 2, compare_key));
    EXPECT_FALSE(stable_sort(v, s, 2, 0, compare_key));
    EXPECT_EQ(v[0], 2); // left alone
}

class DebugLog : public ::testing::Test {
  protected:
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
    debuglevel_set_class(-1, 5);            // out of range: ignored
    debuglevel_set_class(DBGC_CLASS_COUNT, 5);
    EXPECT_EQ(debuglevel_get_class(-1), 0);
    EXPECT_EQ(debuglevel_get_class(DBGC_CLASS_COUNT), 0);
}

TEST_F(DebugLog, MessageIsWrittenOnlyAtOrAboveItsLevel) {
    debuglevel_set_class(0, 4);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dbghdrclass(5, 0, "here:1", "fn"));
    EXPECT_FALSE(dbgtext("%s", "dropped"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    debuglevel_set_class(0, 5);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dbghdrclass(5, 0, "here:2", "fn"));
    EXPECT_TRUE(dbgtext("%s: ", "fn"));
    EXPECT_TRUE(dbgtext("%03x\n", 0x61));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[5:0] here:2 fn()\nfn: 061\n");
}

} // namespace
