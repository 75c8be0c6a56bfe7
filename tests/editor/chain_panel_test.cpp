// The chain panel and the properties block through whole editor frames:
// processor buttons and drags, normalising, the library view, and the
// property fields with what each stores.
#include "edit_fixture.h"

#include "dsp/loudness.h"
#include "dsp/processor.h"
#include "dsp/true_peak.h"

#include <cstdio>

using sqtest::EditFixture;
namespace fs = std::filesystem;

namespace {

// Helpers that drive the chain panel through whole frames of `gui` and read back what the database
// holds for the selected row.
class ChainPanelTest : public EditFixture {
protected:
    // Clicks the item labelled `label` in the "/chainpanel_" window, where `scopes` narrows the
    // search (the tests pass {0} and {1} for the first and second processor's buttons); returns
    // false when nothing matches so callers can assert on it.
    bool ClickChain(std::initializer_list<int> scopes, const char* label) {
        return gui->ClickItem("/chainpanel_", scopes, label);
    }
    // Selects all of a field's text and types a replacement, then Enter.
    void TypeInto(ImVec2 at, const char* text) {
        gui->Click(at);
        gui->Key(ImGuiKey_A, false, /*ctrl=*/true);
        gui->Type(text);
        gui->Key(ImGuiKey_Enter);
        // One more frame after Enter, so the panel handles the committed text before the caller
        // reads the stored value.
        gui->Frames(1);
    }
    // Reads the selected row from the database rather than from `app.library.results`, so a test
    // can tell a stored value from one only shown; a missing row fails the test and yields a
    // default Asset.
    sqed::Asset Stored() {
        sqed::Asset a;
        EXPECT_TRUE(app.db.GetAssetById(Sel().id, a));
        return a;
    }
};

} // namespace

TEST_F(ChainPanelTest, GainDragIsStoredOnceOnRelease) {
    ImportAndSelect(WriteSound("drag", 1.0, Sine));
    ASSERT_TRUE(ClickChain({}, "+gain"));
    EXPECT_EQ(StoredChain(), R"([{"db":0.0,"type":"gain"}])");
    const size_t undoBefore = app.undoStack.size();
    ImVec2 field;
    ASSERT_TRUE(gui->Locate("/chainpanel_", {0}, "dB", field));
    int storesWhileHeld = 0;
    // Drags the dB field 60 pixels left over 12 steps with the button held; the callback runs on
    // each held frame and counts every frame whose stored chain already differs from the 0 dB one.
    gui->Drag(field, ImVec2(field.x - 60.0f, field.y), 12, false, [&] {
        storesWhileHeld += StoredChain() != R"([{"db":0.0,"type":"gain"}])";
    });
    gui->Frames(1);
    EXPECT_EQ(storesWhileHeld, 0) << "nothing is stored while the drag is held";
    EXPECT_EQ(StoredChain(), R"([{"db":-6.0,"type":"gain"}])");
    EXPECT_EQ(app.undoStack.size(), undoBefore + 1) << "one undo step for the whole drag";
    // The undo entry holds the chain from before the drag, so one undo returns the gain to 0 dB
    // rather than to a value seen mid-drag.
    EXPECT_EQ(app.undoStack.back().front().chain, R"([{"db":0.0,"type":"gain"}])");
    EXPECT_FALSE(app.edit.chainDirty);
}

TEST_F(ChainPanelTest, UpAndRemoveReorderAndEmptyTheChain) {
    ImportAndSelect(WriteSound("order", 1.0, Sine));
    ASSERT_TRUE(ClickChain({}, "+reverse"));
    ASSERT_TRUE(ClickChain({}, "+fadein"));
    const std::string two = R"([{"type":"reverse"},{"ms":100.0,"type":"fadein"}])";
    EXPECT_EQ(StoredChain(), two);
    const size_t undo = app.undoStack.size();
    // With the stored chain unchanged and no undo step pushed, the later total of `undo + 3`
    // counts only the real move and the two removals.
    ASSERT_TRUE(ClickChain({0}, "up"));
    EXPECT_EQ(StoredChain(), two) << "up on the first processor changes nothing";
    EXPECT_EQ(app.undoStack.size(), undo);
    ASSERT_TRUE(ClickChain({1}, "up"));
    EXPECT_EQ(StoredChain(), R"([{"ms":100.0,"type":"fadein"},{"type":"reverse"}])");
    // After the move the reverse processor sits at index 1, so it is removed first and then the
    // fade-in at index 0 empties the chain.
    ASSERT_TRUE(ClickChain({1}, "x"));
    ASSERT_TRUE(ClickChain({0}, "x"));
    EXPECT_EQ(StoredChain(), "") << "an empty chain is stored as the empty text";
    EXPECT_FALSE(app.SelectedProcessed());
    EXPECT_EQ(app.undoStack.size(), undo + 3);
}

