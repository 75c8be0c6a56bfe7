// The editor's music-sketch actions on real files: planning the popup's
// sketch, rendering through the rack or the fallback, the saved instrument
// slots, assigning a sketch, and the batch export and assignment.
#include "editor/editor_app.h"

#include "dsp/wav_writer.h"
#include "sonorquill/format/sqb_format.h"
#include "tests/editor/game_folder_fixture.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

namespace fs = std::filesystem;
using sqed::Asset;
using sqed::AssetFilter;
using sqed::EditorApp;
using sqed::GameRequest;

namespace {

// Folder of language files handed to every Init in this file.
const std::string kLangDir = std::string(SQ_SOURCE_DIR) + "/editor/lang";
// Fixed system location of a small General MIDI SoundFont; the tests that need a real SoundFont
// skip themselves when this file is absent.
constexpr const char* kTim = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Collects only the file names, not full paths, directly inside `dir`, without descending into
// subfolders; the error_code form means a missing folder yields an empty set instead of throwing.
std::set<std::string> FilesIn(const fs::path& dir) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
    return names;
}

// A working folder (made current), a game project "Quest" with a request
// sheet, the small GM SoundFont as the system default (or no SoundFont at
// all), and an editor on a database in the working folder.
class SketchOps : public sqtest::GameFolderTest {
protected:
    // The order matters: the font folders and the environment variable are prepared before Init,
    // and the request sheet is written before the scan that reads it. The fourth request's name
    // holds path separators so later tests can check that generated file names never leave their
    // folder.
    void SetUp() override {
        EnterWorkFolder("sq_sketchops");
        fs::create_directories(work / "fonts");
        fs::create_directories(work / "nofonts");
        // Without the system SoundFont the "fonts" folder stays empty, so a machine lacking it
        // behaves like UseFonts(false) for the untouched tests.
        if (fs::exists(kTim)) fs::create_symlink(kTim, work / "fonts" / "default-GM.sf2");
        UseFonts(true);
        game = work / "Quest";
        fs::create_directories(game);
        std::ofstream(game / "sq_sound_requests.json") << R"({"requests": [
            {"name": "BGM_Field", "desc": "草原の穏やかなBGM", "loop": true},
            {"name": "Jingle_Win", "desc": "victory fanfare", "length": "3秒"},
            {"name": "BGM_Cave_Normal", "desc": "洞窟", "note": "Dm / 90bpm", "length": "8", "loop": true},
            {"name": "a/../../escape", "desc": "menu", "length": "2"}]})";
        // The database lives in the working folder, so a second EditorApp opened on the same path
        // later sees the same settings.
        ASSERT_TRUE(app.Init((work / "assets.db").c_str(), kLangDir));
        // The scan error is printed only when the scan fails.
        ASSERT_TRUE(app.ScanGameProjectFolder(game.string())) << app.gameProject.scan.error;
    }
    // The variable is cleared after the base teardown so the next test starts without a SoundFont
    // folder from this one.
    void TearDown() override {
        GameFolderTest::TearDown();
        unsetenv("SQ_SOUNDFONT_PATH");
    }
    // Overwrites SQ_SOUNDFONT_PATH each call; "nofonts" is never filled, so pointing there leaves
    // the editor no SoundFont and the render takes the fallback path.
    void UseFonts(bool on) { setenv("SQ_SOUNDFONT_PATH", (work / (on ? "fonts" : "nofonts")).c_str(), 1); }
    // Checks the system file itself, not the link in the working folder.
    bool HaveFont() const { return fs::exists(kTim); }
};

