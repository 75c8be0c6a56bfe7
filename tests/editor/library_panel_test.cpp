// The library panel through the real window: variation grouping, sorting by
// header clicks, multi-selection, the keyboard and its focus rules, the row
// context menu, double-click audition, drops and the language menu.
#include "editor/editor_app.h"
#include "editor/variation_naming.h"
#include "tests/editor/editor_harness.h"
#include "tests/editor/window_test.h"
#include "tests/editor/test_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqed::Asset;
using sqed::EditorApp;
using sqtest::EditorHarness;
using sqtest::kLibrary;
using sqtest::kMainWindow;

// The proposal is the longest common prefix of all names with trailing counters and separators
// dropped. For example, door_01, door_02, door-3 and door_04 share "door" because the fifth bytes
// differ ('_' against '-'). step_snow_a and step_snow_b share "step_snow_", which loses its
// underscore. "12" and "13" share only the counter "1", so nothing is left and the fallback
// var_group is used. A letter such as the v in hit__v stays. A prefix that ends inside a
// multi-byte UTF-8 character is cut back to the last whole character.
TEST(VariationNaming, ProposalIsTheCommonPrefixWithoutTrailingCounters) {
    const struct {
        std::vector<std::string> names;
        std::string expect;
    } cases[] = {
        {{"door_01", "door_02", "door-3", "door_04"}, "door"},
        {{"step_snow_a", "step_snow_b"}, "step_snow"},
        {{"wind", "rain"}, "var_group"},
        {{"12", "13"}, "var_group"},
        {{"hit__v0", "hit__v1"}, "hit__v"},
        // The byte-wise prefix of ドア and ドイ ends inside イ/ア's first bytes.
        {{"\xe3\x83\x89\xe3\x82\xa2", "\xe3\x83\x89\xe3\x82\xa4"}, "\xe3\x83\x89"},
        {{"same", "same"}, "same"},
    };
    // The first name tags each failure so the failing case can be found.
    for (const auto& c : cases) EXPECT_EQ(sqed::ProposeVariationGroupName(c.names), c.expect) << c.names[0];
}

