// EditorApp without a window: Init and its settings, imports and drops,
// search order and duplicate flags, the working folder, and whole frames run
// in an ImGui context with a built font atlas and no renderer.
#include "editor/editor_app.h"

#include "dsp/wav_writer.h"
#include "tests/editor/gui_driver.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqed::Asset;
using sqed::AssetFilter;
using sqed::EditorApp;
using sqtest::TempFolder;

namespace {

// Checks EditorApp's public state after construction, Init, imports, drops, searches and whole GUI
// frames, each test in its own temporary folder with a fresh asset database and the real language
// tables from the source tree. Tests build audio with WriteSine, may seed settings through a
// second AssetDb connection before Init, then call the app's methods and read its fields directly.
// TearDown always calls Shutdown, so tests that shut down early or never init still pass through
// it. Frame tests go through GuiDriver, which runs the editor's own frame code against a built
// font atlas.
const std::string kLangDir = std::string(SQ_SOURCE_DIR) + "/editor/lang";

// Writes a 440 Hz sine at half amplitude, identical on every channel, as a float WAV; an ASSERT
// failure here returns only from this helper, and the calling test carries on.
void WriteSine(const fs::path& file, uint32_t rate, uint32_t channels, double seconds) {
    fs::create_directories(file.parent_path());
    // Truncates: 0.5 s at 48000 Hz gives 24000 frames and 0.2 s gives 9600, the frame counts the
    // import tests expect; 0.25 s at 44100 gives 11025.
    const uint64_t frames = static_cast<uint64_t>(seconds * rate);
    // Interleaved layout: sample c of frame i sits at i * channels + c.
    std::vector<float> samples(frames * channels);
    for (uint64_t i = 0; i < frames; ++i) {
        for (uint32_t c = 0; c < channels; ++c)
            samples[i * channels + c] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / rate));
    }
    ASSERT_TRUE(sqdsp::WriteWavFloat(file.string(), samples.data(), frames, channels, rate));
}

// Audio goes to SDL's dummy driver: no device is needed and nothing is heard.
class EditorAppTest : public ::testing::Test {
protected:
    // Overwrites any driver from the environment, and runs before any test calls Init, so the
    // app's audio setup always sees the dummy driver.
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    // Runs even when Init failed or was never called, and again after tests that already called
    // Shutdown themselves.
    void TearDown() override { app.Shutdown(); }

    // Writes through a separate connection to the same file, so the values are in the database
    // before app.Init reads them; later calls overwrite keys already stored.
    void StoreSettings(const std::vector<std::pair<std::string, std::string>>& settings) {
        sqed::AssetDb db;
        ASSERT_TRUE(db.Open(dbFile.c_str()));
        for (const auto& [k, v] : settings) ASSERT_TRUE(db.SetSetting(k, v));
    }

    // Members are built in declaration order, so dir exists before dbFile is derived from it, and
    // app is destroyed before dir.
    TempFolder dir;
    fs::path dbFile = dir / "assets.db";
    EditorApp app;
};

} // namespace

