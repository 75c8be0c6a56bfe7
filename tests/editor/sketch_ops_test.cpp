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

const std::string kLangDir = std::string(SQ_SOURCE_DIR) + "/editor/lang";
constexpr const char* kTim = "/usr/share/sounds/sf2/TimGM6mb.sf2";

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
    void SetUp() override {
        EnterWorkFolder("sq_sketchops");
        fs::create_directories(work / "fonts");
        fs::create_directories(work / "nofonts");
        if (fs::exists(kTim)) fs::create_symlink(kTim, work / "fonts" / "default-GM.sf2");
        UseFonts(true);
        game = work / "Quest";
        fs::create_directories(game);
        std::ofstream(game / "sq_sound_requests.json") << R"({"requests": [
            {"name": "BGM_Field", "desc": "草原の穏やかなBGM", "loop": true},
            {"name": "Jingle_Win", "desc": "victory fanfare", "length": "3秒"},
            {"name": "BGM_Cave_Normal", "desc": "洞窟", "note": "Dm / 90bpm", "length": "8", "loop": true},
            {"name": "a/../../escape", "desc": "menu", "length": "2"}]})";
        ASSERT_TRUE(app.Init((work / "assets.db").c_str(), kLangDir));
        ASSERT_TRUE(app.ScanGameProjectFolder(game.string())) << app.gameScan.error;
    }
    void TearDown() override {
        GameFolderTest::TearDown();
        unsetenv("SQ_SOUNDFONT_PATH");
    }
    void UseFonts(bool on) { setenv("SQ_SOUNDFONT_PATH", (work / (on ? "fonts" : "nofonts")).c_str(), 1); }
    bool HaveFont() const { return fs::exists(kTim); }
};

TEST_F(SketchOps, OpeningPlansTheRequestsSketch) {
    struct Case {
        const char* name;
        double seconds;
        int bpm, bars;
        int tempoIndex;
    } cases[] = {{"BGM_Field", 8.0, 120, 4, 0}, {"Jingle_Win", 3.0, 80, 1, 0}, {"BGM_Cave_Normal", 8.0, 90, 3, -1}};
    for (const Case& c : cases) {
        app.sketchRendered = true;
        app.OpenSketchPopup(Request(c.name));
        EXPECT_TRUE(app.sketchOpenRequest);
        EXPECT_FALSE(app.sketchRendered);
        EXPECT_EQ(app.sketchRequest.name, c.name);
        EXPECT_DOUBLE_EQ(app.sketchSeconds, c.seconds) << c.name;
        EXPECT_EQ(app.sketchSpec.bpm, c.bpm) << c.name;
        EXPECT_EQ(app.sketchSpec.bars, c.bars) << c.name;
        ASSERT_FALSE(app.tempoCandidates.empty());
        // a hint tempo that no candidate has keeps the planned tempo, index 0
        EXPECT_EQ(app.tempoIndex, c.tempoIndex < 0 ? 0 : c.tempoIndex);
    }
    app.OpenSketchPopup(Request("BGM_Cave_Normal"));
    EXPECT_EQ(app.sketchSpec.key, 2);  // D minor from the note
}

TEST_F(SketchOps, RenderModesFollowTheRack) {
    if (!HaveFont()) GTEST_SKIP() << "no " << kTim;
    app.OpenSketchPopup(Request("BGM_Field"));
    ASSERT_TRUE(app.EnsureSketchRendered());
    EXPECT_EQ(app.sketchRenderMode, 1);  // built-in General MIDI instruments
    EXPECT_EQ(app.sketchAudio.size(), 2u * 8 * 48000);
    ASSERT_FALSE(app.auPlugins.empty());
    ASSERT_TRUE(app.rack.SetInstrument(2, app.auPlugins.front().id));
    app.sketchRendered = false;
    ASSERT_TRUE(app.EnsureSketchRendered());
    EXPECT_EQ(app.sketchRenderMode, 2);
    // The render saved the slot that now has an instrument.
    EXPECT_EQ(app.db.GetSetting("sketch_au_slot2", "?").rfind(app.auPlugins.front().id + "\n-1\n", 0), 0u);
    EXPECT_EQ(app.db.GetSetting("sketch_au_slot0", "?"), "?");
}

TEST_F(SketchOps, WithoutSoundFontsTheFallbackRenders) {
    UseFonts(false);
    app.OpenSketchPopup(Request("Jingle_Win"));
    ASSERT_TRUE(app.EnsureSketchRendered());
    EXPECT_TRUE(app.auRackTried);
    EXPECT_FALSE(app.rack.IsInitialised());
    EXPECT_EQ(app.sketchRenderMode, 0);
    EXPECT_EQ(app.sketchAudio.size(), 2u * static_cast<size_t>(4.5 * 48000));  // 3 s + 1.5 s tail
}

