// Undo and redo: whole-asset snapshots taken from the database, one group per
// user action, 64 groups at most, redo cleared by every new edit.
#include "editor/editor_app.h"
#include "tests/editor/editor_harness.h"
#include "tests/editor/test_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqed::EditorApp;
using sqtest::TempFolder;

namespace {

// Fixture: writes alpha, bravo and charlie as 0.05-second mono 48 kHz sines, opens a fresh
// database and imports the folder. It records the ids in result order, so ids[0], ids[1] and
// ids[2] follow the names given on the ids field.
class UndoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before Init, so SDL audio opened during the test uses SDL's dummy driver and needs
        // no sound device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        for (const char* name : {"alpha", "bravo", "charlie"})
            ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / (std::string(name) + ".wav"), 48000, 1, 0.05));
        ASSERT_TRUE(app.Init((dir / "a.db").c_str(), sqtest::SourceLangDir()));
        app.ImportPath((dir / "snd").string(), false);
        // Indexing ids[0..2] in the tests depends on exactly three imported rows. Stopping here
        // keeps a failed import from reading past the end.
        ASSERT_EQ(app.library.results.size(), 3u);
        for (const sqed::Asset& a : app.library.results) ids.push_back(a.id);
    }
    void TearDown() override { app.Shutdown(); }

    // Reads the row as stored, not the editor's copy in library.results. EXPECT is used rather
    // than ASSERT because gtest's ASSERT cannot return a value, so a missing row yields a default
    // Asset.
    sqed::Asset Row(int64_t id) {
        sqed::Asset a;
        EXPECT_TRUE(app.db.GetAssetById(id, a));
        return a;
    }

    TempFolder dir;
    EditorApp app;
    std::vector<int64_t> ids;  // alpha, bravo, charlie
};

} // namespace

TEST_F(UndoTest, OneGroupRestoresEveryEditableFieldAndRedoReappliesIt) {
    // bravo is chosen so that the restored asset has to be found in the middle of the results to
    // be selected.
    const int64_t id = ids[1];
    const std::string chainBefore = app.db.GetChain(id);
    // The snapshot is taken here, before any edit, so every edit below falls into this one group.
    app.PushUndo({id});
    app.db.RenameAsset(id, "renamed");
    app.db.SetAssetFlags(id, true, true, true);
    app.db.SetAssetBus(id, "sfx");
    app.db.SetAssetPriority(id, 90);
    app.db.SetAssetLoopStart(id, 12.5);
    app.db.SetAssetState(id, "surface", "snow");
    app.db.SetAssetVariation(id, "roundrobin");
    app.db.SetAssetLibrary(id, true);
    app.db.SetChain(id, R"([{"type":"gain","db":-6}])");
    app.db.SetRtpc(id, R"([{"param":"speed","target":"volume","points":[[0,0],[1,1]]}])");

    // false undoes and true redoes, as the UNDO_DONE and REDO_DONE status strings show.
    app.ApplyUndoRedo(false);
    EXPECT_EQ(app.status, app.i18n.T("UNDO_DONE"));
    sqed::Asset a = Row(id);
    EXPECT_EQ(a.name, "bravo");
    EXPECT_FALSE(a.looping || a.streaming || a.compressed || a.library);
    EXPECT_EQ(a.bus, "");
    // 50 and the empty strings are the imported defaults, read back after undo.
    EXPECT_EQ(a.priority, 50);
    EXPECT_EQ(a.loopStartMs, 0.0);
    EXPECT_EQ(a.stateGroup + a.stateValue + a.variation, "");
    EXPECT_EQ(app.db.GetChain(id), chainBefore);
    EXPECT_EQ(app.db.GetRtpc(id), "");
    ASSERT_GE(app.library.selected, 0);
    EXPECT_EQ(app.library.results[static_cast<size_t>(app.library.selected)].id, id)
        << "the restored asset is selected";
    // Undo moves the group from the undo stack to the redo stack, so their sizes trade 0 and 1.
    EXPECT_TRUE(app.undoStack.empty());
    ASSERT_EQ(app.redoStack.size(), 1u);

    app.ApplyUndoRedo(true);
    EXPECT_EQ(app.status, app.i18n.T("REDO_DONE"));
    a = Row(id);
    EXPECT_EQ(a.name, "renamed");
    EXPECT_TRUE(a.looping && a.streaming && a.compressed && a.library);
    EXPECT_EQ(a.bus, "sfx");
    EXPECT_EQ(a.priority, 90);
    EXPECT_EQ(a.loopStartMs, 12.5);
    EXPECT_EQ(a.stateGroup, "surface");
    EXPECT_EQ(a.stateValue, "snow");
    EXPECT_EQ(a.variation, "roundrobin");
    EXPECT_EQ(app.db.GetChain(id), R"([{"type":"gain","db":-6}])");
    EXPECT_EQ(app.undoStack.size(), 1u);
    EXPECT_TRUE(app.redoStack.empty());
}