// Defaults before Init: no database is open and no search, preview, selection or waveform
// selection exists yet (all -1).
TEST_F(EditorAppTest, ConstructedStateBeforeInit) {
    EXPECT_FALSE(app.db.IsOpen());
    EXPECT_EQ(app.i18n.current, "en");
    EXPECT_EQ(app.library.filter, 0);
    EXPECT_EQ(app.library.sortColumn, -1);
    EXPECT_TRUE(app.library.sortAscending);
    EXPECT_EQ(app.library.selected, -1);
    EXPECT_EQ(app.edit.original.channels, 2u);
    EXPECT_EQ(app.edit.original.sampleRate, 48000u);
    EXPECT_EQ(app.edit.rendered.sampleRate, 48000u);
    EXPECT_EQ(app.preview.assetId, -1);
    EXPECT_FLOAT_EQ(app.preview.loopStart, -1.0f);
    EXPECT_FLOAT_EQ(app.preview.playPos, -1.0f);
    EXPECT_FLOAT_EQ(app.waveView.zoom, 1.0f);
    EXPECT_FLOAT_EQ(app.waveView.selStart, -1.0f);
    EXPECT_FLOAT_EQ(app.layout.profilerWidth, 300.0f);
    EXPECT_FLOAT_EQ(app.layout.editHeight, 230.0f);
    EXPECT_TRUE(app.layout.gpSectionOpen);
    EXPECT_TRUE(app.gameProject.side);
    EXPECT_FLOAT_EQ(app.layout.gpHeight, 300.0f);
    EXPECT_FLOAT_EQ(app.layout.gpWidth, 560.0f);
    EXPECT_EQ(app.library.searchBuf[0], '\0');
    EXPECT_EQ(app.gameProject.path[0], '\0');
}

// workDir is whatever folder the process is in at Init, and templatesDir is the "templates"
// sibling of the language folder.
TEST_F(EditorAppTest, FreshDatabaseStartsWithDefaults) {
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    EXPECT_EQ(app.workDir, fs::current_path().string());
    EXPECT_EQ(app.templatesDir, (fs::path(kLangDir).parent_path() / "templates").string());
    EXPECT_EQ(app.i18n.current, "en");
    EXPECT_FALSE(app.i18n.tables.empty());
    EXPECT_FLOAT_EQ(app.layout.editHeight, 230.0f);
    EXPECT_FALSE(app.layout.profilerOpen);
    EXPECT_FLOAT_EQ(app.layout.profilerWidth, 300.0f);
    EXPECT_EQ(app.layout.gpMode, sqed::GpMode::Bottom);
    // Before Init this flag is true; a database without a game project turns it off.
    EXPECT_FALSE(app.layout.gpSectionOpen) << "no game project yet: the section starts collapsed";
    EXPECT_FLOAT_EQ(app.layout.gpHeight, 300.0f);
    EXPECT_TRUE(app.gameProject.removed.empty());
    EXPECT_TRUE(app.library.results.empty());
    EXPECT_EQ(app.library.selected, -1);
}

// Each case gets its own folder, database and EditorApp, so no setting leaks between cases.
TEST_F(EditorAppTest, StoredLayoutSettingsAreParsedAndClamped) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        float profilerWidth, gpHeight, gpWidth, editHeight;
        sqed::GpMode gpMode;
        bool gpSide, profilerOpen;
        std::set<std::string> removed;
    };
    // Worked results: profiler_width 1000 drops to 560 and 100 rises to 200; gp_width 5000 drops
    // to 1200 while 400.5 keeps its fraction; edit_height -3 becomes 110 and 599 is kept;
    // unparsable gp_height "abc" ends at 140. gp_mode 7 gives Window, 1 gives Right, absent gives
    // Bottom. gp_side "0" and "true" both give false, absent stays true; profiler_open "1" is
    // true, "yes" false. gp_removed keeps only the string elements of a JSON array; an object or
    // invalid JSON gives an empty set.
    const Case cases[] = {
        {{{"profiler_width", "1000"}, {"gp_height", "abc"}, {"gp_mode", "7"}, {"gp_removed", "not json"}},
         560, 140, 560, 230, sqed::GpMode::Window, true, false, {}},
        {{{"profiler_width", "100"}, {"gp_width", "5000"}, {"edit_height", "-3"}, {"gp_side", "0"},
          {"profiler_open", "1"}, {"gp_removed", R"(["a","b",3])"}},
         200, 300, 1200, 110, sqed::GpMode::Bottom, false, true, {"a", "b"}},
        {{{"gp_width", "400.5"}, {"edit_height", "599"}, {"gp_mode", "1"}, {"gp_side", "true"},
          {"profiler_open", "yes"}, {"gp_removed", R"({"a":"b"})"}},
         300, 300, 400.5f, 599, sqed::GpMode::Right, false, false, {}},
    };
    for (const Case& c : cases) {
        TempFolder d;
        const fs::path file = d / "s.db";
        {
            sqed::AssetDb db;
            ASSERT_TRUE(db.Open(file.c_str()));
            for (const auto& [k, v] : c.settings) ASSERT_TRUE(db.SetSetting(k, v));
        }
        EditorApp local;
        ASSERT_TRUE(local.Init(file.c_str(), kLangDir));
        EXPECT_FLOAT_EQ(local.layout.profilerWidth, c.profilerWidth);
        EXPECT_FLOAT_EQ(local.layout.gpHeight, c.gpHeight);
        EXPECT_FLOAT_EQ(local.layout.gpWidth, c.gpWidth);
        EXPECT_FLOAT_EQ(local.layout.editHeight, c.editHeight);
        EXPECT_EQ(local.layout.gpMode, c.gpMode);
        EXPECT_EQ(local.gameProject.side, c.gpSide);
        EXPECT_EQ(local.layout.profilerOpen, c.profilerOpen);
        EXPECT_EQ(local.gameProject.removed, c.removed);
        local.Shutdown();
    }
}

