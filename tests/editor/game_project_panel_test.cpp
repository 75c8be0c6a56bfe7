// The game-project panel driven through ImGui's IO without a window: what a
// failed scan shows, the side area beside or under the table, the keyboard,
// and the assign button that needs a library selection.
#include "editor/editor_app.h"
#include "editor/display_text.h"

#include "bank/bank_builder.h"
#include "dsp/wav_writer.h"
#include "tests/editor/gui_driver.h"
#include "tests/editor/window_test.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqed::EditorApp;

namespace {

const std::string kLangDir = std::string(SQ_SOURCE_DIR) + "/editor/lang";

void WriteTone(const fs::path& file, double seconds) {
    fs::create_directories(file.parent_path());
    const uint64_t frames = static_cast<uint64_t>(seconds * 48000);
    std::vector<float> samples(frames * 2);
    for (uint64_t i = 0; i < frames; ++i)
        samples[i * 2] = samples[i * 2 + 1] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    ASSERT_TRUE(sqdsp::WriteWavFloat(file.string(), samples.data(), frames, 2, 48000));
}

// Child windows are named "<parent>/<name>_<id>".
ImGuiWindow* FindChild(const char* name) {
    const std::string needle = std::string("/") + name + "_";
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::string(w->Name).find(needle) != std::string::npos && w->Active) return w;
    return nullptr;
}

class GameProjectPanel : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::random_device rd;
        work = fs::weakly_canonical(fs::temp_directory_path() / ("sq_gppanel_" + std::to_string(rd())));
        previous = fs::current_path();
        fs::create_directories(work);
        fs::current_path(work);

        WriteTone(work / "src/a.wav", 0.1);
        const nlohmann::json doc = {{"events",
                                     {{{"name", "req_in_bank"}, {"file", "a.wav"}},
                                      {{"name", "orphan_event"}, {"file", "a.wav"}}}}};
        std::string log;
        fs::create_directories(work / "game");
        ASSERT_TRUE(sqbank::BuildBank(doc, work / "src", (work / "game/game.sqb").string(), log)) << log;
        std::ofstream(work / "game/sq_sound_requests.json")
            << R"({"requests": [{"name": "pending_one"}, {"name": "req_in_bank"}, {"name": "third"},
                                {"name": "fourth"}], "params": [{"name": "speed", "desc": "how fast"}]})";

        gui = std::make_unique<sqtest::GuiDriver>(app, ImVec2(1600, 900));

        ASSERT_TRUE(app.Init((work / "assets.db").c_str(), kLangDir));
    }
    void TearDown() override {
        gui.reset();
        app.Shutdown();
        fs::current_path(previous);
        std::error_code ec;
        fs::remove_all(work, ec);
    }

    // One frame with only the panel in a window of the given size; returns
    // how far the panel moved the cursor down.
    float Draw(ImVec2 size = ImVec2(1400, 700)) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("panel", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                           ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        const float top = ImGui::GetCursorPosY();
        app.DrawGameProjectContent();
        const float used = ImGui::GetCursorPosY() - top;
        ImGui::End();
        ImGui::Render();
        return used;
    }
    void Key(int key) {
        ImGui::GetIO().KeysDown[key] = true;
        Draw();
        ImGui::GetIO().KeysDown[key] = false;
        Draw();
    }
    void Scan() { ASSERT_TRUE(app.ScanGameProjectFolder((work / "game").string())) << app.gameProject.scan.error; }

    fs::path work, previous;
    std::unique_ptr<sqtest::GuiDriver> gui;
    EditorApp app;
};

TEST_F(GameProjectPanel, FailedScanShowsOnlyThePathRowAndTheError) {
    EXPECT_FALSE(app.ScanGameProjectFolder((work / "missing").string()));
    Draw();
    const float used = Draw();
    EXPECT_TRUE(app.gameProject.drawn);
    EXPECT_FLOAT_EQ(used, ImGui::GetFrameHeightWithSpacing() + ImGui::GetTextLineHeightWithSpacing());
    EXPECT_EQ(FindChild("gp_table"), nullptr);
    EXPECT_EQ(FindChild("gp_side"), nullptr);

    // A good scan draws the table; a later failed one takes it away again.
    Scan();
    Draw();
    EXPECT_NE(FindChild("gp_table"), nullptr);
    EXPECT_FALSE(app.ScanGameProjectFolder((work / "src").string()));
    Draw();
    EXPECT_EQ(FindChild("gp_table"), nullptr);
    EXPECT_EQ(app.gameProject.scan.error, "no .sqb and no sq_sound_requests.json under: " + (work / "src").string());
}

