// --export-sketches run as a whole process on fixture projects.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

struct ProcessResult {
    int status = -1;
    std::string out;
};

// Runs the editor binary from the current working directory through the shell and collects its
// standard output; stderr goes to /dev/null, so `out` holds only the report lines. A non-empty
// `env` such as "NAME=value" prefixes the command, so the variable applies to that one process.
// Arguments reach the shell unquoted, so each path passed in must hold no spaces or shell
// metacharacters.
ProcessResult RunEditor(const std::string& args, const std::string& env = "") {
    ProcessResult r;
    const std::string cmd = env + " ./sonorquill-editor " + args + " 2>/dev/null";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
    const int st = pclose(pipe);
    // A process ended by a signal gives -1, so a crash never matches the expected status 0 or 1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Returns only the names of direct entries. The error_code overload makes a missing or unreadable
// folder yield an empty set instead of throwing.
std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

class ExportSketchesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test runs in separate folders. "MyGame" is the project
        // folder whose name becomes the "MyGame_" prefix that every expected output name carries.
        root_ = fs::temp_directory_path() / ("sq_export_test_" + std::to_string(::getpid())) / "MyGame";
        fs::create_directories(root_);
        nlohmann::json sheet = {{"requests", nlohmann::json::array()}};
        auto add = [&](const std::string& name, const std::string& desc, const std::string& length, bool loop,
                       const std::string& note = "") {
            sheet["requests"].push_back({{"name", name}, {"desc", desc}, {"length", length}, {"loop", loop}, {"note", note}});
        };
        add("BGM_Field_Normal", "草原ステージ 通常BGM", "8秒", true, "G / 92bpm");
        add("BGM_Field_Boss", "ボス戦", "", true);
        add("Jingle_Win", "victory fanfare", "3s", false);
        add("BGM_State", "ステートコンテナ: 探索/戦闘", "", false);  // not a sound
        add("../../escape", "menu", "2", false);
        // The explicit length of 8 keeps the embedded NUL in the name; the expected output name
        // "MyGame_Nul_Name" shows it replaced.
        add(std::string("Nul\0Name", 8), "calm", "2", false);
        std::ofstream(root_ / "sq_sound_requests.json") << sheet.dump();
    }
    // Removing the per-process parent also clears the "out", "elsewhere" and "plain" entries that
    // tests create beside MyGame.
    void TearDown() override { fs::remove_all(root_.parent_path()); }
    fs::path root_;
};