namespace {

// Builds on WindowTest, whose harness `h` runs the real editor window and whose `dir` holds each
// test's files and database.
class LibraryPanelTest : public sqtest::WindowTest {
protected:
    // Project files named as given (lengths differ so sorting by length is
    // meaningful), then the editor on a fresh database.
    void OpenWith(const std::vector<std::string>& names, const std::vector<std::string>& libraryNames = {}) {
        // Project files get lengths 0.05, 0.06, 0.07 s and so on, in the order given. So "b" in
        // OpenWith({"a", "b"}) is 0.06 s long, the length the reverify test expects.
        double len = 0.05;
        for (const std::string& n : names) {
            ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / (n + ".wav"), 48000, 1, len));
            len += 0.01;
        }
        // Library files all share one format and length (44100 Hz, stereo, 0.05 s), so only the
        // project files differ by length.
        for (const std::string& n : libraryNames)
            ASSERT_TRUE(sqtest::WriteSine(dir / "lib" / (n + ".wav"), 44100, 2, 0.05));
        {
            // The project section at the right and a low edit row leave the
            // table room for a dozen rows.
            sqed::AssetDb db;
            // The braces end this local AssetDb before the harness opens the same file. The
            // settings are written first so the editor reads them at start.
            ASSERT_TRUE(db.Open((dir / "a.db").c_str()));
            db.SetSetting("gp_mode", "1");
            db.SetSetting("edit_height", "110");
        }
        // The second argument of ImportPath marks the rows: false gives project rows and true
        // gives library rows. The duplicate-name and drop tests rely on that flag.
        ASSERT_TRUE(h.Init((dir / "a.db").string()));
        if (!names.empty()) App().ImportPath((dir / "snd").string(), false);
        if (!libraryNames.empty()) App().ImportPath((dir / "lib").string(), true);
        // Three frames let the windows and the table reach their laid-out size before rows are
        // clicked.
        h.Frame(3);
    }

    EditorApp& App() { return h.App(); }
    // The centre of row i of the "assets" table, in the order of library.results.
    ImVec2 Row(int i) { return h.TableRowCenter(kLibrary, "assets", i); }
    ImVec2 Header(int column) { return h.TableHeaderCenter(kLibrary, "assets", column); }
    // An index into the rows as currently shown, or -1 when the name is not among them.
    int RowOf(const std::string& name) {
        for (size_t i = 0; i < App().library.results.size(); ++i)
            if (App().library.results[i].name == name) return static_cast<int>(i);
        return -1;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const Asset& a : App().library.results) out.push_back(a.name);
        return out;
    }
    // Reads the database rather than library.results, so it shows what was saved even when the
    // table has not been refreshed.
    Asset Stored(int64_t id) {
        Asset a;
        EXPECT_TRUE(App().db.GetAssetById(id, a));
        return a;
    }
    // Selects the named rows: a click on the first, Control-clicks on the rest.
    void SelectRows(const std::vector<std::string>& names) {
        for (size_t k = 0; k < names.size(); ++k) {
            const int r = RowOf(names[k]);
            ASSERT_GE(r, 0) << names[k];
            // The third argument is the mouse button, 0 here. The first, unmodified click replaces
            // any earlier selection, and the Control-clicks add to it.
            h.Click(Row(r), 0, k == 0 ? sqtest::kNoMods : sqtest::kCtrl);
        }
    }
    // Finds a widget of the main window in the top two rows.
    ImVec2 TopRowWidget(const char* label, float fromX, float toX) {
        const ImRect main = h.WindowRect(kMainWindow);
        // Probes the given horizontal strip of the main window's top 4 to 70 pixels in 5-pixel
        // steps. (-1, -1) comes back when nothing is found.
        const auto at = h.Locate(kMainWindow, label,
                                 ImRect(ImVec2(main.Min.x + fromX, main.Min.y + 4), ImVec2(main.Min.x + toX, main.Min.y + 70)),
                                 5.0f);
        EXPECT_TRUE(at.has_value()) << label;
        return at.value_or(ImVec2(-1, -1));
    }
    ImVec2 GroupButton() {
        const ImRect main = h.WindowRect(kMainWindow);
        // The grouping button lies between the middle of the main window and 180 pixels before its
        // right edge.
        return TopRowWidget("###group_var", main.GetWidth() * 0.5f, main.GetWidth() - 180.0f);
    }
    // Clicks the item `key` of the open popup (a menu or the grouping popup).
    bool ClickInPopup(const char* label) {
        ImGuiContext& g = *GImGui;
        // Only the topmost open popup is searched. Without one there is nothing to click.
        if (g.OpenPopupStack.empty()) return false;
        ImGuiWindow* popup = g.OpenPopupStack.back().Window;
        if (!popup) return false;
        const std::string path = popup->Name;
        const auto at = h.Locate(path, label, popup->Rect(), 4.0f);
        if (!at) return false;
        h.Click(*at);
        return true;
    }

};

} // namespace