TEST_F(GameProjectPanel, SideAreaStandsBesideTheTableWhenWideAndUnderItWhenNarrow) {
    Scan();
    struct Case {
        float width;
        bool beside;
    };
    // The panel window's padding takes 16 pixels of its width.
    for (const Case& c : {Case{1400, true}, Case{916, true}, Case{915, false}, Case{600, false}}) {
        Draw(ImVec2(c.width, 700));
        Draw(ImVec2(c.width, 700));
        const ImGuiWindow* table = FindChild("gp_table");
        const ImGuiWindow* side = FindChild("gp_side");
        ASSERT_NE(table, nullptr);
        ASSERT_NE(side, nullptr) << c.width;
        if (c.beside) {
            EXPECT_GT(side->Pos.x, table->Pos.x + table->Size.x - 1) << c.width;
            EXPECT_FLOAT_EQ(side->Pos.y, table->Pos.y) << c.width;
        } else {
            EXPECT_GT(side->Pos.y, table->Pos.y + table->Size.y - 1) << c.width;
            EXPECT_FLOAT_EQ(side->Pos.x, table->Pos.x) << c.width;
        }
    }
    // Without the side panel the table takes the whole width.
    app.gameProject.side = false;
    Draw();
    Draw();
    EXPECT_EQ(FindChild("gp_side"), nullptr);
}

TEST_F(GameProjectPanel, ArrowKeysHomeAndEndMoveTheHighlightedRow) {
    Scan();
    Draw();
    // Without the panel's focus the keys belong to the asset table.
    Key(ImGuiKey_DownArrow);
    EXPECT_EQ(app.gameProject.row, -1);
    app.gameProject.keyFocus = 1;
    struct Step {
        int key;
        int row;
    };
    const Step steps[] = {{ImGuiKey_DownArrow, 0}, {ImGuiKey_DownArrow, 1}, {ImGuiKey_End, 3},
                          {ImGuiKey_DownArrow, 3}, {ImGuiKey_Home, 0},      {ImGuiKey_UpArrow, 0},
                          {ImGuiKey_DownArrow, 1}};
    for (const Step& s : steps) {
        Key(s.key);
        EXPECT_EQ(app.gameProject.row, s.row) << "key " << s.key;
    }
    // Space on a request without any sound says so.
    Key(ImGuiKey_Home);
    Key(ImGuiKey_Space);
    EXPECT_EQ(app.status, "No sound yet");
}

TEST_F(GameProjectPanel, AssignNeedsALibrarySelection) {
    WriteTone(work / "lib/pick.wav", 0.2);
    app.ImportPath((work / "lib").string(), false);
    Scan();
    app.library.selected = -1;
    Draw();
    Draw();
    const ImGuiWindow* table = FindChild("gp_requests");
    ASSERT_NE(table, nullptr);

    // Find the first row's assign button: hovering it while disabled is the
    // only thing in the status column that opens a tooltip.
    ImGuiIO& io = ImGui::GetIO();
    const float rowTop = table->Pos.y + ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().CellPadding.y;
    ImVec2 found(-1, -1);
    for (float y = rowTop + 2; y < rowTop + ImGui::GetTextLineHeight() && found.x < 0; y += 3) {
        for (float x = table->Pos.x + 290; x < table->Pos.x + 680 && found.x < 0; x += 4) {
            io.MousePos = ImVec2(x, y);
            Draw();
            const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
            if (tip != nullptr && tip->Active) found = ImVec2(x, y);
        }
    }
    ASSERT_GE(found.x, 0.0f) << "no tooltip over a disabled assign button";

    auto click = [&] {
        io.MousePos = found;
        io.MouseDown[0] = true;
        Draw();
        io.MouseDown[0] = false;
        Draw();
    };
    click();
    EXPECT_EQ(app.library.projectNames.count("pending_one"), 0u);
    EXPECT_TRUE(app.status.empty()) << app.status;

    // The same place with a selection assigns.
    app.library.selected = 0;
    click();
    EXPECT_EQ(app.library.projectNames.count("pending_one"), 1u) << app.status;
    EXPECT_EQ(app.status, "Assigned \"pick\" to pending_one");
}