// The editor's copy is changed before the push; if the snapshot were taken from it, undo would
// write the typed name back instead of alpha.
TEST_F(UndoTest, SnapshotsComeFromTheDatabaseNotTheEditorsCopy) {
    // A widget already changed the shown row; the stored row is what undo keeps.
    app.library.results[0].name = "typed but not stored";
    app.PushUndo({ids[0]});
    app.db.RenameAsset(ids[0], "typed but not stored");
    app.ApplyUndoRedo(false);
    EXPECT_EQ(Row(ids[0]).name, "alpha");
}

// Push i snapshots the name before edit i: "alpha" for i = 0, otherwise "edit(i-1)". With 70
// pushes and room for 64, pushes 0 to 5 are dropped. The oldest kept group is push 6, which holds
// "edit5".
TEST_F(UndoTest, StackKeepsTheLast64Groups) {
    for (int i = 0; i < 70; ++i) {
        app.PushUndo({ids[0]});
        app.db.RenameAsset(ids[0], "edit" + std::to_string(i));
    }
    EXPECT_EQ(app.undoStack.size(), 64u);
    for (int i = 0; i < 64; ++i) app.ApplyUndoRedo(false);
    EXPECT_EQ(app.status, app.i18n.T("UNDO_DONE"));
    EXPECT_EQ(Row(ids[0]).name, "edit5") << "the six oldest edits were dropped";
    // The 65th undo finds nothing; it reports UNDO_EMPTY and leaves the row and both stacks as
    // they were.
    app.ApplyUndoRedo(false);
    EXPECT_EQ(app.status, app.i18n.T("UNDO_EMPTY"));
    EXPECT_EQ(Row(ids[0]).name, "edit5");
    EXPECT_EQ(app.redoStack.size(), 64u);
}

TEST_F(UndoTest, ANewEditEmptiesRedo) {
    // This push has an edit and an undo after it, only to put one group on the redo stack.
    app.PushUndo({ids[0]});
    app.db.RenameAsset(ids[0], "one");
    app.ApplyUndoRedo(false);
    ASSERT_EQ(app.redoStack.size(), 1u);
    // Pushing after an undo empties redo, so the later redo finds nothing and "two" stays.
    app.PushUndo({ids[0]});
    app.db.RenameAsset(ids[0], "two");
    app.ApplyUndoRedo(true);
    EXPECT_EQ(app.status, app.i18n.T("REDO_EMPTY"));
    EXPECT_EQ(Row(ids[0]).name, "two");
}

TEST_F(UndoTest, PushOfOnlyMissingIdsKeepsBothStacks) {
    // A push with no edit, undone at once, leaves exactly one redo group to test against.
    app.PushUndo({ids[0]});
    app.ApplyUndoRedo(false);
    ASSERT_EQ(app.redoStack.size(), 1u);
    // Neither id is a stored row, so no snapshot exists and no group is made. Redo is cleared only
    // when a group is actually pushed.
    app.PushUndo({987654, -1});
    EXPECT_TRUE(app.undoStack.empty());
    EXPECT_EQ(app.redoStack.size(), 1u) << "nothing was pushed, so redo stays";
}