TEST_F(ChainPanelTest, NormalizeAppendsTheMissingGainAndConverges) {
    // A stereo sine scaled to measure exactly -20 LUFS (stereo, as the bank
    // plays every sound).
    sqdsp::AudioBuffer probe;
    probe.channels = 2;
    for (uint64_t i = 0; i < 96000; ++i) probe.samples.insert(probe.samples.end(), 2, Sine(i));
    // Gain in dB is the target minus the measured loudness, turned linear as 10^(dB/20); a probe
    // measuring -14 LUFS, for example, gives 10^(-6/20) ≈ 0.501.
    const float scale = static_cast<float>(std::pow(10.0, (-20.0 - sqdsp::MeasureLufs(probe)) / 20.0));
    ImportAndSelect(WriteSound("quiet", 2.0, [scale](uint64_t i) { return scale * Sine(i); }, 2));
    ASSERT_NEAR(Sel().lufs, -20.0, 0.01) << "measured at import";
    // With a loudness of 999 in both the database and the table row, normalising has to measure
    // the file again, and the checks below show -20 back in both places.
    app.db.UpdateLufs(Sel().id, 999.0);  // as if never measured
    app.library.results[static_cast<size_t>(app.library.selected)].lufs = 999.0;

    ASSERT_TRUE(ClickChain({}, T("BTN_NORMALIZE")));
    ASSERT_EQ(app.edit.chain.processors.size(), 1u);
    auto* gain = dynamic_cast<sqdsp::GainProcessor*>(app.edit.chain.processors[0].get());
    ASSERT_NE(gain, nullptr);
    // A 4 dB gain on a -20 LUFS sound means the default target is -16, which the rendered loudness
    // below confirms.
    EXPECT_NEAR(gain->db, 4.0f, 0.01f);
    EXPECT_NEAR(Stored().lufs, -20.0, 0.01) << "the file's loudness is stored";
    EXPECT_NEAR(Sel().lufs, -20.0, 0.01);
    char expect[256];
    std::snprintf(expect, sizeof expect, T("NORM_DONE_FMT"), Sel().lufs, "", static_cast<double>(gain->db),
                  T("NORM_BY_TARGET"), Sel().lufs + gain->db, sqdsp::MeasureTruePeak(app.edit.rendered));
    EXPECT_EQ(app.status, expect);
    EXPECT_EQ(app.undoStack.size(), 1u);
    EXPECT_NEAR(sqdsp::MeasureLufs(app.edit.rendered), -16.0, 0.01);

    // A second press replaces its own gain with the one for the new target
    // instead of stacking a second; the stored loudness stays the file's.
    app.db.SetSetting("lufs_target", "-14.000000");
    // At a target of -14 the gain must be -14 - (-20) = 6 dB; the chain still holds one processor,
    // and the second press adds exactly one undo step.
    ASSERT_TRUE(ClickChain({}, T("BTN_NORMALIZE")));
    ASSERT_EQ(app.edit.chain.processors.size(), 1u);
    EXPECT_NEAR(dynamic_cast<sqdsp::GainProcessor*>(app.edit.chain.processors[0].get())->db, 6.0f, 0.01f);
    EXPECT_NEAR(Stored().lufs, -20.0, 0.01);
    EXPECT_NEAR(sqdsp::MeasureLufs(app.edit.rendered), -14.0, 0.01);
    EXPECT_EQ(app.undoStack.size(), 2u);
}

TEST_F(ChainPanelTest, NormalizeOnSilenceDoesNothing) {
    ImportAndSelect(WriteSound("silent", 1.0, [](uint64_t) { return 0.0f; }));
    // A message of an earlier press is not left standing as if this one had worked.
    app.status = "Normalized: an older message";
    // On silence no gain can reach the target, so the chain stays empty, the status names the
    // silent case and no undo step is pushed.
    ASSERT_TRUE(ClickChain({}, T("BTN_NORMALIZE")));
    EXPECT_EQ(StoredChain(), "");
    EXPECT_EQ(app.status, T("NORM_SILENT"));
    EXPECT_TRUE(app.undoStack.empty());
}

TEST_F(ChainPanelTest, TargetFieldStoresSixDecimals) {
    ImportAndSelect(WriteSound("target", 1.0, Sine));
    ImVec2 at;
    ASSERT_TRUE(gui->Locate("/chainpanel_", {}, "##lufstarget", at));
    // Typing "-14" is stored with six decimals, the same text form the normalise test writes
    // directly into "lufs_target".
    TypeInto(at, "-14");
    EXPECT_EQ(app.db.GetSetting("lufs_target", ""), "-14.000000");
}