// Space on a request plays its sound as a new preview: the loop range and
// playhead of whatever played before do not carry over to it.
TEST_F(GameProjectPanel, SpaceOnARequestStartsAFreshPreview) {
    WriteTone(work / "lib/pick.wav", 0.2);
    app.ImportPath((work / "lib").string(), false);
    Scan();
    app.library.selected = 0;
    ASSERT_TRUE(app.AssignSelectedToRequest(app.gameProject.scan.requests[0])) << app.status;
    ASSERT_TRUE(app.audioOk);
    app.preview.Start(app.library.SelectedAssetId(), true, 0.2f, 0.6f);
    app.preview.playPos = 0.4f;

    Draw();
    app.gameProject.keyFocus = 1;
    Key(ImGuiKey_Home);
    Key(ImGuiKey_Space);
    ASSERT_NE(app.gameProject.auditionEventId, 0u) << app.status;
    EXPECT_NE(app.preview.assetId, -1);
    EXPECT_FALSE(app.preview.processed);
    EXPECT_FLOAT_EQ(app.preview.loopStart, -1.0f);
    EXPECT_FLOAT_EQ(app.preview.loopEnd, -1.0f);
    EXPECT_FLOAT_EQ(app.preview.playPos, -1.0f);
}

TEST_F(GameProjectPanel, ModeButtonsWriteTheirSettings) {
    // One frame of the right-aligned button row; returns each button's centre.
    auto frame = [&] {
        std::vector<ImVec2> centres;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 200));
        ImGui::Begin("modes", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
        app.DrawGameProjectModeButtons();
        const float right = ImGui::GetItemRectMax().x;
        EXPECT_NEAR(right, ImGui::GetWindowContentRegionMax().x + ImGui::GetWindowPos().x, 1.0f);
        const float y = (ImGui::GetItemRectMin().y + ImGui::GetItemRectMax().y) * 0.5f;
        float x = right;
        const char* keys[4] = {"GP_MODE_WINDOW", "GP_MODE_RIGHT", "GP_MODE_BOTTOM", "GP_BTN_SIDE"};
        for (const char* key : keys) {
            const float w = ImGui::CalcTextSize(app.i18n.T(key)).x + 2 * ImGui::GetStyle().FramePadding.x;
            centres.insert(centres.begin(), ImVec2(x - w * 0.5f, y));
            x -= w + ImGui::GetStyle().ItemSpacing.x;
        }
        ImGui::End();
        ImGui::Render();
        return centres;
    };
    ImGuiIO& io = ImGui::GetIO();
    auto click = [&](int button) {
        const ImVec2 at = frame()[static_cast<size_t>(button)];
        io.MousePos = at;
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
    };
    frame();
    click(2);  // Right
    EXPECT_EQ(app.layout.gpMode, sqed::GpMode::Right);
    EXPECT_EQ(app.db.GetSetting("gp_mode", ""), "1");
    click(3);  // Window
    EXPECT_EQ(app.layout.gpMode, sqed::GpMode::Window);
    EXPECT_EQ(app.db.GetSetting("gp_mode", ""), "2");
    click(0);  // Side panel off, then on
    EXPECT_FALSE(app.gameProject.side);
    EXPECT_EQ(app.db.GetSetting("gp_side", ""), "0");
    click(0);
    EXPECT_TRUE(app.gameProject.side);
    EXPECT_EQ(app.db.GetSetting("gp_side", ""), "1");
}

