// GoogleTest helpers of the native tests: shared data that must be present
// under CI, golden rows, stable names for tests over corpus files, captured
// standard error.
#ifndef GTEST_SUPPORT_H
#define GTEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "golden.h"
#include "host/debug.h"
#include "lzxpress_levels.h"
#include "test_support.h"

// Skips the test when shared data is missing, except under CI, where it fails.
#define REQUIRE_SHARED_FILE(path)                                                                  \
    do {                                                                                           \
        if (!test_support::file_exists(path)) {                                                    \
            if (test_support::under_ci())                                                          \
                FAIL() << "shared test data missing under CI: " << (path);                         \
            GTEST_SKIP() << "shared test data not found: " << (path);                              \
        }                                                                                          \
    } while (0)

// Expects the bytes to match the golden row `name` (golden.h); a failure
// names the row and prints the row to add or replace.
#define EXPECT_GOLDEN(name, bytes)                                                                 \
    do {                                                                                           \
        const std::string golden_message = golden::check((name), (bytes));                         \
        EXPECT_TRUE(golden_message.empty()) << golden_message;                                     \
    } while (0)

namespace golden {

// Expects each level's stream of the generated inputs and the corpus to match
// its row "<format>/level<N>/<input>"; compress(bytes, level) gives the
// stream. Without the corpus, skips (fails under CI) before checking a row.
template <typename Compress> void expect_level_rows(const std::string &format, Compress compress) {
    std::vector<Input> inputs = generated_inputs();
    for (const std::string &name : test_support::corpus_files()) {
        const std::string path = test_support::shared_dir() + "/corpus/" + name;
        REQUIRE_SHARED_FILE(path);
        inputs.push_back({name, test_support::read_file(path)});
    }
    for (int level = LZXPRESS_LEVEL_MIN; level <= LZXPRESS_LEVEL_MAX; level++)
        for (const Input &input : inputs)
            EXPECT_GOLDEN(format + "/level" + std::to_string(level) + "/" + input.name,
                          compress(input.bytes, level));
}

} // namespace golden

namespace test_support {

// A test name for a file parameter: its name with '_' for other than
// [A-Za-z0-9].
inline std::string file_test_name(const ::testing::TestParamInfo<std::string> &info) {
    std::string name = info.param;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

// What fn writes to standard error.
template <typename Fn> std::string capture_stderr(Fn &&fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

// What fn writes to standard error with the debug level of class 0 at
// `level`; the level is restored afterwards.
template <typename Fn> std::string stderr_at_debug_level(int level, Fn &&fn) {
    int saved = debuglevel_get_class(0);
    debuglevel_set_class(0, level);
    std::string err = capture_stderr(fn);
    debuglevel_set_class(0, saved);
    return err;
}

} // namespace test_support

#endif