// Each case's seconds follow from bars of four beats: 4 bars at 120 bpm is 16 × 0.5 s = 8 s, 1 bar
// at 80 bpm is 4 × 0.75 s = 3 s, 3 bars at 90 bpm is 12 × 60/90 = 8 s.
TEST_F(SketchOps, OpeningPlansTheRequestsSketch) {
    struct Case {
        const char* name;
        double seconds;
        int bpm, bars;
        // A value of -1 marks a request whose own hinted tempo is not among the candidates; the
        // expected index is then 0.
        int tempoIndex;
    } cases[] = {{"BGM_Field", 8.0, 120, 4, 0}, {"Jingle_Win", 3.0, 80, 1, 0}, {"BGM_Cave_Normal", 8.0, 90, 3, -1}};
    for (const Case& c : cases) {
        // Set before opening so that the check below proves OpenSketchPopup clears a stale render.
        app.sketchPopup.rendered = true;
        app.OpenSketchPopup(Request(c.name));
        EXPECT_TRUE(app.sketchPopup.openRequest);
        EXPECT_FALSE(app.sketchPopup.rendered);
        EXPECT_EQ(app.sketchPopup.request.name, c.name);
        EXPECT_DOUBLE_EQ(app.sketchPopup.seconds, c.seconds) << c.name;
        EXPECT_EQ(app.sketchPopup.spec.bpm, c.bpm) << c.name;
        EXPECT_EQ(app.sketchPopup.spec.bars, c.bars) << c.name;
        ASSERT_FALSE(app.sketchPopup.tempoCandidates.empty());
        // a hint tempo that no candidate has keeps the planned tempo, index 0
        EXPECT_EQ(app.sketchPopup.tempoIndex, c.tempoIndex < 0 ? 0 : c.tempoIndex);
    }
    // Reopened after the loop only to read the key planned from the request's note.
    app.OpenSketchPopup(Request("BGM_Cave_Normal"));
    EXPECT_EQ(app.sketchPopup.spec.key, 2);  // D minor from the note
}

TEST_F(SketchOps, RenderModesFollowTheRack) {
    if (!HaveFont()) GTEST_SKIP() << "no " << kTim;
    app.OpenSketchPopup(Request("BGM_Field"));
    ASSERT_TRUE(app.EnsureSketchRendered());
    EXPECT_EQ(app.sketchPopup.renderMode, sqed::SketchRenderMode::RackBuiltIn);  // built-in General MIDI instruments
    // Interleaved stereo at 48 kHz for the full 8 s: 2 × 8 × 48000 = 768000 samples, with no tail
    // added on this path.
    EXPECT_EQ(app.sketchPopup.audio.size(), 2u * 8 * 48000);
    ASSERT_FALSE(app.sketchPopup.auPlugins.empty());
    // Slot 2 gets the first listed plugin; clearing `rendered` forces EnsureSketchRendered to
    // render again instead of keeping the built-in result.
    ASSERT_TRUE(app.sketchPopup.rack.SetInstrument(2, app.sketchPopup.auPlugins.front().id));
    app.sketchPopup.rendered = false;
    ASSERT_TRUE(app.EnsureSketchRendered());
    EXPECT_EQ(app.sketchPopup.renderMode, sqed::SketchRenderMode::RackInstrument);
    // The render saved the slot that now has an instrument.
    EXPECT_EQ(app.db.GetSetting("sketch_au_slot2", "?").rfind(app.sketchPopup.auPlugins.front().id + "\n-1\n", 0), 0u);
    EXPECT_EQ(app.db.GetSetting("sketch_au_slot0", "?"), "?");
}

TEST_F(SketchOps, WithoutSoundFontsTheFallbackRenders) {
    UseFonts(false);
    app.OpenSketchPopup(Request("Jingle_Win"));
    ASSERT_TRUE(app.EnsureSketchRendered());
    EXPECT_TRUE(app.sketchPopup.auRackTried);
    EXPECT_FALSE(app.sketchPopup.rack.IsInitialised());
    EXPECT_EQ(app.sketchPopup.renderMode, sqed::SketchRenderMode::Fallback);
    // The fallback adds a 1.5 s tail to the 3 s request: 2 × 4.5 × 48000 = 432000 samples.
    EXPECT_EQ(app.sketchPopup.audio.size(), 2u * static_cast<size_t>(4.5 * 48000));  // 3 s + 1.5 s tail
}