TEST(ClipForDisplay, CutsLongTextsOnACharacterBoundary) {
    const std::string e = "\xC3\xA9";              // two bytes
    const std::string clef = "\xF0\x9D\x84\x9E";   // four bytes
    std::string accents;
    for (int i = 0; i < 200; ++i) accents += e;
    std::string clefs;
    for (int i = 0; i < 100; ++i) clefs += clef;
    const struct {
        std::string text;
        size_t max;
        std::string expected;
    } cases[] = {
        {"short", 300, "short"},
        {std::string(300, 'a'), 300, std::string(300, 'a')},
        {std::string(301, 'a'), 300, std::string(300, 'a') + "..."},
        {accents, 301, accents.substr(0, 300) + "..."},   // not inside the 151st character
        {clefs, 302, clefs.substr(0, 300) + "..."},
        {clefs, 3, "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(sqed::ClipForDisplay(c.text, c.max), c.expected) << c.max;
}

// A request sheet from a cloned repository with 20 KB texts: the row and its
// tooltip draw cut texts (one text of that size needs more vertices than the
// GUI's 16-bit indices reach, which ended the process), the data stays whole,
// and the sketch popup still opens for such a name.
TEST_F(GameProjectPanel, HoveringARequestWithHugeTextsDrawsThemCut) {
    std::string desc;
    for (int i = 0; i < 10000; ++i) desc += "\xC3\xA9";
    const std::string name = "huge_" + std::string(20000, 'n');
    const nlohmann::json sheet = {{"requests",
                                   {{{"name", name}, {"desc", desc}, {"note", std::string(20000, 'o')},
                                     {"length", std::string(20000, '9')}}}}};
    std::ofstream(work / "game/sq_sound_requests.json", std::ios::trunc) << sheet.dump();
    Scan();
    ASSERT_EQ(app.gameProject.scan.requests.size(), 1u);
    Draw();
    Draw();
    const ImGuiWindow* table = FindChild("gp_requests");
    ASSERT_NE(table, nullptr);
    const float rowTop = table->Pos.y + ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().CellPadding.y;
    ImGui::GetIO().MousePos = ImVec2(table->Pos.x + 30, rowTop + 4);
    Draw();
    Draw();
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active);
    EXPECT_LT(tip->DrawList->VtxBuffer.Size, 20000);
    EXPECT_LT(table->DrawList->VtxBuffer.Size, 20000);
    EXPECT_EQ(app.gameProject.scan.requests[0].name, name);
    EXPECT_EQ(app.gameProject.scan.requests[0].desc, desc);

    app.OpenSketchPopup(app.gameProject.scan.requests[0]);
    Draw();
    Draw();
    ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_EQ(g.OpenPopupStack.Size, 1);
    ASSERT_NE(g.OpenPopupStack[0].Window, nullptr);
    EXPECT_TRUE(g.OpenPopupStack[0].Window->Active);
    EXPECT_EQ(app.sketchPopup.request.name, name);
}

// A failed GUI assertion in our code is reported and the frame goes on: the
// editor must not end, with the user's unsaved state, over something drawn.
TEST(GuiAssertions, AreReportedWithoutEndingTheProcess) {
    testing::internal::CaptureStderr();
    const int drawn = 3;
    IM_ASSERT(drawn < 2 && "too many");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("GUI assertion failed: drawn < 2"), std::string::npos) << said;
}

// The same through the editor's real window (GLFW, OpenGL 3 back end): the
// project section at the right, a 20 KB request hovered.
class GameProjectWindow : public sqtest::WindowTest {};

TEST_F(GameProjectWindow, AHugeRequestHoveredDrawsCutAndTheEditorGoesOn) {
    fs::create_directories(dir / "game");
    const std::string desc(20000, 'd');
    const nlohmann::json sheet = {
        {"requests", {{{"name", "huge_" + std::string(20000, 'n')}, {"desc", desc}, {"note", std::string(20000, 'o')}}}}};
    std::ofstream(dir / "game/sq_sound_requests.json") << sheet.dump();
    {
        sqed::AssetDb db;
        ASSERT_TRUE(db.Open((dir / "a.db").c_str()));
        db.SetSetting("gp_mode", "1");
    }
    ASSERT_TRUE(h.Init((dir / "a.db").string()));
    ASSERT_TRUE(h.App().ScanGameProjectFolder((dir / "game").string())) << h.App().gameProject.scan.error;
    h.Frame(3);
    const ImGuiWindow* table = FindChild("gp_requests");
    ASSERT_NE(table, nullptr);
    const float rowTop = table->Pos.y + ImGui::GetTextLineHeight() + 2 * ImGui::GetStyle().CellPadding.y;
    h.MoveMouse(ImVec2(table->Pos.x + 30, rowTop + 4));
    h.Frame(3);
    const ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(tip->Active);
    const ImDrawData* drawn = h.DrawData();
    ASSERT_NE(drawn, nullptr);
    for (int i = 0; i < drawn->CmdListsCount; ++i) EXPECT_LT(drawn->CmdLists[i]->VtxBuffer.Size, 1 << 16);
    EXPECT_EQ(h.App().gameProject.scan.requests[0].desc, desc);
}

} // namespace
