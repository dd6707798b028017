/*
 * Checks that stable_sort links and accepts an empty array of null pointers.
 */
#include <gtest/gtest.h>
#include "host/stable_sort.h"
TEST(Smoke, Builds) { EXPECT_TRUE(stable_sort(nullptr, nullptr, 0, 1, nullptr)); }