// The row is deleted after the snapshot. Undo still reports UNDO_DONE, but the row stays absent
// and nothing is made to redo.
TEST_F(UndoTest, UndoOfADeletedAssetIsOneWay) {
    app.PushUndo({ids[2]});
    app.db.RenameAsset(ids[2], "gone soon");
    app.db.DeleteAsset(ids[2]);
    app.ApplyUndoRedo(false);
    EXPECT_EQ(app.status, app.i18n.T("UNDO_DONE"));
    EXPECT_TRUE(app.redoStack.empty()) << "no redo group for a row that no longer exists";
    sqed::Asset a;
    EXPECT_FALSE(app.db.GetAssetById(ids[2], a));
}

TEST_F(UndoTest, UndoOfAHiddenAssetLeavesNoSelection) {
    app.PushUndo({ids[0]});
    app.db.RenameAsset(ids[0], "zulu");
    // snprintf writes into the fixed search buffer, truncating if needed and always ending it with
    // a terminator.
    std::snprintf(app.library.searchBuf, sizeof app.library.searchBuf, "%s", "charlie");
    app.RunSearch();
    // charlie is the only result, at index 0, so it is selected before undo.
    app.SelectAsset(0);
    app.ApplyUndoRedo(false);
    // The undone asset, alpha, is not among the filtered results, so nothing can be selected.
    ASSERT_EQ(app.library.results.size(), 1u);
    EXPECT_EQ(app.library.selected, -1);
    EXPECT_EQ(Row(ids[0]).name, "alpha");
}

// ---- the shortcut, through the real window ----

TEST(UndoShortcut, ControlOrSuperZUndoesShiftRedoesButNotWhileTyping) {
    TempFolder dir;
    ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / "door.wav", 48000, 1, 0.05));
    // Runs the real editor window with synthetic input, unlike the fixture above, which calls
    // EditorApp directly.
    sqtest::EditorHarness h;
    ASSERT_TRUE(h.Ready()) << h.Error();
    ASSERT_TRUE(h.Init((dir / "a.db").string()));
    EditorApp& app = h.App();
    app.ImportPath((dir / "snd").string(), false);
    const int64_t id = app.library.results.at(0).id;
    // Draws a few frames before any key press, so the window and its widgets exist.
    h.Frame(3);

    auto name = [&] {
        sqed::Asset a;
        app.db.GetAssetById(id, a);
        return a.name;
    };
    app.PushUndo({id});
    app.db.RenameAsset(id, "edited");

    // Control+Z undoes, and Super with Shift and Z redoes, so each platform's modifier is
    // accepted.
    h.Press(ImGuiKey_Z, sqtest::kCtrl);
    EXPECT_EQ(name(), "door");
    h.Press(ImGuiKey_Z, sqtest::kSuper | sqtest::kShift);
    EXPECT_EQ(name(), "edited");
    h.Press(ImGuiKey_Z);  // Z alone is no shortcut
    EXPECT_EQ(name(), "edited");

    // Inside the search field, Control+Z belongs to the text.
    const ImRect main = h.WindowRect(sqtest::kMainWindow);
    // The search field is looked up by its ID, within a strip near the main window's top-left
    // edge.
    const auto search = h.Locate(sqtest::kMainWindow, "##search",
                                 ImRect(ImVec2(main.Min.x + 20, main.Min.y), ImVec2(main.Min.x + 20, main.Min.y + 90)), 4.0f);
    ASSERT_TRUE(search.has_value());
    h.Click(*search);
    // The click must have made the field active, otherwise the Control+Z below would test nothing.
    ASSERT_TRUE(h.WantTextInput());
    h.Type("dor");
    EXPECT_STREQ(app.library.searchBuf, "dor");
    h.Press(ImGuiKey_Z, sqtest::kCtrl);
    EXPECT_EQ(name(), "edited") << "no undo while a text field is active";
    // The stacks are unchanged: one undo group after the redo, and no redo.
    EXPECT_EQ(app.undoStack.size(), 1u);
    EXPECT_EQ(app.redoStack.size(), 0u);
    EXPECT_STRNE(app.library.searchBuf, "dor") << "the text field took Control+Z as its own undo";
}
