// The watched folder through the real window: a file is imported only after
// two polls 2 seconds apart see the same modification time; files present
// when watching starts are not imported; a touched file is imported again.
#include "editor/editor_app.h"
#include "tests/editor/editor_harness.h"
#include "tests/editor/test_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqtest::EditorHarness;
using sqtest::kMainWindow;
using sqtest::TempFolder;

namespace {

// Reads the whole file as raw bytes, so part of a WAV can be rewritten later to mimic a slow copy.
std::vector<char> ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates the file and writes the first count bytes. The temporary stream is closed at the end
// of its statement, before the modification time is set, so that write cannot overwrite the time
// afterwards.
void WritePart(const fs::path& file, const std::vector<char>& bytes, size_t count, fs::file_time_type time) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(count));
    fs::last_write_time(file, time);
}

// Fixture: door.wav is written outside the watched folder as the file to copy in. old.wav already
// sits in the watched folder before watching starts.
class WatchFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(h.Ready()) << h.Error();
        ASSERT_TRUE(sqtest::WriteSine(dir / "src" / "door.wav", 48000, 1, 0.2));
        ASSERT_TRUE(sqtest::WriteSine(dir / "watched" / "old.wav", 48000, 1, 0.05));
        ASSERT_TRUE(h.Init((dir / "a.db").string()));
        h.Frame(2);
    }

    // One watch poll: the GUI clock moves past the 2-second interval.
    void Poll() {
        // 2.1 seconds passes the 2-second poll interval, and the frame after it runs the poll.
        h.Advance(2.1);
        h.Frame();
    }
    // An empty search over every filter counts all stored assets.
    size_t Rows() {
        double ms = 0;
        return h.App().db.Search("", sqed::AssetFilter::All, ms).size();
    }

    TempFolder dir;
    EditorHarness h;
};

} // namespace

TEST_F(WatchFolderTest, ASlowCopyIsImportedOnceAfterTwoEqualPollsAndATouchImportsItAgain) {
    sqed::EditorApp& app = h.App();
    const std::string folder = (dir / "watched").string();
    // The watch button takes its folder from the import path field.
    std::snprintf(app.library.importBuf, sizeof app.library.importBuf, "%s", folder.c_str());
    const ImRect main = h.WindowRect(kMainWindow);
    const auto watch = h.Locate(kMainWindow, "###watch",
                                ImRect(ImVec2(main.GetWidth() * 0.5f, main.Min.y + 8), ImVec2(main.Max.x, main.Min.y + 22)), 8.0f);
    ASSERT_TRUE(watch.has_value());
    h.Click(*watch);
    EXPECT_EQ(app.watchFolder, folder);
    EXPECT_EQ(h.Setting("watch_folder"), folder);
    // watchSeen starts with old.wav, so that file counts as already seen and is not imported.
    EXPECT_EQ(app.watchSeen.size(), 1u) << "the file already there is the baseline";

    const std::vector<char> bytes = ReadAll(dir / "src" / "door.wav");
    const fs::path target = dir / "watched" / "door.wav";
    // Times are set explicitly, an hour in the past, so each poll sees exactly the modification
    // time the test chose.
    const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
    // Three writes, each with a new size and a time 2 seconds later, keep each of the first three
    // polls from matching the one before.
    WritePart(target, bytes, bytes.size() / 3, t0);
    Poll();
    WritePart(target, bytes, bytes.size() * 2 / 3, t0 + std::chrono::seconds(2));
    Poll();
    WritePart(target, bytes, bytes.size(), t0 + std::chrono::seconds(4));
    Poll();
    EXPECT_EQ(Rows(), 0u) << "still being written at every poll so far";
    // The fourth poll sees the same time as the third, so the file is imported now.
    Poll();
    ASSERT_EQ(Rows(), 1u);
    EXPECT_EQ(app.status, "watch: imported 1 file(s) from " + folder);
    double ms = 0;
    const sqed::Asset row = app.db.Search("door", sqed::AssetFilter::Project, ms).at(0);
    // 0.2 s at 48000 Hz is 9600 frames, which only the complete third write contains.
    EXPECT_EQ(row.frameCount, 9600) << "the whole file";
    // An unchanged time brings no new import on later polls.
    Poll();
    Poll();
    EXPECT_EQ(Rows(), 1u);

    // Touching it imports it again (the same row, refreshed).
    app.status.clear();
    // A new time alone, with no new content, needs the usual two equal polls: nothing on the first
    // poll, then an import on the second.
    fs::last_write_time(target, t0 + std::chrono::seconds(60));
    Poll();
    EXPECT_EQ(app.status, "");
    Poll();
    EXPECT_EQ(app.status, "watch: imported 1 file(s) from " + folder);
    // The import refreshes the existing row, so the count stays 1.
    EXPECT_EQ(Rows(), 1u);

    // Polls come at most every 2 seconds.
    fs::last_write_time(target, t0 + std::chrono::seconds(120));
    app.status.clear();
    Poll();
    h.Frame(30);  // half a second of frames: no second poll
    EXPECT_EQ(app.status, "");
    Poll();
    EXPECT_EQ(app.status, "watch: imported 1 file(s) from " + folder);
}

TEST_F(WatchFolderTest, FilesPresentAtStartUpAreNotImportedAndStoppingForgetsTheFolder) {
    const std::string folder = (dir / "watched").string();
    // The stored setting alone makes the restarted editor watch the folder.
    h.App().db.SetSetting("watch_folder", folder);
    h.Restart();
    sqed::EditorApp& restarted = h.App();
    EXPECT_EQ(restarted.watchFolder, folder);
    Poll();
    Poll();
    // old.wav was present at start-up, so two polls import nothing.
    EXPECT_EQ(Rows(), 0u);

    // new.wav appears after start-up, so two equal polls import it.
    ASSERT_TRUE(sqtest::WriteSine(dir / "watched" / "new.wav", 48000, 1, 0.05));
    Poll();
    Poll();
    EXPECT_EQ(Rows(), 1u);

    const ImRect main = h.WindowRect(kMainWindow);
    const auto watch = h.Locate(kMainWindow, "###watch",
                                ImRect(ImVec2(main.GetWidth() * 0.5f, main.Min.y + 8), ImVec2(main.Max.x, main.Min.y + 22)), 8.0f);
    ASSERT_TRUE(watch.has_value());
    // A second click on the same button stops watching. It clears the folder, the seen list and
    // the stored setting, which reads "" rather than the "unset" default.
    h.Click(*watch);
    EXPECT_TRUE(restarted.watchFolder.empty());
    EXPECT_TRUE(restarted.watchSeen.empty());
    EXPECT_EQ(h.Setting("watch_folder", "unset"), "");
}