// The profiler listens on the stored port; one another program holds is
// named (a second editor), and the panel's setting moves it elsewhere.
TEST_F(EditorAppTest, ProfilerPortIsASettingAndABusyOneIsNamed) {
    // Binding port 0 on a zeroed address lets the kernel pick a free port; getsockname reads it
    // back, and the port stays taken until holder is closed.
    const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int busy = ntohs(address.sin_port);
    StoreSettings({{"profiler_port", std::to_string(busy)}});

    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    sqed::ProfilerClient::Snapshot snap = app.profiler.GetSnapshot();
    // The profiler keeps the stored port even though it cannot take it, and reports why in
    // portError.
    EXPECT_EQ(snap.port, busy);
    EXPECT_FALSE(snap.portError.empty());

    // Port 0 and 70000 (above 65535) are refused, and the stored setting is left as it was.
    EXPECT_FALSE(app.SetProfilerPort(0));
    EXPECT_FALSE(app.SetProfilerPort(70000));
    EXPECT_EQ(app.db.GetSetting("profiler_port", ""), std::to_string(busy));
    ::close(holder);
    // The same port number is accepted once the holder is gone, clearing the error and keeping the
    // setting.
    ASSERT_TRUE(app.SetProfilerPort(busy));  // free now
    snap = app.profiler.GetSnapshot();
    EXPECT_TRUE(snap.portError.empty()) << snap.portError;
    EXPECT_EQ(app.db.GetSetting("profiler_port", ""), std::to_string(busy));
}

// A language with a loaded table is selected; an unknown code ("xx") falls back to English,
// checked with a second EditorApp on the same database.
TEST_F(EditorAppTest, LanguageSettingSelectsALoadedLanguageOrEnglish) {
    StoreSettings({{"language", "ja"}});
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    EXPECT_EQ(app.i18n.current, "ja");
    app.Shutdown();

    StoreSettings({{"language", "xx"}});
    EditorApp other;
    ASSERT_TRUE(other.Init(dbFile.c_str(), kLangDir));
    EXPECT_EQ(other.i18n.current, "en");
    other.Shutdown();
}