TEST_F(SketchOps, InstrumentSlotsAreSavedAndComeBack) {
    if (!HaveFont()) GTEST_SKIP() << "no " << kTim;
    app.EnsureAuRack();
    ASSERT_TRUE(app.sketchPopup.rack.IsInitialised());
    const std::string id = app.sketchPopup.auPlugins.front().id;
    ASSERT_TRUE(app.sketchPopup.rack.SetInstrument(1, id));
    // The preset list is fetched before choosing preset 7, so the slot's recorded presets and
    // index agree with the rack.
    app.sketchPopup.auPresets[1] = app.sketchPopup.rack.FactoryPresets(1);
    ASSERT_TRUE(app.sketchPopup.rack.SetFactoryPreset(1, 7));
    app.sketchPopup.auPresetIndex[1] = 7;
    app.SaveAuSlot(1);
    const std::string value = app.db.GetSetting("sketch_au_slot1", "");
    // The saved value starts with the id, then the preset index 7, each ended by a newline.
    ASSERT_EQ(value.rfind(id + "\n7\n", 0), 0u) << value;
    // The three extra characters are the "\n7\n" just checked, so anything beyond them is the
    // slot's state.
    EXPECT_GT(value.size(), id.size() + 3);  // with the slot's state
    // A slot naming an instrument that is gone stays on the built-in one.
    app.db.SetSetting("sketch_au_slot3", "1:2:3\n4\nAAAA");
    app.db.SetSetting("sketch_au_slot0", "no newline here");

    // A fresh editor on the same database restores the slots when its rack is created.
    EditorApp again;
    ASSERT_TRUE(again.Init((work / "assets.db").c_str(), kLangDir));
    again.EnsureAuRack();
    EXPECT_EQ(again.sketchPopup.rack.InstrumentId(1), id);
    EXPECT_EQ(again.sketchPopup.auPresetIndex[1], 7);
    EXPECT_EQ(again.sketchPopup.auSlotSaved[1], value);
    EXPECT_FALSE(again.sketchPopup.auPresets[1].empty());
    EXPECT_TRUE(again.sketchPopup.rack.InstrumentId(3).empty());
    EXPECT_TRUE(again.sketchPopup.rack.InstrumentId(0).empty());
    // Saving an unchanged slot writes nothing new; the stale slot keeps its setting.
    again.SaveAuSlot(1);
    EXPECT_EQ(again.db.GetSetting("sketch_au_slot1", ""), value);
    EXPECT_EQ(again.db.GetSetting("sketch_au_slot3", ""), "1:2:3\n4\nAAAA");
    again.Shutdown();
}

// Rendering here takes the fallback, so the test runs without a SoundFont.
TEST_F(SketchOps, AssignWritesImportsAndSetsLoopFlags) {
    UseFonts(false);
    GameRequest request = Request("BGM_Field");
    app.OpenSketchPopup(request);
    app.sketchPopup.spec.intro = true;
    ASSERT_TRUE(app.AssignSketchToRequest()) << app.status;
    const auto rows = Named("BGM_Field");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].looping);
    // Assigned sounds go to "sq_assigned" under the working folder, not under the game project.
    EXPECT_EQ(fs::path(rows[0].path), work / "sq_assigned" / "BGM_Field.wav");
    // With the intro on, the loop starts after the intro bar: 4 beats × 60/120 s = 2000 ms.
    EXPECT_NEAR(rows[0].loopStartMs, 2000.0, 1e-6);  // one bar of 4 beats at 120 bpm
    EXPECT_EQ(rows[0].channels, 2);
    EXPECT_EQ(rows[0].sampleRate, 48000);
    EXPECT_NE(app.status.find("BGM_Field"), std::string::npos);

    // A name with separators stays inside "sq_assigned".
    app.OpenSketchPopup(Request("a/../../escape"));
    ASSERT_TRUE(app.AssignSketchToRequest()) << app.status;
    // Sixteen bytes hold the underscore, eight hex digits and the terminating null.
    char hash[16];
    std::snprintf(hash, sizeof hash, "_%08x", Sonorquill::Fnv1a32("a/../../escape"));
    // Separators become underscores and a hash of the raw name is appended, so the file lands
    // directly in "sq_assigned".
    EXPECT_TRUE(fs::exists(work / "sq_assigned" / (std::string("a_.._.._escape") + hash + ".wav")));
}