// Of the six requests in SetUp, five are expected to be sketched. BGM_State is left out, an empty
// length gives 8s, and a bare "2" gives 2s. The slashes in "../../escape" become underscores, so
// it gives "MyGame_.._.._escape_2s".
TEST_F(ExportSketchesTest, WritesMidiAndAudioPerPendingRequest) {
    const fs::path out = root_.parent_path() / "out";
    const ProcessResult r = RunEditor("--export-sketches " + root_.string() + " " + out.string() + " --float");
    ASSERT_EQ(r.status, 0) << r.out;
    const std::set<std::string> expected = {
        "MyGame_BGM_Field_Normal_8s.mid", "MyGame_BGM_Field_Normal_8s.wav",
        "MyGame_BGM_Field_Boss_8s.mid",   "MyGame_BGM_Field_Boss_8s.wav",
        "MyGame_Jingle_Win_3s.mid",       "MyGame_Jingle_Win_3s.wav",
        "MyGame_.._.._escape_2s.mid",     "MyGame_.._.._escape_2s.wav",
        "MyGame_Nul_Name_2s.mid",         "MyGame_Nul_Name_2s.wav",
    };
    EXPECT_EQ(FilesIn(out), expected);
    // nothing written beside or above the output folder
    EXPECT_EQ(FilesIn(root_.parent_path()), (std::set<std::string>{"MyGame", "out"}));
    // The project folder still holds only the sheet, so no sketch landed inside it when an output
    // folder was given.
    EXPECT_EQ(FilesIn(root_), (std::set<std::string>{"sq_sound_requests.json"}));
    // The length agrees with four beats a bar: 3 bars × 4 beats × 60/92 s = 7.83 s, the nearest
    // fit to the requested "8秒".
    EXPECT_NE(r.out.find("  MyGame_BGM_Field_Normal_8s  (7.83s, 92 BPM x 3 bars, mood MOOD_"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  MyGame_Jingle_Win_3s  ("), std::string::npos) << r.out;
    // The count is of requests, not files: five requests produce ten files.
    EXPECT_NE(r.out.find("export-sketches: 5 written to " + out.string() + "\n"), std::string::npos) << r.out;

    // sf_open fills `info` on open, so the file can be closed before its fields are checked.
    SF_INFO info{};
    SNDFILE* f = sf_open((out / "MyGame_Jingle_Win_3s.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    sf_close(f);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    // 3 s plans 80 bpm x 1 bar = 3 s, plus 1.5 s of tail for a one-shot
    EXPECT_EQ(info.frames, 4.5 * 48000);
}

TEST_F(ExportSketchesTest, DefaultFolderAllFlagAndFallbackLine) {
    const fs::path empty = root_.parent_path() / "no_fonts";
    fs::create_directories(empty);
    // SQ_SOUNDFONT_PATH points at an empty folder, so no font can be found. With no output folder
    // given, the sketches go to sq_sketches inside the project.
    const ProcessResult r = RunEditor("--export-sketches " + root_.string() + " --all", "SQ_SOUNDFONT_PATH=" + empty.string());
    ASSERT_EQ(r.status, 0) << r.out;
    // Ten files are five .mid/.wav pairs, the same five requests as with an explicit folder.
    EXPECT_EQ(FilesIn(root_ / "sq_sketches").size(), 10u);
    size_t lines = 0, fallback = 0;
    for (size_t at = 0; (at = r.out.find("\n", at)) != std::string::npos; ++at) ++lines;
    for (size_t at = 0; (at = r.out.find(", fallback synth)\n", at)) != std::string::npos; ++at) ++fallback;
    // Six lines are five per-sketch lines plus one summary line, and each of the five sketch lines
    // names the fallback synth.
    EXPECT_EQ(lines, 6u);
    EXPECT_EQ(fallback, 5u);
}

// Returns 0 when the file cannot be opened, so a missing or broken file fails the equality checks
// against SF_FORMAT_PCM_16 or SF_FORMAT_FLOAT.
int WavFormat(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (f == nullptr) return 0;
    sf_close(f);
    return info.format & SF_FORMAT_SUBMASK;
}

// A missing file reads as an empty string.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Sound effects, ambiences and voices get no music sketch; music does.
TEST_F(ExportSketchesTest, OnlyMusicRequestsAreSketched) {
    nlohmann::json sheet = {{"requests", nlohmann::json::array()}};
    auto add = [&](const std::string& name, const std::string& desc, const std::string& length, bool loop) {
        sheet["requests"].push_back({{"name", name}, {"desc", desc}, {"length", length}, {"loop", loop}});
    };
    // Only Title (8s, since its length is empty) and Victory (2s) are expected to get sketches.
    // The click, the jump, the ambience and the state container produce nothing.
    add("UI_Click", "決定ボタンのクリック", "50ms", false);
    add("SE_Jump", "jump", "0.3秒", false);
    add("Forest", "森の環境音", "", true);
    add("Title", "タイトル画面の曲", "", true);
    add("Victory", "short win", "2s", false);
    add("BGM_State", "ステートコンテナ: 探索/戦闘", "", false);
    // std::ios::trunc replaces the sheet SetUp wrote, so only these six requests are seen.
    std::ofstream(root_ / "sq_sound_requests.json", std::ios::trunc) << sheet.dump();
    const fs::path out = root_.parent_path() / "out";
    const ProcessResult r = RunEditor("--export-sketches " + root_.string() + " " + out.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"MyGame_Title_8s.mid", "MyGame_Title_8s.wav",
                                                   "MyGame_Victory_2s.mid", "MyGame_Victory_2s.wav"}));
}

// Sketches are 16-bit unless float is asked for.
TEST_F(ExportSketchesTest, SixteenBitUnlessFloatIsAsked) {
    const fs::path out = root_.parent_path() / "out";
    // Both runs write to the same folder; the second run must replace the 16-bit file with a float
    // one at the same name.
    ASSERT_EQ(RunEditor("--export-sketches " + root_.string() + " " + out.string()).status, 0);
    EXPECT_EQ(WavFormat(out / "MyGame_Jingle_Win_3s.wav"), SF_FORMAT_PCM_16);
    ASSERT_EQ(RunEditor("--export-sketches " + root_.string() + " " + out.string() + " --float").status, 0);
    EXPECT_EQ(WavFormat(out / "MyGame_Jingle_Win_3s.wav"), SF_FORMAT_FLOAT);
}

// A link shipped at an output name is replaced by the sketch; the file it
// pointed to, outside the project, stays as it was.
TEST_F(ExportSketchesTest, LinksAtOutputNamesAreReplacedNotFollowed) {
    const fs::path elsewhere = root_.parent_path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "notes.txt") << "my notes";
    std::ofstream(elsewhere / "song.mid") << "my song";
    const fs::path out = root_ / "sq_sketches";
    fs::create_directories(out);
    // The link target is relative to the link's folder: sq_sketches/.. is MyGame, and MyGame/.. is
    // the temp parent holding "elsewhere".
    fs::create_symlink("../../elsewhere/notes.txt", out / "MyGame_Jingle_Win_3s.wav");
    fs::create_symlink("../../elsewhere/song.mid", out / "MyGame_Jingle_Win_3s.mid");
    const ProcessResult r = RunEditor("--export-sketches " + root_.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(ReadAll(elsewhere / "notes.txt"), "my notes");
    EXPECT_EQ(ReadAll(elsewhere / "song.mid"), "my song");
    EXPECT_EQ(FilesIn(elsewhere), (std::set<std::string>{"notes.txt", "song.mid"}));
    EXPECT_FALSE(fs::is_symlink(out / "MyGame_Jingle_Win_3s.wav"));
    // No --float was passed, so the replacement written at the link's name is a 16-bit WAV.
    EXPECT_EQ(WavFormat(out / "MyGame_Jingle_Win_3s.wav"), SF_FORMAT_PCM_16);
    // "MThd" is the header chunk id every standard MIDI file starts with.
    EXPECT_EQ(ReadAll(out / "MyGame_Jingle_Win_3s.mid").substr(0, 4), "MThd");
}

// Only what was written completely counts; each failure is listed, the
// status is 1, and an earlier sketch that could not be replaced keeps its bytes.
TEST_F(ExportSketchesTest, FailuresAreReportedAndLeaveEarlierSketches) {
    nlohmann::json sheet = {{"requests", nlohmann::json::array()}};
    sheet["requests"].push_back({{"name", "Jingle_Win"}, {"desc", "victory fanfare"}, {"length", "3s"}});
    // The 300-character name gives an output name longer than the usual 255-byte filename limit,
    // so creating it fails.
    sheet["requests"].push_back({{"name", std::string(300, 'L')}, {"desc", "BGM"}, {"length", "2s"}});
    sheet["requests"].push_back({{"name", "Title"}, {"desc", "BGM"}, {"length", "2s"}});
    std::ofstream(root_ / "sq_sound_requests.json", std::ios::trunc) << sheet.dump();
    const fs::path out = root_.parent_path() / "out";
    // A directory at the .wav name makes that request fail even though its .mid name is free.
    fs::create_directories(out / "MyGame_Jingle_Win_3s.wav");  // a folder holds the audio's name
    std::ofstream(out / "MyGame_Jingle_Win_3s.mid") << "earlier sketch";
    const ProcessResult r = RunEditor("--export-sketches " + root_.string() + " " + out.string());
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("  MyGame_Jingle_Win_3s  FAILED ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  MyGame_" + std::string(300, 'L') + "_2s  FAILED ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  MyGame_Title_2s  ("), std::string::npos) << r.out;
    // Only Title is counted as written; the Jingle_Win and long-name requests are the two
    // failures.
    EXPECT_NE(r.out.find("export-sketches: 1 written to " + out.string() + ", 2 failed\n"), std::string::npos)
        << r.out;
    // The earlier .mid keeps its bytes, so a failed request does not replace any of its outputs.
    EXPECT_EQ(ReadAll(out / "MyGame_Jingle_Win_3s.mid"), "earlier sketch");
    EXPECT_TRUE(fs::is_directory(out / "MyGame_Jingle_Win_3s.wav"));
    // no temporary file is left behind
    EXPECT_EQ(FilesIn(out), (std::set<std::string>{"MyGame_Jingle_Win_3s.mid", "MyGame_Jingle_Win_3s.wav",
                                                   "MyGame_Title_2s.mid", "MyGame_Title_2s.wav"}));

    // An output folder that cannot exist (its parent is a file): nothing
    // written, each request failed.
    std::ofstream(root_.parent_path() / "plain") << "x";
    // The output path lies under a regular file, so no folder can be made, and all three requests
    // in the sheet fail.
    const ProcessResult none = RunEditor("--export-sketches " + root_.string() + " " + (root_.parent_path() / "plain" / "sub").string());
    EXPECT_EQ(none.status, 1) << none.out;
    EXPECT_NE(none.out.find(": 0 written to "), std::string::npos) << none.out;
    EXPECT_NE(none.out.find(", 3 failed\n"), std::string::npos) << none.out;
}

// Names reach the report escaped: no line feed, escape or direction
// control from a request sheet can forge or reorder a line.
TEST_F(ExportSketchesTest, NamesInTheReportAreEscaped) {
    nlohmann::json sheet = {{"requests", nlohmann::json::array()}};
    // The line feed would otherwise start a line that imitates the summary.
    sheet["requests"].push_back({{"name", "A\nexport-sketches: 99 written to /x"}, {"desc", "BGM"}, {"length", "2s"}});
    // The literal holds ESC, an erase-screen sequence and U+202E as UTF-8 bytes; each must appear
    // only in escaped form.
    sheet["requests"].push_back({{"name", "B\x1b[2J\u202Eevil"}, {"desc", "BGM"}, {"length", "2s"}});
    std::ofstream(root_ / "sq_sound_requests.json", std::ios::trunc) << sheet.dump();
    const fs::path out = root_.parent_path() / "out";
    const ProcessResult r = RunEditor("--export-sketches " + root_.string() + " " + out.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("  MyGame_A\\x0Aexport-sketches: 99 written to /x_2s  ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  MyGame_B\\x1B[2J\\xE2\\x80\\xAEevil_2s  ("), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(r.out.find("\xE2\x80\xAE"), std::string::npos);
    // No line may begin with the forged summary text.
    EXPECT_EQ(r.out.find("\nexport-sketches: 99"), std::string::npos);
}

// Runs without the fixture, so no temporary project exists. A scan failure prints exactly one FAIL
// line and nothing else.
TEST(ExportSketches, ScanFailureExitsWithOne) {
    const ProcessResult r = RunEditor("--export-sketches /nonexistent/sq_project");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "export-sketches: FAIL (not a directory: /nonexistent/sq_project)\n");
}

}  // namespace