TEST_F(EditorAppTest, InitFailsOnAnUnopenableDatabaseAndLoadsNothing) {
    // The parent folder does not exist, so the database cannot be created; Init must fail before
    // loading languages, templates or audio, and must not create the folder.
    ASSERT_FALSE(app.Init((dir / "missing" / "x.db").c_str(), kLangDir));
    EXPECT_TRUE(app.i18n.tables.empty());
    EXPECT_TRUE(app.templatesDir.empty());
    EXPECT_FALSE(app.audioOk);
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(EditorAppTest, ProjectImportOfAFolderSelectsTheFirstRow) {
    // One file sits in a subfolder and a text file sits beside them, so only the two WAV files
    // count and the scan must recurse.
    WriteSine(dir / "snd" / "b_door.wav", 48000, 2, 0.5);
    WriteSine(dir / "snd" / "sub" / "a_step.wav", 44100, 1, 0.25);
    std::ofstream(dir / "snd" / "notes.txt") << "not audio";
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    // The category typed before the import is stamped on every imported row.
    std::snprintf(app.library.categoryBuf, sizeof app.library.categoryBuf, "%s", "foley");

    app.ImportPath((dir / "snd").string(), false);
    EXPECT_EQ(app.library.importCount, 2);
    EXPECT_GT(app.library.importTotalMs, 0.0);
    EXPECT_EQ(app.status, "");
    ASSERT_EQ(app.library.results.size(), 2u);
    // The expected order puts a_step, from the subfolder, ahead of b_door; after import the first
    // row is selected and its peaks computed.
    EXPECT_EQ(app.library.results[0].name, "a_step");
    EXPECT_EQ(app.library.results[0].category, "foley");
    EXPECT_FALSE(app.library.results[0].library);
    EXPECT_EQ(app.library.results[0].sampleRate, 44100);
    EXPECT_EQ(app.library.results[1].frameCount, 24000);
    EXPECT_EQ(app.library.selected, 0);
    EXPECT_TRUE(app.edit.peaksValid);
    EXPECT_EQ(app.library.projectNames, (std::set<std::string>{"a_step", "b_door"}));
}

TEST_F(EditorAppTest, LibraryImportAndDropsGoToTheLibrary) {
    WriteSine(dir / "lib" / "wind.wav", 48000, 2, 0.2);
    WriteSine(dir / "drop" / "rain.wav", 48000, 1, 0.2);
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));

    app.ImportPath((dir / "lib").string(), true);
    ASSERT_EQ(app.library.results.size(), 1u);
    EXPECT_TRUE(app.library.results[0].library);
    // 0.2 s at 48000 Hz is 9600 frames.
    EXPECT_EQ(app.library.results[0].frameCount, 9600) << "a fast scan probes the header";

    // A dropped file goes to the library as well, and importCount reflects only this last import,
    // not a running total.
    app.HandleDrop((dir / "drop" / "rain.wav").string());
    ASSERT_EQ(app.library.results.size(), 2u);
    EXPECT_EQ(app.library.results[0].name, "rain");
    EXPECT_TRUE(app.library.results[0].library);
    EXPECT_EQ(app.library.importCount, 1);
}

// projectNames always holds both project assets, whatever the query or filter narrows results to.
TEST_F(EditorAppTest, ProjectNamesListEveryProjectAssetWhateverTheSearch) {
    WriteSine(dir / "snd" / "door_close.wav", 48000, 1, 0.1);
    WriteSine(dir / "snd" / "step_snow.wav", 48000, 1, 0.1);
    WriteSine(dir / "lib" / "step_gravel.wav", 48000, 1, 0.1);
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    app.ImportPath((dir / "snd").string(), false);
    app.ImportPath((dir / "lib").string(), true);
    const struct {
        const char* query;
        AssetFilter filter;
        size_t rows;
    } cases[] = {
        {"", AssetFilter::Project, 2},
        {"", AssetFilter::All, 3},
        {"", AssetFilter::Library, 1},
        {"step", AssetFilter::Project, 1},
        {"zzz", AssetFilter::Project, 0},
    };
    for (const auto& c : cases) {
        std::snprintf(app.library.searchBuf, sizeof app.library.searchBuf, "%s", c.query);
        app.library.filter = static_cast<int>(c.filter);
        app.RunSearch();
        EXPECT_EQ(app.library.results.size(), c.rows) << c.query << " " << static_cast<int>(c.filter);
        EXPECT_EQ(app.library.projectNames, (std::set<std::string>{"door_close", "step_snow"}))
            << c.query << " " << static_cast<int>(c.filter);
    }
}