TEST_F(SketchOps, InstrumentSlotsAreSavedAndComeBack) {
    if (!HaveFont()) GTEST_SKIP() << "no " << kTim;
    app.EnsureAuRack();
    ASSERT_TRUE(app.rack.IsInitialised());
    const std::string id = app.auPlugins.front().id;
    ASSERT_TRUE(app.rack.SetInstrument(1, id));
    app.auPresets[1] = app.rack.FactoryPresets(1);
    ASSERT_TRUE(app.rack.SetFactoryPreset(1, 7));
    app.auPresetIndex[1] = 7;
    app.SaveAuSlot(1);
    const std::string value = app.db.GetSetting("sketch_au_slot1", "");
    ASSERT_EQ(value.rfind(id + "\n7\n", 0), 0u) << value;
    EXPECT_GT(value.size(), id.size() + 3);  // with the slot's state
    // A slot naming an instrument that is gone stays on the built-in one.
    app.db.SetSetting("sketch_au_slot3", "1:2:3\n4\nAAAA");
    app.db.SetSetting("sketch_au_slot0", "no newline here");

    EditorApp again;
    ASSERT_TRUE(again.Init((work / "assets.db").c_str(), kLangDir));
    again.EnsureAuRack();
    EXPECT_EQ(again.rack.InstrumentId(1), id);
    EXPECT_EQ(again.auPresetIndex[1], 7);
    EXPECT_EQ(again.auSlotSaved[1], value);
    EXPECT_FALSE(again.auPresets[1].empty());
    EXPECT_TRUE(again.rack.InstrumentId(3).empty());
    EXPECT_TRUE(again.rack.InstrumentId(0).empty());
    // Saving an unchanged slot writes nothing new; the stale slot keeps its setting.
    again.SaveAuSlot(1);
    EXPECT_EQ(again.db.GetSetting("sketch_au_slot1", ""), value);
    EXPECT_EQ(again.db.GetSetting("sketch_au_slot3", ""), "1:2:3\n4\nAAAA");
    again.Shutdown();
}

TEST_F(SketchOps, AssignWritesImportsAndSetsLoopFlags) {
    UseFonts(false);
    GameRequest request = Request("BGM_Field");
    app.OpenSketchPopup(request);
    app.sketchSpec.intro = true;
    ASSERT_TRUE(app.AssignSketchToRequest()) << app.status;
    const auto rows = Named("BGM_Field");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].looping);
    EXPECT_EQ(fs::path(rows[0].path), work / "sq_assigned" / "BGM_Field.wav");
    EXPECT_NEAR(rows[0].loopStartMs, 2000.0, 1e-6);  // one bar of 4 beats at 120 bpm
    EXPECT_EQ(rows[0].channels, 2);
    EXPECT_EQ(rows[0].sampleRate, 48000);
    EXPECT_NE(app.status.find("BGM_Field"), std::string::npos);

    // A name with separators stays inside "sq_assigned".
    app.OpenSketchPopup(Request("a/../../escape"));
    ASSERT_TRUE(app.AssignSketchToRequest()) << app.status;
    char hash[16];
    std::snprintf(hash, sizeof hash, "_%08x", Sonorquill::Fnv1a32("a/../../escape"));
    EXPECT_TRUE(fs::exists(work / "sq_assigned" / (std::string("a_.._.._escape") + hash + ".wav")));
}

TEST_F(SketchOps, AFailedWriteKeepsThePreviousSound) {
    UseFonts(false);
    app.OpenSketchPopup(Request("Jingle_Win"));
    ASSERT_TRUE(app.AssignSketchToRequest()) << app.status;
    const auto before = Named("Jingle_Win");
    ASSERT_EQ(before.size(), 1u);
    setenv("TMPDIR", (work / "missing_tmp").c_str(), 1);
    ++app.sketchSpec.seed;
    app.sketchRendered = false;
    EXPECT_FALSE(app.AssignSketchToRequest());
    unsetenv("TMPDIR");
    EXPECT_EQ(app.status, app.i18n.T("SK_RENDER_FAIL"));
    const auto after = Named("Jingle_Win");
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].id, before[0].id);
    EXPECT_TRUE(fs::exists(after[0].path));
}

TEST_F(SketchOps, SketchFolderFromSettingProjectOrWorkingFolder) {
    EXPECT_EQ(fs::path(app.SketchDir()), game / "sq_sketches");
    app.db.SetSetting("sketch_dir", (work / "mine").string());
    EXPECT_EQ(fs::path(app.SketchDir()), work / "mine");
    app.db.SetSetting("sketch_dir", "");
    app.gpScanOk = false;
    EXPECT_EQ(fs::path(app.SketchDir()), work / "sq_sketches");
}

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
    EXPECT_EQ(FilesIn(work), (std::set<std::string>{"Quest", "assets.db", "fonts", "nofonts", "out"}));
    // An assigned request is no longer pending.
    app.OpenSketchPopup(Request("Jingle_Win"));
    ASSERT_TRUE(app.AssignSketchToRequest());
    fs::remove_all(work / "out");
    app.BatchExportSketches();
    EXPECT_EQ(FilesIn(work / "out").size(), 6u);
    app.BatchExportSketches();
    EXPECT_EQ(FilesIn(work / "out").size(), 6u);
}

TEST_F(SketchOps, BatchExportWithNothingPending) {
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
    app.BatchExportSketches();
    const fs::path folder = game / "sq_sketches";
    ASSERT_TRUE(fs::exists(folder / "Quest_BGM_Field_8s.wav"));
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
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 800);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    app.OpenSketchPopup(Request("BGM_Field"));
    for (int i = 0; i < 3; ++i) {
        ImGui::NewFrame();
        app.Frame();
        ImGui::Render();
    }
    ImGuiWindow* popup = ImGui::GetTopMostPopupModal();
    ASSERT_NE(popup, nullptr);
    EXPECT_NE(std::string(popup->Name).find("BGM_Field"), std::string::npos);
    EXPECT_FALSE(app.sketchOpenRequest);
    ImGui::DestroyContext(ctx);
}

}  // namespace