TEST_F(LibraryPanelTest, GroupingFourRowsProposesTheBaseNameAndOneUndoRestoresThem) {
    OpenWith({"door_01", "door_02", "wind"}, {"door-3", "door_04"});
    ASSERT_EQ(App().library.results.size(), 5u);
    std::vector<int64_t> ids;
    // ids[0] to ids[3] hold door_04, door_01, door-3 and door_02. door-3 and door_04 come from the
    // library folder, the others from the project.
    for (const char* n : {"door_04", "door_01", "door-3", "door_02"}) ids.push_back(App().library.results[RowOf(n)].id);
    // Gives door-3 a variation mode so the test can check that the mode survives grouping and
    // comes back on undo.
    App().db.SetAssetVariation(App().library.results[RowOf("door-3")].id, "roundrobin");

    SelectRows({"door_04", "door_01", "door-3", "door_02"});
    ASSERT_EQ(App().library.SelectedRows().size(), 4u);
    h.Click(GroupButton());
    EXPECT_STREQ(App().library.groupNameBuf, "door");
    // The popup opens in mode 0. The test switches to mode 1 before confirming.
    EXPECT_EQ(App().library.groupMode, 0);
    App().library.groupMode = 1;
    ASSERT_TRUE(ClickInPopup(App().i18n.T("BTN_GROUP_VAR")));

    // After grouping, the search is set to the new base name, so only the group's members are
    // shown.
    EXPECT_STREQ(App().library.searchBuf, "door");
    EXPECT_EQ(Names(), (std::vector<std::string>{"door__v0", "door__v1", "door__v2", "door__v3"}));
    // Members are numbered in name order: door-3, door_01, door_02, door_04.
    EXPECT_EQ(Stored(ids[2]).name, "door__v0");
    EXPECT_EQ(Stored(ids[2]).variation, "roundrobin");
    EXPECT_EQ(Stored(ids[1]).name, "door__v1");
    EXPECT_EQ(Stored(ids[0]).name, "door__v3");
    // Grouped members become project rows, including the two that came from the library.
    for (int64_t id : ids) EXPECT_FALSE(Stored(id).library);
    EXPECT_NE(App().status.find("door"), std::string::npos) << App().status;

    App().library.groupMode = 0;  // the head stays as grouped until undone
    // One Control+Z undoes the whole grouping: every name and library flag returns, and the undo
    // stack ends up empty.
    h.Press(ImGuiKey_Z, sqtest::kCtrl);
    EXPECT_EQ(Stored(ids[0]).name, "door_04");
    EXPECT_TRUE(Stored(ids[0]).library);
    EXPECT_EQ(Stored(ids[1]).name, "door_01");
    EXPECT_FALSE(Stored(ids[1]).library);
    EXPECT_EQ(Stored(ids[2]).name, "door-3");
    EXPECT_TRUE(Stored(ids[2]).library);
    EXPECT_EQ(Stored(ids[2]).variation, "roundrobin") << "the head's earlier mode is back";
    EXPECT_EQ(Stored(ids[3]).name, "door_02");
    EXPECT_TRUE(App().undoStack.empty());
}

TEST_F(LibraryPanelTest, NineRowsAreRefusedAndEightAreGrouped) {
    std::vector<std::string> names;
    for (int i = 1; i <= 9; ++i) names.push_back("hit_" + std::to_string(i));
    OpenWith(names);
    SelectRows(names);
    h.Click(GroupButton());
    ASSERT_TRUE(ClickInPopup(App().i18n.T("BTN_GROUP_VAR")));
    // Nine members are over the limit, so nothing is renamed and no undo step is recorded.
    EXPECT_EQ(App().status, App().i18n.T("VAR_TOO_MANY"));
    EXPECT_EQ(Names(), names) << "nothing renamed";
    EXPECT_TRUE(App().undoStack.empty());

    // A click beside the popup (on the status line) closes it.
    const ImRect main = h.WindowRect(kMainWindow);
    // This point near the bottom-left of the main window is outside the popup.
    h.Click(ImVec2(main.Min.x + 20, main.Max.y - 14));
    EXPECT_TRUE(GImGui->OpenPopupStack.empty());
    // The first, unmodified click in SelectRows drops the nine-row selection before the eight are
    // picked.
    SelectRows(std::vector<std::string>(names.begin(), names.begin() + 8));
    ASSERT_EQ(App().library.SelectedRows().size(), 8u);
    h.Click(GroupButton());
    EXPECT_STREQ(App().library.groupNameBuf, "hit");
    ASSERT_TRUE(ClickInPopup(App().i18n.T("BTN_GROUP_VAR")));
    // The search "hit" also matches the ungrouped hit_9. It sorts first because '9' comes before
    // '_' in byte order.
    ASSERT_EQ(App().library.results.size(), 9u) << "the search for \"hit\" shows hit_9 too";
    EXPECT_EQ(App().library.results[0].name, "hit_9");
    EXPECT_EQ(App().library.results[1].name, "hit__v0");
    EXPECT_EQ(App().library.results[8].name, "hit__v7");
}

// The files are written 0.05, 0.06, 0.07 and 0.08 s long in the order b_step, a_door, c_wind,
// d_rain. Sorting by length therefore keeps that order, and a second click reverses it.
TEST_F(LibraryPanelTest, HeaderClickedTwiceSortsDescendingAndKeepsTheSelection) {
    OpenWith({"b_step", "a_door", "c_wind", "d_rain"});
    EXPECT_EQ(App().library.sortColumn, 0);
    h.Click(Row(RowOf("c_wind")));
    // The selection is kept as an asset id, because row indices change when the table is sorted.
    const int64_t chosen = App().library.results[App().library.selected].id;

    h.Click(Header(2));  // length, ascending
    EXPECT_EQ(App().library.sortColumn, 2);
    EXPECT_TRUE(App().library.sortAscending);
    EXPECT_EQ(Names(), (std::vector<std::string>{"b_step", "a_door", "c_wind", "d_rain"}));
    EXPECT_EQ(App().library.results[App().library.selected].id, chosen);

    h.Click(Header(2));
    EXPECT_FALSE(App().library.sortAscending);
    EXPECT_EQ(Names(), (std::vector<std::string>{"d_rain", "c_wind", "a_door", "b_step"}));
    ASSERT_GE(App().library.selected, 0);
    EXPECT_EQ(App().library.results[App().library.selected].id, chosen);
    // In descending order c_wind moves to row 1, and the selection follows it there.
    EXPECT_EQ(App().library.selected, 1);
}