// Both folders hold the same non-audio file; only the path under "Library/Mobile Documents"
// differs.
TEST_F(EditorAppTest, LibraryImportNeverOpensFilesInTheCloudDrive) {
    // A file that is not audio: a probe fails on it, a name-only import does not read it.
    struct Case {
        std::string folder;
        int imported;
        const char* statusPrefix;
    };
    const Case cases[] = {
        {"Library/Local/Sounds", 0, "probe failed: "},
        // Selecting the new row tries to read it for its peaks and says why it cannot.
        {"Library/Mobile Documents/com~x/Sounds", 1, "not downloadable yet: "},
    };
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    for (const Case& c : cases) {
        const fs::path file = dir / c.folder / "placeholder.wav";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "not a wave file";
        app.ImportPath((dir / c.folder).string(), true);
        EXPECT_EQ(app.library.importCount, c.imported) << c.folder;
        EXPECT_EQ(app.status.rfind(c.statusPrefix, 0), 0u) << app.status;
    }
    // After both cases only the cloud-drive row exists, and its sample rate is 0 because no header
    // was read.
    ASSERT_EQ(app.library.results.size(), 1u);
    EXPECT_TRUE(app.library.results[0].library);
    EXPECT_EQ(app.library.results[0].sampleRate, 0) << "nothing was read";
}

TEST_F(EditorAppTest, LibraryImportKeepsEveryGoodFileAroundFailures) {
    // Broken files at the start, the middle and the end of the batch.
    const int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
        const fs::path f = dir / "lib" / ("s" + std::to_string(100 + i) + ".wav");
        // Broken files at indices 0, 30 and 59, that is s100, s130 and s159; the other 57 are
        // valid.
        if (i == 0 || i == kFiles / 2 || i == kFiles - 1) {
            fs::create_directories(f.parent_path());
            std::ofstream(f) << "not audio";
        } else {
            WriteSine(f, 48000, 1, 0.01);
        }
    }
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    app.ImportPath((dir / "lib").string(), true);
    EXPECT_EQ(app.library.importCount, kFiles - 3);
    EXPECT_GT(app.library.importTotalMs, 0.0);
    // The skipped files are counted and the first ones named.
    EXPECT_EQ(app.status.rfind("57 of 60 imported, 3 failed: probe failed: ", 0), 0u) << app.status;
    EXPECT_EQ(app.library.results.size(), static_cast<size_t>(kFiles - 3));
    EXPECT_EQ(app.library.selected, 0);

    // Committed: a fresh connection sees every row.
    app.Shutdown();
    sqed::AssetDb db;
    ASSERT_TRUE(db.Open(dbFile.c_str()));
    double ms = 0;
    EXPECT_EQ(db.Search("", sqed::AssetFilter::Library, ms).size(), static_cast<size_t>(kFiles - 3));
}

TEST_F(EditorAppTest, ImportFailuresReportOnTheStatusLine) {
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    fs::create_directories(dir / "empty");
    // A preset count shows whether the empty-folder import touched the counter at all.
    app.library.importCount = 5;
    app.ImportPath((dir / "empty").string(), false);
    EXPECT_EQ(app.status, "no audio files found at: " + (dir / "empty").string());
    EXPECT_EQ(app.library.importCount, 5) << "nothing was attempted";

    const fs::path text = dir / "readme.txt";
    std::ofstream(text) << "plain text, not audio";
    // A single file named directly is decoded, fails, and resets importCount to 0 with no rows
    // added.
    app.ImportPath(text.string(), false);
    EXPECT_EQ(app.status, "decode failed: " + text.string());
    EXPECT_EQ(app.library.importCount, 0);
    EXPECT_TRUE(app.library.results.empty());

    // Drops of paths that are not files or folders are ignored silently.
    app.status = "unchanged";
    app.HandleDrop((dir / "nothing_here.wav").string());
    // The link points at a path that never exists, so the drop resolves to neither a file nor a
    // folder.
    fs::create_symlink(dir / "gone", dir / "dangling");
    app.HandleDrop((dir / "dangling").string());
    EXPECT_EQ(app.status, "unchanged");
}

