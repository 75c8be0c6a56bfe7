// Linux desktop helpers, run against stand-in programs: a fake xdg-open and a
// fake zenity placed first on PATH record the argv they receive.

#include "editor/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Writes its argument count and each argument in brackets, one per line, to
// a file of its own under $SQ_FAKE_DIR (renamed into place when complete),
// plus a line when it inherited descriptor 57, then prints $SQ_FAKE_PRINT and exits with $SQ_FAKE_STATUS.
constexpr const char* kFakeProgram = R"(#!/bin/sh
out="$SQ_FAKE_DIR/call.$$"
{ printf '%s\n' "$#"; for a in "$@"; do printf '[%s]\n' "$a"; done; } > "$out.part"
[ -e /proc/$$/fd/57 ] && echo "inherited fd 57" >> "$out.part"
/bin/mv "$out.part" "$out"
printf '%s' "$SQ_FAKE_PRINT"
exit "${SQ_FAKE_STATUS:-0}"
)";

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "sq_platform_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "calls");
        const char* path = getenv("PATH");
        savedPath_ = path != nullptr ? path : "";
        setenv("PATH", (root_ / "bin").c_str(), 1);  // only the fakes are found
        setenv("SQ_FAKE_DIR", (root_ / "calls").c_str(), 1);
        unsetenv("SQ_FAKE_PRINT");
        unsetenv("SQ_FAKE_STATUS");
    }
    void TearDown() override {
        if (leaked_ >= 0) close(leaked_);
        setenv("PATH", savedPath_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    void InstallFake(const char* name) {
        const fs::path file = root_ / "bin" / name;
        std::ofstream(file) << kFakeProgram;
        chmod(file.c_str(), 0755);
    }

    // The recorded calls, each as its argv lines.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (const fs::directory_entry& entry : fs::directory_iterator(root_ / "calls")) {
            if (entry.path().extension() == ".part") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            calls.push_back(text.str());
        }
        return calls;
    }

    // The opener runs detached: wait (loosely) for its record to appear.
    std::vector<std::string> WaitForCalls(size_t count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> calls = Calls();
        while (calls.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            calls = Calls();
        }
        return calls;
    }

    // An editor descriptor opened without close-on-exec (a socket, say).
    void OpenInheritableDescriptor() {
        const int fd = open((root_ / "held").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        leaked_ = dup2(fd, 57);
        close(fd);
        ASSERT_EQ(leaked_, 57);
    }

    fs::path root_;
    std::string savedPath_;
    int leaked_ = -1;
};

TEST(IsValidUrlTest, AcceptsAbsoluteUrlsOnly) {
    const struct {
        const char* url;
        bool valid;
    } cases[] = {
        {"https://example.com/feedback?from=editor&v=1", true},
        {"http://example.com/a%20b#top", true},
        {"mailto:sound@example.com", true},
        {"https://example.com/?q=$(id);x&y='z'(1)*+,", true},
        {"svn+ssh://host/repo", true},
        {"", false},
        {"example.com/feedback", false},        // no scheme: would be taken for a file
        {"--help", false},                      // would be taken for an option
        {"-x:y", false},
        {"1http://example.com", false},
        {"https:", false},
        {":no-scheme", false},
        {"https://exa mple.com", false},
        {"https://example.com/\"quoted\"", false},
        {"https://example.com/`id`", false},
        {"https://example.com/a|b", false},
        {"https://example.com/<x>", false},
        {"https://example.com/a\\b", false},
        {"https://example.com/\n", false},
        {"https://example.com/%zz", false},
        {"https://example.com/%4", false},
        {"https://example.com/#a#b", false},
        {"https://\xE4\xBE\x8B.jp/", false},     // raw UTF-8 must be escaped first
        {"ht~tp://example.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sqed::IsValidUrl(c.url), c.valid) << "'" << c.url << "'";
    EXPECT_FALSE(sqed::IsValidUrl(std::string("https://a/\0b", 11)));
}

TEST_F(PlatformTest, OpenUrlPassesTheUrlAsOneLiteralArgument) {
    InstallFake("xdg-open");
    OpenInheritableDescriptor();
    // Quotes, $(...), ';' and '&' are all legal in a URL and must reach the
    // opener untouched, never through a shell.
    const std::string url = "https://example.com/fb?q=$(touch%20pwned);rm&x='1'*(2)";
    sqed::OsOpenUrl(url);
    // The opener is detached and its parent reaped: the editor keeps no child.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    const std::vector<std::string> calls = WaitForCalls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "1\n[" + url + "]\n");
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(PlatformTest, OpenUrlIgnoresInvalidText) {
    InstallFake("xdg-open");
    sqed::OsOpenUrl("not a url; touch pwned");
    sqed::OsOpenUrl("--help");
    sqed::OsOpenUrl("");
    sqed::OsOpenUrl("https://example.com/");  // the only one that may run
    std::vector<std::string> calls = WaitForCalls(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "1\n[https://example.com/]\n");
}

TEST_F(PlatformTest, OpenUrlWithoutAnOpenerDoesNothing) {
    sqed::OsOpenUrl("https://example.com/");  // PATH holds no xdg-open
    EXPECT_TRUE(Calls().empty());
}

TEST_F(PlatformTest, PickFolderRunsZenityForADirectory) {
    InstallFake("zenity");
    OpenInheritableDescriptor();
    setenv("SQ_FAKE_PRINT", "/home/me/Game Project\n", 1);
    EXPECT_EQ(sqed::OsPickFolder(), "/home/me/Game Project");
    const std::vector<std::string> calls = Calls();  // the chooser is waited for
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              "4\n[--file-selection]\n[--directory]\n[--title]\n"
              "[Select the game project folder (Xcode project root)]\n");
}

TEST_F(PlatformTest, PickFolderAnswers) {
    InstallFake("zenity");
    const struct {
        const char* printed;
        const char* status;
        const char* expected;
    } cases[] = {
        {"/tmp/game\n", "0", "/tmp/game"},
        {"/tmp/game\r\n", "0", "/tmp/game"},
        {"/tmp/game", "0", "/tmp/game"},
        {"/tmp/ends in space \n", "0", "/tmp/ends in space "},  // only the line break goes
        {"/tmp/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0\n", "0", "/tmp/\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
        {"", "1", ""},              // cancelled
        {"/tmp/game\n", "1", ""},   // closed with an error: nothing chosen
        {"", "0", ""},
        {"/tmp/game\n", "5", ""},
    };
    for (const auto& c : cases) {
        setenv("SQ_FAKE_PRINT", c.printed, 1);
        setenv("SQ_FAKE_STATUS", c.status, 1);
        EXPECT_EQ(sqed::OsPickFolder(), c.expected) << "printed '" << c.printed << "' status " << c.status;
    }
}

TEST_F(PlatformTest, PickFolderWithoutZenityIsCancelled) {
    EXPECT_EQ(sqed::OsPickFolder(), "");
    // Present but not runnable counts as absent too.
    const fs::path file = root_ / "bin" / "zenity";
    std::ofstream(file) << kFakeProgram;
    chmod(file.c_str(), 0644);
    EXPECT_EQ(sqed::OsPickFolder(), "");
    EXPECT_TRUE(Calls().empty());
}

TEST_F(PlatformTest, PickFolderReadsLongOutputWhole) {
    InstallFake("zenity");
    const std::string longPath = "/" + std::string(20000, 'a');
    setenv("SQ_FAKE_PRINT", (longPath + "\n").c_str(), 1);
    EXPECT_EQ(sqed::OsPickFolder(), longPath);
}

}  // namespace