TEST_F(SketchOps, AFailedWriteKeepsThePreviousSound) {
    UseFonts(false);
    app.OpenSketchPopup(Request("Jingle_Win"));
    ASSERT_TRUE(app.AssignSketchToRequest()) << app.status;
    const auto before = Named("Jingle_Win");
    ASSERT_EQ(before.size(), 1u);
    // Pointing TMPDIR at a folder that does not exist makes the render's write fail; bumping the
    // seed and clearing `rendered` force a new render rather than reuse of the earlier one.
    setenv("TMPDIR", (work / "missing_tmp").c_str(), 1);
    ++app.sketchPopup.spec.seed;
    app.sketchPopup.rendered = false;
    EXPECT_FALSE(app.AssignSketchToRequest());
    unsetenv("TMPDIR");
    EXPECT_EQ(app.status, app.i18n.T("SK_RENDER_FAIL"));
    const auto after = Named("Jingle_Win");
    ASSERT_EQ(after.size(), 1u);
    // The failed assignment must leave the earlier row and its file in place.
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_TRUE(fs::exists(after[0].path));
}

// The folder comes from the "sketch_dir" setting when it is non-empty, otherwise from the scanned
// game project, otherwise from the working folder.
TEST_F(SketchOps, SketchFolderFromSettingProjectOrWorkingFolder) {
    EXPECT_EQ(fs::path(app.SketchDir()), game / "sq_sketches");
    app.db.SetSetting("sketch_dir", (work / "mine").string());
    EXPECT_EQ(fs::path(app.SketchDir()), work / "mine");
    app.db.SetSetting("sketch_dir", "");
    app.gameProject.scanOk = false;
    EXPECT_EQ(fs::path(app.SketchDir()), work / "sq_sketches");
}

// Batch names join the project folder name, the request name with separators replaced, and the
// planned length in whole seconds, with one MIDI and one WAV file per pending request.
TEST_F(SketchOps, BatchExportWritesPendingRequestsAndOverwritesOnRerun) {
    UseFonts(false);
    app.db.SetSetting("sketch_dir", (work / "out").string());
    app.BatchExportSketches();
    const std::set<std::string> expected = {
        "Quest_BGM_Field_8s.mid",       "Quest_BGM_Field_8s.wav",      "Quest_Jingle_Win_3s.mid",
        "Quest_Jingle_Win_3s.wav",      "Quest_BGM_Cave_Normal_8s.mid", "Quest_BGM_Cave_Normal_8s.wav",
        "Quest_a_.._.._escape_2s.mid",  "Quest_a_.._.._escape_2s.wav",
    };
    EXPECT_EQ(FilesIn(work / "out"), expected);
    EXPECT_NE(app.status.find("4"), std::string::npos) << app.status;
    // The batch must create nothing in the working folder besides the chosen output folder.
    EXPECT_EQ(FilesIn(work), (std::set<std::string>{"Quest", "assets.db", "fonts", "nofonts", "out"}));
    // An assigned request is no longer pending.
    app.OpenSketchPopup(Request("Jingle_Win"));
    ASSERT_TRUE(app.AssignSketchToRequest());
    fs::remove_all(work / "out");
    app.BatchExportSketches();
    // Three requests remain pending, so three pairs; the second run overwrites them instead of
    // adding files.
    EXPECT_EQ(FilesIn(work / "out").size(), 6u);
    app.BatchExportSketches();
    EXPECT_EQ(FilesIn(work / "out").size(), 6u);
}