TEST_F(EditorAppTest, SortIsStableBothWaysAndDuplicatesCountOnlyProjectRows) {
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    auto row = [](int64_t id, const char* name, double len, bool library) {
        Asset a;
        a.id = id;
        a.name = name;
        a.durationSec = len;
        a.library = library;
        return a;
    };
    // Column 2 sorts by duration here: ids 2 and 3 (1.0 s), 1 and 4 (2.0 s), 5 (3.0 s).
    app.library.results = {row(1, "b", 2.0, false), row(2, "a", 1.0, false), row(3, "b", 1.0, true),
                   row(4, "c", 2.0, false), row(5, "b", 3.0, false)};
    app.library.sortColumn = 2;
    app.library.sortAscending = true;
    app.library.SortResults();
    std::vector<int64_t> ids;
    for (const Asset& a : app.library.results) ids.push_back(a.id);
    // Equal durations keep their insertion order: 2 before 3 and 1 before 4.
    EXPECT_EQ(ids, (std::vector<int64_t>{2, 3, 1, 4, 5}));

    // Sorting the already sorted list descending gives 5, then 1 and 4 still in that order, then 2
    // and 3.
    app.library.sortAscending = false;
    app.library.SortResults();
    ids.clear();
    for (const Asset& a : app.library.results) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{5, 1, 4, 2, 3})) << "equal keys keep their order";

    // dupFlags runs parallel to results: rows 5, 1, 4, 2, 3 are named b, b, c, a, b, and only the
    // two project b rows are marked.
    app.library.RefreshDuplicateFlags();
    // ids 5 and 1 are project rows named b; the library b does not count.
    EXPECT_EQ(app.library.dupFlags, (std::vector<bool>{true, true, false, false, false}));
}

// RestoreWorkDir goes back to the folder that was current at Init, not to the one current when it
// is called.
TEST_F(EditorAppTest, RestoreWorkDirReturnsToTheStartFolder) {
    const fs::path start = fs::current_path();
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    fs::current_path(dir.path());
    app.RestoreWorkDir();
    EXPECT_EQ(fs::current_path(), start);
}

// ---- frames without a window ----