TEST_F(LibraryPanelTest, ArrowKeysAreIgnoredWhileTypingOrWhileTheProjectPanelHasThem) {
    OpenWith({"a", "b", "c"});
    h.Click(Row(0));
    ASSERT_EQ(App().library.selected, 0);
    h.Press(ImGuiKey_DownArrow);
    EXPECT_EQ(App().library.selected, 1);

    // Typing in the search field.
    h.Click(TopRowWidget("##search", 10, 30));
    // While the search field takes text, the table's arrow, Home and End keys must do nothing.
    ASSERT_TRUE(h.WantTextInput());
    const int before = App().library.selected;
    h.Press(ImGuiKey_DownArrow);
    h.Press(ImGuiKey_End);
    EXPECT_EQ(App().library.selected, before);

    // Clicking into the table gives the keys back (and ends the typing).
    h.Click(Row(2));
    EXPECT_FALSE(h.WantTextInput());
    h.Press(ImGuiKey_Home);
    EXPECT_EQ(App().library.selected, 0);

    // A click into the game-project panel gives it the keys; a click into
    // the table takes them back.
    const ImRect gp = h.WindowRect(std::string(kMainWindow) + "/gp_right");
    ASSERT_GT(gp.GetHeight(), 0.0f);
    h.Click(ImVec2(gp.GetCenter().x, gp.Max.y - 20));
    EXPECT_EQ(App().gameProject.keyFocus, 1);
    h.Press(ImGuiKey_DownArrow);
    h.Press(ImGuiKey_End);
    // While the project panel holds the keys, the library selection stays at row 0.
    EXPECT_EQ(App().library.selected, 0);
    h.Click(Row(1));
    EXPECT_EQ(App().gameProject.keyFocus, 0);
    h.Press(ImGuiKey_DownArrow);
    // The click on row 1 gave the keys back, so Down moves from row 1 to row 2.
    EXPECT_EQ(App().library.selected, 2);
}

TEST_F(LibraryPanelTest, RemoveTakesTheWholeSelectionOrOnlyTheClickedRow) {
    OpenWith({"a", "b", "c", "d", "e"});
    SelectRows({"a", "c", "d"});
    // Button 1 is the right button. A right-click on a row inside the selection makes the menu act
    // on all three selected rows.
    h.Click(Row(RowOf("c")), 1);  // right-click a selected row
    ASSERT_TRUE(ClickInPopup(App().i18n.T("CTX_REMOVE")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"b", "e"}));
    // The status names the number of removed rows.
    EXPECT_NE(App().status.find('3'), std::string::npos) << App().status;

    h.Click(Row(RowOf("b")));
    // A right-click on a row outside the selection acts on that row alone and leaves the selected
    // "b" in place.
    h.Click(Row(RowOf("e")), 1);  // right-click a row that is not selected
    ASSERT_TRUE(ClickInPopup(App().i18n.T("CTX_REMOVE")));
    EXPECT_EQ(Names(), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(fs::exists(dir / "snd" / "e.wav")) << "the file stays";
}