TEST_F(SketchOps, BatchExportWithNothingPending) {
    // UseFonts(false) is repeated each time so every assignment renders by the fallback.
    for (const char* name : {"BGM_Field", "Jingle_Win", "BGM_Cave_Normal", "a/../../escape"}) {
        UseFonts(false);
        app.OpenSketchPopup(Request(name));
        ASSERT_TRUE(app.AssignSketchToRequest());
    }
    app.BatchExportSketches();
    EXPECT_EQ(app.status, app.i18n.T("SK_BATCH_NONE"));
}

TEST_F(SketchOps, BatchAssignMatchesLabelNameAndSecondsSuffix) {
    UseFonts(false);
    // With no "sketch_dir" setting the batch writes into the game project's "sq_sketches".
    app.BatchExportSketches();
    const fs::path folder = game / "sq_sketches";
    ASSERT_TRUE(fs::exists(folder / "Quest_BGM_Field_8s.wav"));
    // A file with another project's prefix, one naming no request, and a non-WAV file are added to
    // check that the batch assign passes over them.
    fs::copy_file(folder / "Quest_BGM_Field_8s.wav", folder / "Other_Jingle_Win_3s.wav");  // another project
    fs::copy_file(folder / "Quest_BGM_Field_8s.wav", folder / "Quest_Unknown_2s.wav");
    std::ofstream(folder / "Quest_notes_1s.txt") << "ignored";
    app.BatchAssignSketches();
    // BGM_Field, Jingle_Win and BGM_Cave_Normal assigned; the escaped name,
    // the other label and the unknown name skipped
    EXPECT_EQ(Named("BGM_Field").size(), 1u);
    EXPECT_EQ(Named("Jingle_Win").size(), 1u);
    EXPECT_EQ(Named("BGM_Cave_Normal").size(), 1u);
    char expected[256];
    std::snprintf(expected, sizeof expected, app.i18n.T("SK_ASSIGN_GAP_FMT"), 3, 1);
    EXPECT_EQ(app.status, expected);
}

TEST_F(SketchOps, PopupDrawsInFramesAndClosesOnRequest) {
    UseFonts(false);
    // A bare ImGui context: no ini file, a fixed display size and frame time, and the font atlas
    // built, since Dear ImGui refuses to start a frame before its font texture exists.
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    app.OpenSketchPopup(Request("BGM_Field"));
    // Three frames give the popup request time to be taken up and the modal to open.
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        app.Frame();
        ImGui::Render();
    }
    ImGuiWindow* popup = ImGui::GetTopMostPopupModal();
    ASSERT_NE(popup, nullptr);
    EXPECT_NE(std::string(popup->Name).find("BGM_Field"), std::string::npos);
    // The open request is consumed once the popup has been opened.
    EXPECT_FALSE(app.sketchPopup.openRequest);
    ImGui::DestroyContext(ctx);
}

// What the tempo list shows selected is what is rendered, also when the
// request's own tempo ("90bpm") is none of the suggested ones.
TEST_F(SketchOps, TheTempoListShowsThePlannedTempoSelected) {
    for (const char* name : {"BGM_Field", "Jingle_Win", "BGM_Cave_Normal"}) {
        app.OpenSketchPopup(Request(name));
        ASSERT_GE(app.sketchPopup.tempoIndex, 0) << name;
        ASSERT_LT(app.sketchPopup.tempoIndex, static_cast<int>(app.sketchPopup.tempoCandidates.size())) << name;
        const sqed::TempoCandidate& shown =
            app.sketchPopup.tempoCandidates[static_cast<size_t>(app.sketchPopup.tempoIndex)];
        EXPECT_EQ(static_cast<int>(shown.bpm), app.sketchPopup.spec.bpm) << name;
        EXPECT_EQ(shown.bars, app.sketchPopup.spec.bars) << name;
        // Each candidate's seconds must equal bars of four beats at its tempo, e.g. 3 × 4 × 60 /
        // 90 = 8 s.
        EXPECT_NEAR(shown.seconds, shown.bars * 4 * 60.0 / shown.bpm, 1e-9) << name;
    }
    // After the loop the popup holds the cave request, whose own 90 bpm hint is kept.
    EXPECT_EQ(app.sketchPopup.spec.bpm, 90);
    EXPECT_EQ(app.sketchPopup.spec.bars, 3);
}

