// Base of the tests that drive the editor through its real window. Each test
// runs in a temporary working folder (made current, since the editor writes
// its output files there) and gets back the folder it started in.
#pragma once

#include "tests/editor/editor_harness.h"
#include "tests/editor/test_files.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace sqtest {

class WindowTest : public ::testing::Test {
protected:
    WindowTest() = default;
    explicit WindowTest(const EditorHarness::Options& options) : h(options) {}

    void SetUp() override {
        start = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        ASSERT_TRUE(h.Ready()) << h.Error();
    }
    void TearDown() override { std::filesystem::current_path(start); }

    std::filesystem::path start;
    TempFolder dir;
    EditorHarness h;
};

}  // namespace sqtest