TEST_F(LibraryPanelTest, ContextMenuCopiesThePathAndReverifiesTheStoredFacts) {
    OpenWith({"a", "b"});
    const Asset b = App().library.results[1];
    h.Click(Row(1), 1);
    ASSERT_TRUE(ClickInPopup(App().i18n.T("CTX_COPY_PATH")));
    EXPECT_STREQ(ImGui::GetClipboardText(), b.path.c_str());

    // Stored facts gone wrong: the length is fixed and said so.
    sqed::AudioFileInfo wrong;
    // Stored facts for b are faked as 100 frames. RunSearch reloads the rows so the menu works on
    // the wrong values.
    wrong.sampleRate = 48000;
    wrong.channels = 1;
    wrong.frameCount = 100;
    wrong.durationSec = 100.0 / 48000.0;
    ASSERT_TRUE(App().db.UpdateProbe(b.id, wrong));
    App().RunSearch();
    h.Frame();
    h.Click(Row(1), 1);
    ASSERT_TRUE(ClickInPopup(App().i18n.T("CTX_REVERIFY")));
    char expect[160];
    // The message carries the wrong stored length and the real one, 0.06 s, which OpenWith gave
    // the second file.
    std::snprintf(expect, sizeof expect, App().i18n.T("VERIFY_FIXED_FMT"), wrong.durationSec, 0.06);
    EXPECT_EQ(App().status, expect);
    EXPECT_EQ(Stored(b.id).frameCount, b.frameCount);
    ASSERT_GE(App().library.selected, 0);
    EXPECT_EQ(App().library.results[App().library.selected].id, b.id);

    h.Click(Row(1), 1);
    ASSERT_TRUE(ClickInPopup(App().i18n.T("CTX_REVERIFY")));
    // A second reverify finds the stored facts correct.
    std::snprintf(expect, sizeof expect, App().i18n.T("VERIFY_OK_FMT"), 0.06);
    EXPECT_EQ(App().status, expect);

    // With the file gone, reverify reports that it cannot be decoded.
    fs::remove(b.path);
    h.Click(Row(1), 1);
    ASSERT_TRUE(ClickInPopup(App().i18n.T("CTX_REVERIFY")));
    EXPECT_EQ(App().status, "cannot decode: " + b.path);
}

TEST_F(LibraryPanelTest, DoubleClickPlaysTheFileAndEscapeStops) {
    // The 5 s file sits beside the other project files and is imported with them. "long" sorts
    // after "a", so it is row 1.
    ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / "long.wav", 48000, 2, 5.0));
    OpenWith({"a"});
    if (!App().audioOk) GTEST_SKIP() << "no audio output, not even a dummy one";
    ASSERT_EQ(App().library.results[1].name, "long");
    h.DoubleClick(Row(1));
    EXPECT_EQ(App().preview.assetId, App().library.results[1].id);
    EXPECT_FALSE(App().preview.processed);
    // The player starts and stops on its own thread.
    auto playing = [&] { return App().player.IsPlaying(); };
    auto stopped = [&] { return !App().player.IsPlaying(); };
    EXPECT_TRUE(h.FrameUntil(playing));
    h.Press(ImGuiKey_Escape);
    EXPECT_TRUE(h.FrameUntil(stopped));
    h.Press(ImGuiKey_Space);
    EXPECT_TRUE(h.FrameUntil(playing));
    h.Press(ImGuiKey_Space);
    EXPECT_TRUE(h.FrameUntil(stopped));
}

TEST_F(LibraryPanelTest, DuplicateProjectNamesAreFlaggedButLibraryRowsDoNotCount) {
    // Two project files named door in different folders, plus a library door, make four rows in
    // all.
    ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / "x" / "door.wav", 48000, 1, 0.05));
    ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / "y" / "door.wav", 48000, 1, 0.05));
    OpenWith({"wind"}, {"door"});
    EXPECT_EQ(App().library.results.size(), 4u);
    int flagged = 0;
    for (size_t i = 0; i < App().library.results.size(); ++i) {
        const bool expect = App().library.results[i].name == "door" && !App().library.results[i].library;
        // dupFlags runs parallel to results. Only the two project "door" rows are flagged.
        EXPECT_EQ(App().library.dupFlags[i], expect) << i;
        flagged += expect;
    }
    EXPECT_EQ(flagged, 2);
}

TEST_F(LibraryPanelTest, DroppedFoldersAndFilesGoIntoTheLibrary) {
    // An empty list skips the import, so the database starts with no assets.
    OpenWith({});
    ASSERT_TRUE(sqtest::WriteSine(dir / "drop" / "a.wav", 48000, 1, 0.05));
    ASSERT_TRUE(sqtest::WriteSine(dir / "drop" / "sub" / "b.wav", 48000, 1, 0.05));
    ASSERT_TRUE(sqtest::WriteSine(dir / "single.wav", 48000, 1, 0.05));
    // The folder is walked into its subfolder, the single file is added as it is, and the missing
    // path adds nothing.
    h.Drop({(dir / "drop").string(), (dir / "single.wav").string(), (dir / "missing").string()});
    h.Frame();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "single"}));
    for (const Asset& a : App().library.results) EXPECT_TRUE(a.library) << a.name;
}