TEST_F(EditorAppTest, FramesDrawTheTableAndArrowKeysMoveTheSelection) {
    for (const char* name : {"c", "a", "b"}) WriteSine(dir / "snd" / (std::string(name) + ".wav"), 48000, 1, 0.1);
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    app.ImportPath((dir / "snd").string(), false);
    ASSERT_EQ(app.library.results.size(), 3u);

    sqtest::GuiDriver gui(app, ImVec2(1280, 720));
    // Several frames let the table lay out and report its sort state before anything is checked.
    for (int i = 0; i < 3; ++i) gui.Frame();
    // The table reports its default sort (first column ascending) once.
    EXPECT_EQ(app.library.sortColumn, 0);
    EXPECT_TRUE(app.library.sortAscending);
    EXPECT_EQ(app.library.selected, 0);
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);

    ImGuiIO& io = ImGui::GetIO();
    struct Step {
        int key;
        int expect;
    };
    // Down at the last row (2) stays at 2; Home and End jump to the ends. Each key is held for one
    // frame and released for the next, so each press counts once.
    const Step steps[] = {{ImGuiKey_DownArrow, 1}, {ImGuiKey_DownArrow, 2}, {ImGuiKey_DownArrow, 2},
                          {ImGuiKey_Home, 0},      {ImGuiKey_End, 2},       {ImGuiKey_UpArrow, 1}};
    for (const Step& s : steps) {
        io.KeysDown[s.key] = true;
        gui.Frame();
        io.KeysDown[s.key] = false;
        gui.Frame();
        EXPECT_EQ(app.library.selected, s.expect) << "key " << s.key;
    }
    // With the rows sorted a, b, c, the final selection (1) is b.
    EXPECT_EQ(app.library.results[static_cast<size_t>(app.library.selected)].name, "b");

    // While the game-project panel holds the keys, the table ignores them.
    app.gameProject.keyFocus = 1;
    io.KeysDown[ImGuiKey_DownArrow] = true;
    ImGui::NewFrame();
    app.DrawAssetTable(200.0f);
    ImGui::Render();
    io.KeysDown[ImGuiKey_DownArrow] = false;
    EXPECT_EQ(app.library.selected, 1);
    // The panel keeps the keys while it is drawn; in a frame that does not
    // draw it (its separate window collapsed) the focus returns.
    app.layout.gpMode = sqed::GpMode::Window;
    gui.Frame();
    EXPECT_EQ(app.gameProject.keyFocus, 1);
    ImGui::SetWindowCollapsed(app.i18n.T("GP_TITLE"), true);
    gui.Frame();
    EXPECT_EQ(app.gameProject.keyFocus, 0);
}

TEST_F(EditorAppTest, LongListingsScrollToASelectionOutOfView) {
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    sqtest::GuiDriver gui(app, ImVec2(1280, 720));
    // 4,000 rows whose files are absent: selecting one only reports that.
    ASSERT_EQ(sqlite3_exec(app.db.Handle(),
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000) "
                           "INSERT INTO assets (path, name, duration_sec, sample_rate, channels, frame_count) "
                           "SELECT '/absent/row' || i || '.wav', printf('row%05d', i), 1.0, 48000, 2, 48000 FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    app.RunSearch();
    ASSERT_EQ(app.library.results.size(), 4000u);
    for (int i = 0; i < 3; ++i) gui.Frame();

    // End selects the last row, far out of view; it is laid out and scrolled to.
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[ImGuiKey_End] = true;
    gui.Frame();
    io.KeysDown[ImGuiKey_End] = false;
    // The last index is 3999; the next frame lays out that row, scrolls to it and clears the
    // pending scroll request.
    EXPECT_EQ(app.library.selected, 3999);
    gui.Frame();
    EXPECT_FALSE(app.library.scrollToSelected);
}

TEST_F(EditorAppTest, FramesRunInEveryGameProjectPlacement) {
    ASSERT_TRUE(app.Init(dbFile.c_str(), kLangDir));
    sqtest::GuiDriver gui(app, ImVec2(1280, 720));
    // A dialog that moved the current folder is undone by the next frame.
    const fs::path start = fs::current_path();
    fs::current_path(dir.path());
    gui.Frame();
    EXPECT_EQ(fs::current_path(), start);

    // Each placement is kept across frames rather than reset by layout code.
    for (const sqed::GpMode mode : {sqed::GpMode::Bottom, sqed::GpMode::Right, sqed::GpMode::Window}) {
        app.layout.gpMode = mode;
        for (int i = 0; i < 2; ++i) gui.Frame();
        EXPECT_EQ(app.layout.gpMode, mode);
    }
    app.status = "a long status message";
    gui.Frame();
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);

    // Windows too small for the layout still draw.
    for (const ImVec2 size : {ImVec2(120, 80), ImVec2(1, 1), ImVec2(330, 2000)}) {
        ImGui::GetIO().DisplaySize = size;
        for (const sqed::GpMode mode : {sqed::GpMode::Bottom, sqed::GpMode::Right, sqed::GpMode::Window}) {
            app.layout.gpMode = mode;
            gui.Frame();
        }
    }
}