TEST_F(ChainPanelTest, PriorityAndLoopStartAreStoredWithinTheirLimits) {
    ImportAndSelect(WriteSound("props", 1.0, Sine));
    ImVec2 at;
    ASSERT_TRUE(gui->Locate("/chainpanel_", {}, T("HINT_PRIORITY"), at));
    // Typing 150 is clamped to 100; the single undo entry keeps the priority from before the edit,
    // 50 for a freshly imported sound.
    TypeInto(at, "150");
    EXPECT_EQ(Sel().priority, 100);
    EXPECT_EQ(Stored().priority, 100);
    EXPECT_EQ(app.undoStack.size(), 1u);
    EXPECT_EQ(app.undoStack.back().front().asset.priority, 50);

    // `Locate` returns false while the loop start field is hidden, so the field only appears after
    // the loop box is ticked.
    EXPECT_FALSE(gui->Locate("/chainpanel_", {}, T("HINT_LOOPSTART"), at)) << "hidden while not looping";
    ASSERT_TRUE(ClickChain({}, T("PROP_LOOP")));
    EXPECT_TRUE(Stored().looping);
    ASSERT_TRUE(gui->Locate("/chainpanel_", {}, T("HINT_LOOPSTART"), at));
    TypeInto(at, "250");
    EXPECT_DOUBLE_EQ(Stored().loopStartMs, 250.0);
    // A negative loop start is clamped to 0 ms.
    TypeInto(at, "-40");
    EXPECT_DOUBLE_EQ(Stored().loopStartMs, 0.0);
    TypeInto(at, "120");
    ASSERT_TRUE(ClickChain({}, T("PROP_LOOP")));
    EXPECT_FALSE(Stored().looping);
    EXPECT_DOUBLE_EQ(Stored().loopStartMs, 120.0) << "unticking keeps the loop start";
}

TEST_F(ChainPanelTest, TextTypedWhenAnotherRowIsClickedIsStoredForItsOwnRow) {
    WriteSound("b_second", 1.0, Sine);
    ImportAndSelect(WriteSound("a_first", 1.0, Sine));
    app.ImportPath((dir / "snd").string(), false);
    ASSERT_EQ(app.library.results.size(), 2u);
    app.SelectAsset(0);
    gui->Frames(2);
    const int64_t first = Sel().id;
    ImVec2 at;
    ASSERT_TRUE(gui->Locate("/chainpanel_", {}, "##bus", at));
    gui->Click(at);
    gui->Type("Music");
    // The bus field is still being edited here, so its text has not been committed when the
    // selection changes.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "still typing";
    // What a click on the second row of the table does.
    app.SelectAsset(1);
    gui->Frames(2);
    sqed::Asset a;
    ASSERT_TRUE(app.db.GetAssetById(first, a));
    EXPECT_EQ(a.bus, "Music");
    EXPECT_EQ(Stored().bus, "") << "the newly selected row is untouched";
}

TEST_F(ChainPanelTest, VariationModeShowsOnlyForAGroupHead) {
    const struct {
        const char* name;
        bool combo;
    } cases[] = {{"step__v0", true}, {"step__v3", false}, {"step", false}};
    for (const auto& c : cases) {
        // Each case imports a new sound and selects it, so the combo check runs against that sound
        // alone; only the "__v0" name shows the variation mode combo.
        ImportAndSelect(WriteSound(c.name, 0.5, Sine));
        ImVec2 at;
        EXPECT_EQ(gui->Locate("/chainpanel_", {}, "##varmode", at), c.combo) << c.name;
    }
}

TEST_F(ChainPanelTest, LibrarySoundMovesIntoTheProjectUnlessTheNameIsTaken) {
    ImportAndSelect(WriteSound("door", 0.5, Sine));  // project "door"
    const fs::path libFile = dir / "lib" / "door.wav";
    fs::create_directories(libFile.parent_path());
    fs::copy_file(dir / "snd" / "door.wav", libFile);
    WriteSound("wind", 0.5, Sine);
    fs::rename(dir / "snd" / "wind.wav", dir / "lib" / "wind.wav");
    // The library now holds "door", a copy of the project's file with the same name, and "wind",
    // which has no project counterpart.
    app.ImportPath((dir / "lib").string(), true);

    auto selectLibrary = [&](const std::string& name) {
        for (size_t i = 0; i < app.library.results.size(); ++i)
            if (app.library.results[i].library && app.library.results[i].name == name)
                app.SelectAsset(static_cast<int>(i));
        gui->Frames(2);
        return Sel().library && Sel().name == name;
    };
    ASSERT_TRUE(selectLibrary("door"));
    // Moving "door" into the project is refused because the name is taken, and the row stays in
    // the library.
    ASSERT_TRUE(ClickChain({}, T("BTN_USE_SAMPLE")));
    EXPECT_EQ(app.status, "name already in project: door");
    EXPECT_TRUE(Stored().library);

    ASSERT_TRUE(selectLibrary("wind"));
    const int64_t wind = Sel().id;
    // "wind" keeps its id when moved, becomes a project row, joins `projectNames` and leaves the
    // undo stack empty.
    ASSERT_TRUE(ClickChain({}, T("BTN_USE_SAMPLE")));
    sqed::Asset a;
    ASSERT_TRUE(app.db.GetAssetById(wind, a));
    EXPECT_FALSE(a.library);
    EXPECT_TRUE(app.library.projectNames.count("wind"));
    EXPECT_TRUE(app.undoStack.empty()) << "moving into the project is not undoable";
}