// Takes are numbered from 1 (the planned sketch), and the previous one comes back.
TEST_F(SketchOps, TakesCountFromOneAndStepBack) {
    app.OpenSketchPopup(Request("Jingle_Win"));
    const uint32_t planned = app.sketchPopup.spec.seed;
    EXPECT_EQ(app.SketchTake(), 1u);
    // Stepping back at take 1 is a no-op: the take and the seed stay unchanged.
    app.StepSketchTake(-1);  // nothing before the first take
    EXPECT_EQ(app.SketchTake(), 1u);
    EXPECT_EQ(app.sketchPopup.spec.seed, planned);
    app.sketchPopup.rendered = true;
    app.StepSketchTake(1);
    app.StepSketchTake(1);
    EXPECT_EQ(app.SketchTake(), 3u);
    EXPECT_FALSE(app.sketchPopup.rendered);
    app.StepSketchTake(-1);
    EXPECT_EQ(app.SketchTake(), 2u);
    // Take n carries the planned seed plus n − 1, so take 2 renders with `planned + 1`.
    EXPECT_EQ(app.sketchPopup.spec.seed, planned + 1);
    char shown[64];
    std::snprintf(shown, sizeof shown, app.i18n.T("SK_TAKE_FMT"), app.SketchTake());
    // The expected text relies on the English strings loaded from the language folder.
    EXPECT_EQ(std::string(shown), "Take 2");
    // A new request starts again at take 1.
    app.OpenSketchPopup(Request("BGM_Field"));
    EXPECT_EQ(app.SketchTake(), 1u);
}

// The popup's MIDI export goes to the same folder as the batch: "sketch_dir".
TEST_F(SketchOps, PopupMidiExportUsesTheSketchFolder) {
    app.db.SetSetting("sketch_dir", (work / "mine").string());
    app.OpenSketchPopup(Request("a/../../escape"));
    ASSERT_TRUE(app.ExportSketchMidi()) << app.status;
    // Unlike the batch, the popup's file has no project prefix or seconds suffix, but still has
    // separators replaced.
    EXPECT_EQ(FilesIn(work / "mine"), (std::set<std::string>{"a_.._.._escape.mid"}));
    EXPECT_FALSE(fs::exists(game / "sq_sketches"));
    EXPECT_NE(app.status.find((work / "mine" / "a_.._.._escape.mid").string()), std::string::npos) << app.status;
}

// Assign All leaves every request that already has a sound as the designer
// made it, and says which it left.
TEST_F(SketchOps, AssignAllKeepsSoundsTheDesignerChose) {
    UseFonts(false);
    // 4800 stereo frames, a length that later shows whether the chosen sound survived the batch.
    const std::vector<float> tone(2 * 4800, 0.25f);
    ASSERT_TRUE(sqdsp::WriteWavFloat((work / "mine.wav").string(), tone.data(), 4800, 2, 48000));
    ASSERT_TRUE(app.AssignFileToRequest(Request("BGM_Field"), (work / "mine.wav").string()));
    const auto chosen = Named("BGM_Field");
    ASSERT_EQ(chosen.size(), 1u);
    app.BatchExportSketches();  // BGM_Field has a sound: no sketch for it
    const fs::path folder = game / "sq_sketches";
    EXPECT_FALSE(fs::exists(folder / "Quest_BGM_Field_8s.wav"));
    // as an export of every request would leave it
    fs::copy_file(folder / "Quest_Jingle_Win_3s.wav", folder / "Quest_BGM_Field_8s.wav");
    app.BatchAssignSketches();
    const auto after = Named("BGM_Field");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, chosen[0].id);
    // Still the designer's 4800 frames, not the copied sketch.
    EXPECT_EQ(after[0].frameCount, 4800);
    EXPECT_EQ(Named("Jingle_Win").size(), 1u);
    EXPECT_NE(app.status.find("BGM_Field"), std::string::npos) << app.status;
}