TEST_F(LibraryPanelTest, LanguageMenuSwitchesAndStoresTheLanguage) {
    OpenWith({"a"});
    const ImRect main = h.WindowRect(kMainWindow);
    // The language combo lies between 160 and 40 pixels before the right edge of the main window.
    const ImVec2 combo = TopRowWidget("##lang", main.GetWidth() - 160, main.GetWidth() - 40);
    h.Click(combo);
    ASSERT_TRUE(ClickInPopup("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"));  // 日本語
    EXPECT_EQ(App().i18n.current, "ja");
    // The choice is stored as the "language" setting, and the check after Restart shows it is read
    // back at start.
    EXPECT_EQ(h.Setting("language"), "ja");
    h.Restart();
    EXPECT_EQ(App().i18n.current, "ja");
}

TEST_F(LibraryPanelTest, ADatabaseWrittenByAnotherProcessShowsOnTheNextSearch) {
    OpenWith({"a"});
    ASSERT_TRUE(sqtest::WriteSine(dir / "other" / "zz_other.wav", 48000, 1, 0.05));
    // The row is written by the sqlite3 command-line tool, outside the editor's own connection.
    const std::string sql = "INSERT INTO assets (path, name, duration_sec, sample_rate, channels, frame_count) VALUES ('" +
                            (dir / "other" / "zz_other.wav").string() + "', 'zz_other', 0.05, 48000, 1, 2400);";
    const std::string cmd = "sqlite3 '" + (dir / "a.db").string() + "' \"" + sql + "\"";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    h.Click(TopRowWidget("##search", 10, 30));
    // Typing runs a new search, which shows the row the other process wrote.
    h.Type("z");
    EXPECT_EQ(Names(), (std::vector<std::string>{"zz_other"}));
}

TEST_F(LibraryPanelTest, SelectingAFileThatChangedOnDiskRebuildsItsPeaksAndFacts) {
    OpenWith({"a", "b"});
    const Asset b = App().library.results[1];
    ASSERT_GT(b.fileSize, 0u);
    // The same file, now twice as long and in stereo.
    ASSERT_TRUE(sqtest::WriteSine(b.path, 44100, 2, 0.5));
    h.Click(Row(1));
    EXPECT_EQ(App().library.selected, 1);
    EXPECT_EQ(App().status, App().i18n.T("STALE_REBUILT"));
    EXPECT_TRUE(App().edit.peaksValid);
    const Asset stored = Stored(b.id);
    EXPECT_EQ(stored.frameCount, 22050);
    EXPECT_EQ(stored.sampleRate, 44100);
    EXPECT_EQ(stored.channels, 2);
    EXPECT_EQ(stored.fileSize, fs::file_size(b.path));
    EXPECT_EQ(App().library.results[1].frameCount, 22050) << "the shown row follows";

    // Selected again, the stored peaks are current and simply loaded.
    App().status.clear();
    h.Click(Row(0));
    h.Click(Row(1));
    // With the stored facts now current, selecting the file again rebuilds nothing and sets no
    // status.
    EXPECT_EQ(App().status, "");
    EXPECT_TRUE(App().edit.peaksValid);
}

TEST_F(LibraryPanelTest, WithoutAudioOutputNothingIsAuditioned) {
    const char* before = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = before ? before : "";
    // A driver name that does not exist makes the audio output fail at start. The variable is
    // restored right after startup so later tests keep their own driver.
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    OpenWith({"a", "b"});
    if (saved.empty()) unsetenv("SDL_AUDIODRIVER");
    else setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    ASSERT_FALSE(App().audioOk);
    h.DoubleClick(Row(1));
    // Without audio a double-click still selects the row, but neither it nor Space starts a
    // preview.
    EXPECT_EQ(App().library.selected, 1);
    h.Press(ImGuiKey_Space);
    EXPECT_EQ(App().preview.assetId, -1);
    EXPECT_FALSE(App().player.IsPlaying());
}