// The batch sketches music only, never a state container; one request of
// any kind can still be sketched by hand.
TEST_F(SketchOps, SketchAllTakesMusicRequestsOnly) {
    UseFonts(false);
    // The sheet is replaced and rescanned, so only these five requests exist for the rest of the
    // test.
    std::ofstream(game / "sq_sound_requests.json", std::ios::trunc) << R"({"requests": [
        {"name": "UI_Click", "desc": "ボタンのクリック", "length": "50ms"},
        {"name": "SE_Jump", "desc": "jump", "length": "0.3秒"},
        {"name": "Forest", "desc": "森の環境音", "loop": true},
        {"name": "BGM_State", "desc": "ステートコンテナ: 探索/戦闘"},
        {"name": "BGM_Town", "desc": "街の明るいBGM", "loop": true}]})";
    ASSERT_TRUE(app.ScanGameProjectFolder(game.string()));
    app.db.SetSetting("sketch_dir", (work / "out").string());
    app.BatchExportSketches();
    EXPECT_EQ(FilesIn(work / "out"), (std::set<std::string>{"Quest_BGM_Town_8s.mid", "Quest_BGM_Town_8s.wav"}));
    // The status must name every request the batch passed over.
    for (const char* left : {"UI_Click", "SE_Jump", "Forest", "BGM_State"})
        EXPECT_NE(app.status.find(left), std::string::npos) << left << ": " << app.status;
    app.OpenSketchPopup(Request("UI_Click"));
    ASSERT_TRUE(app.AssignSketchToRequest()) << app.status;
    EXPECT_EQ(Named("UI_Click").size(), 1u);
}

// 16-bit (float only when asked) and written through a new file: a link at
// the name is replaced, the file it pointed to is untouched.
TEST_F(SketchOps, SketchAllWritesSixteenBitAndReplacesLinks) {
    UseFonts(false);
    const fs::path out = work / "out";
    fs::create_directories(out);
    fs::create_directories(work / "elsewhere");
    std::ofstream(work / "elsewhere" / "notes.txt") << "my notes";
    // A relative link sits at the exact name the batch will write, pointing at a text file outside
    // the output folder.
    fs::create_symlink("../elsewhere/notes.txt", out / "Quest_Jingle_Win_3s.wav");
    app.db.SetSetting("sketch_dir", out.string());
    auto bitsOf = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        char header[36] = {};
        in.read(header, sizeof header);
        // In a canonical WAV header the bits-per-sample field starts at byte 34; its low byte
        // alone tells 16 from 32.
        return static_cast<int>(static_cast<unsigned char>(header[34]));
    };
    app.BatchExportSketches();
    std::ifstream notes(work / "elsewhere" / "notes.txt");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(notes)), std::istreambuf_iterator<char>()), "my notes");
    EXPECT_FALSE(fs::is_symlink(out / "Quest_Jingle_Win_3s.wav"));
    EXPECT_EQ(bitsOf(out / "Quest_Jingle_Win_3s.wav"), 16);
    EXPECT_FALSE(app.SketchFloat());
    // With "sketch_float" set to "1" the same file is rewritten as 32-bit float.
    app.db.SetSetting("sketch_float", "1");
    app.BatchExportSketches();
    EXPECT_EQ(bitsOf(out / "Quest_Jingle_Win_3s.wav"), 32);
}

}  // namespace

