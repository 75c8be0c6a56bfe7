// A sound designer's session through the real window: a library sound made
// a project sound, a range selected with the mouse, trimmed and faded,
// processors reordered, normalised, a pitch curve added, two duck rules set;
// every step undone and redone one by one; the bank built.
//
// With SQ_WORKFLOW_OUT set, the built bank, a screenshot and what the bank
// should play ("session.env") are left in that folder for the playback check.
#include "dsp/processor.h"
#include "editor/duck_rules.h"
#include "editor/editor_app.h"
#include "tests/editor/editor_harness.h"
#include "tests/editor/window_test.h"
#include "tests/editor/test_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace fs = std::filesystem;
using sqtest::EditorHarness;
using sqtest::kLibrary;
using sqtest::kMainWindow;

namespace {

const std::string kChain = std::string(kLibrary) + "/chainpanel";
const std::string kWave = std::string(kLibrary) + "/waveform";

// What one step leaves in the database for the selected sound.
struct Stored {
    std::string chain;
    std::string rtpc;
};

class EditWorkflowTest : public sqtest::WindowTest {
protected:
    EditWorkflowTest() : WindowTest(Options()) {}
    static EditorHarness::Options Options() {
        EditorHarness::Options o;
        o.width = 1600;
        o.height = 1000;
        return o;
    }

    sqed::EditorApp& App() { return h.App(); }
    const char* T(const char* key) { return App().i18n.T(key); }

    // ID of `label` in window `w` under PushID(int) scopes.
    static ImGuiID Id(ImGuiWindow* w, std::initializer_list<int> scopes, const char* label) {
        ImGuiID seed = w->ID;
        for (int s : scopes) seed = ImHashData(&s, sizeof s, seed);
        return ImHashStr(label, 0, seed);
    }
    // Where the GUI laid the widget out in the last frame: with the keyboard
    // focus put on the id, a frame records the item's rectangle (the focus is
    // then given back). Empty when the item was not submitted.
    ImRect Laid(ImGuiWindow* w, ImGuiID id) {
        ImGuiContext& g = *GImGui;
        ImGuiWindow* const savedWindow = g.NavWindow;
        const ImGuiID savedId = g.NavId;
        ImGui::SetFocusID(id, w);
        w->NavRectRel[0] = ImRect();
        h.Frame();
        const bool laidOut = g.NavId == id && w->NavRectRel[0].GetWidth() > 0;
        const ImRect r = ImGui::WindowRectRelToAbs(w, w->NavRectRel[0]);
        g.NavId = savedId;
        g.NavWindow = savedWindow;
        return laidOut ? r : ImRect();
    }
    // The widget's rectangle, found in a frame or two however large the
    // window: scrolled into sight with the wheel as a user would, then
    // checked by the pointer (the widget under it, not covered or disabled).
    ImRect Item(ImGuiWindow* w, ImGuiID id, const char* what) {
        const ImRect none(-1, -1, -1, -1);
        if (!w) {
            ADD_FAILURE() << "no window for " << what;
            return none;
        }
        ImRect r = Laid(w, id);
        const ImRect& clip = w->InnerClipRect;
        for (int wheel = 0; r.GetWidth() > 0 && (r.Min.y < clip.Min.y || r.Max.y > clip.Max.y) && wheel < 40; ++wheel) {
            h.MoveMouse(clip.GetCenter());
            h.Wheel(r.Min.y < clip.Min.y ? 1.0f : -1.0f);
            r = Laid(w, id);
        }
        if (r.GetWidth() <= 0) {
            ADD_FAILURE() << what << " is not drawn in " << w->Name;
            return none;
        }
        h.MoveMouse(r.GetCenter());
        if (h.HoveredId() != id || GImGui->HoveredIdDisabled) {
            ADD_FAILURE() << what << " is hidden or disabled in " << w->Name;
            return none;
        }
        return r;
    }
    ImRect Item(const std::string& window, std::initializer_list<int> scopes, const char* label) {
        ImGuiWindow* w = h.FindWindow(window);
        return Item(w, w ? Id(w, scopes, label) : 0, label);
    }
    void ClickIn(const std::string& window, std::initializer_list<int> scopes, const char* label) {
        h.Click(Item(window, scopes, label).GetCenter());
        h.Frame();
    }
    // The popup opened last (a combo's list or the ducking popup).
    static ImGuiWindow* TopPopup() {
        return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    }

    int64_t Selected() { return App().library.results[static_cast<size_t>(App().library.selected)].id; }
    Stored Now() { return {App().db.GetChain(Selected()), App().db.GetRtpc(Selected())}; }
    // Shift-drag over the waveform between two fractions of its width.
    void SelectRange(const ImRect& view, float from, float to) {
        auto at = [&](float u) { return ImVec2(view.Min.x + u * view.GetWidth(), view.GetCenter().y); };
        h.SetMods(sqtest::kShift);
        h.Drag(at(from), at(to), 6);
        h.SetMods(sqtest::kNoMods);
        h.Frame();
    }
    std::vector<std::string> ChainTypes() {
        std::vector<std::string> types;
        for (const auto& p : App().edit.chain.processors) types.emplace_back(p->Type());
        return types;
    }

};

} // namespace

TEST_F(EditWorkflowTest, ShapeASoundUndoEveryStepRedoItAndBuildTheBank) {
    // A failed session must not leave the last run's bank to be played.
    const char* const out = std::getenv("SQ_WORKFLOW_OUT");
    const bool keep = out && *out;
    if (keep) {
        std::error_code ec;
        for (const char* name : {"session.sqb", "session.png", "session.env"}) fs::remove(fs::path(out) / name, ec);
    }
    ASSERT_TRUE(sqtest::WriteSine(dir / "lib" / "ui_click.wav", 48000, 2, 2.0));
    {
        sqed::AssetDb db;
        ASSERT_TRUE(db.Open((dir / "a.db").c_str()));
        db.SetSetting("gp_mode", "1");
        db.SetSetting("edit_height", "600");
    }
    ASSERT_TRUE(h.Init((dir / "a.db").string()));
    App().ImportPath((dir / "lib").string(), true);
    h.Frame(3);

    // The imported (library) sound is selected and made a project sound.
    h.Click(h.TableRowCenter(kLibrary, "assets", 0));
    ASSERT_EQ(App().library.selected, 0);
    ASSERT_TRUE(App().library.results[0].library);
    ClickIn(kChain, {}, T("BTN_USE_SAMPLE"));
    ASSERT_EQ(App().status, "");
    h.Click(h.TableRowCenter(kLibrary, "assets", 0));
    ASSERT_EQ(App().library.selected, 0);
    ASSERT_FALSE(App().library.results[0].library);
    ASSERT_TRUE(h.FrameUntil([&] { return App().edit.peaksValid; }));

    std::vector<Stored> stored = {Now()};
    auto step = [&](const char* what) {
        stored.push_back(Now());
        EXPECT_EQ(App().undoStack.size(), stored.size() - 1) << what << " is not one undo step";
    };

    // A quarter to three quarters of the 2-second sound, with the mouse.
    // The GUI puts the pointer on whole pixels: one pixel is the tolerance.
    const ImRect view = Item(kWave, {}, "waveview");
    const float pixel = 1.0f / view.GetWidth();
    const double pixelMs = 2000.0 * pixel;
    SelectRange(view, 0.25f, 0.75f);
    EXPECT_NEAR(App().waveView.selStart, 0.25f, pixel);
    EXPECT_NEAR(App().waveView.selEnd, 0.75f, pixel);
    ClickIn(kWave, {}, T("BTN_TRIM_SEL"));
    step("trim");
    ASSERT_EQ(ChainTypes(), std::vector<std::string>{"trim"});
    const auto* trim = dynamic_cast<const sqdsp::TrimProcessor*>(App().edit.chain.processors[0].get());
    ASSERT_NE(trim, nullptr);
    EXPECT_NEAR(trim->inMs, 500.0, pixelMs);
    EXPECT_NEAR(trim->outMs, 1500.0, pixelMs);
    EXPECT_NEAR(App().ShownLengthSec() * 1000.0, 1000.0, 2.0 * pixelMs);

    // Fade out from the middle of what is left to its end.
    SelectRange(view, 0.5f, 0.999f);
    ClickIn(kWave, {}, T("BTN_FADEOUT_SEL"));
    step("fade");
    const auto* fade = dynamic_cast<const sqdsp::FadeOutProcessor*>(App().edit.chain.processors.back().get());
    ASSERT_NE(fade, nullptr);
    EXPECT_NEAR(fade->ms, 500.0, 2.0 * pixelMs);

    // A reverse added, then moved up above the fade.
    ClickIn(kChain, {}, "+reverse");
    step("reverse");
    ClickIn(kChain, {2}, "up");
    step("up");
    EXPECT_EQ(ChainTypes(), (std::vector<std::string>{"trim", "reverse", "fadeout"}));

    // Normalised to the default target in one click: a gain at the end.
    EXPECT_EQ(App().db.GetSetting("lufs_target", "-16"), "-16");
    ClickIn(kChain, {}, T("BTN_NORMALIZE"));
    step("normalise");
    ASSERT_EQ(ChainTypes(), (std::vector<std::string>{"trim", "reverse", "fadeout", "gain"}));
    const auto* gain = dynamic_cast<const sqdsp::GainProcessor*>(App().edit.chain.processors[3].get());
    ASSERT_NE(gain, nullptr);
    // A half-scale sine is near -7 LUFS while it sounds; the fade makes the
    // whole a little quieter. (Its level as played is checked by a meter of
    // its own on the built bank.)
    EXPECT_GT(gain->db, -12.0f) << App().status;
    EXPECT_LT(gain->db, -6.0f) << App().status;

    // A curve, turned from volume to pitch through its combo.
    ClickIn(kChain, {}, T("BTN_ADD_BINDING"));
    step("curve");
    ClickIn(kChain, {1000}, "##target");
    ImGuiWindow* combo = TopPopup();
    ASSERT_NE(combo, nullptr);
    // A combo's items are scoped by their index.
    h.Click(Item(combo, Id(combo, {1}, T("TGT_PITCH")), "pitch").GetCenter());
    h.Frame();
    step("pitch");
    EXPECT_EQ(stored.back().rtpc, R"([{"param":"Param","points":[[0.0,1.0],[1.0,0.0]],"target":"pitch"}])");

    // Two duck rules from the status bar; the second one ducks "SFX".
    ClickIn(kMainWindow, {}, T("BTN_DUCK"));
    ImGuiWindow* popup = TopPopup();
    ASSERT_NE(popup, nullptr);
    const std::string popupName = popup->Name;
    ClickIn(popupName, {}, T("BTN_ADD"));
    ClickIn(popupName, {}, T("BTN_ADD"));
    ClickIn(popupName, {2001}, "##dst");
    h.Press(ImGuiKey_A, sqtest::kCtrl);
    h.Type("SFX");
    h.Press(ImGuiKey_Enter);
    EXPECT_EQ(App().db.GetSetting("duck_rules", ""),
              R"([{"attackMs":100.0,"db":-6.0,"releaseMs":400.0,"source":"Voice","target":"BGM"},)"
              R"({"attackMs":100.0,"db":-6.0,"releaseMs":400.0,"source":"Voice","target":"SFX"}])");
    // Grown by two rules, the popup is still wholly on the screen.
    const ImRect screen(ImVec2(0, 0), ImGui::GetIO().DisplaySize);
    EXPECT_TRUE(screen.Contains(popup->Rect())) << "popup bottom at " << popup->Rect().Max.y;
    // Closed by a click beside it, on the status line.
    h.Click(h.WindowRect(std::string(kMainWindow) + "/##statusline").GetCenter());
    EXPECT_EQ(TopPopup(), nullptr);
    EXPECT_EQ(App().undoStack.size(), stored.size() - 1) << "duck rules are a setting, outside undo";

    // Every step back, one at a time, each restoring the row before it; then
    // forward again the same way.
    const std::string rules = App().db.GetSetting("duck_rules", "");
    for (size_t i = stored.size() - 1; i > 0; --i) {
        h.Press(ImGuiKey_Z, sqtest::kCtrl);
        EXPECT_EQ(Now().chain, stored[i - 1].chain) << "undo to step " << i - 1;
        EXPECT_EQ(Now().rtpc, stored[i - 1].rtpc) << "undo to step " << i - 1;
    }
    EXPECT_FALSE(App().SelectedProcessed());
    EXPECT_NEAR(App().ShownLengthSec(), 2.0, 0.001);
    for (size_t i = 1; i < stored.size(); ++i) {
        h.Press(ImGuiKey_Z, sqtest::kCtrl | sqtest::kShift);
        EXPECT_EQ(Now().chain, stored[i].chain) << "redo of step " << i;
        EXPECT_EQ(Now().rtpc, stored[i].rtpc) << "redo of step " << i;
    }
    EXPECT_EQ(App().db.GetSetting("duck_rules", ""), rules);
    EXPECT_EQ(ChainTypes(), (std::vector<std::string>{"trim", "reverse", "fadeout", "gain"}));
    EXPECT_TRUE(App().SelectedProcessed());
    EXPECT_NEAR(App().ShownLengthSec() * 1000.0, 1000.0, 2.0 * pixelMs);

    ClickIn(kMainWindow, {}, T("BTN_BUILD"));
    const fs::path bank = dir / "sq_bank_export.sqb";
    ASSERT_TRUE(fs::exists(bank)) << App().status;

    if (keep) {
        fs::create_directories(out);
        fs::copy_file(bank, fs::path(out) / "session.sqb", fs::copy_options::overwrite_existing);
        EXPECT_TRUE(h.Screenshot((fs::path(out) / "session.png").string()));
        std::ofstream env(fs::path(out) / "session.env");
        env << "EVENT=" << App().library.results[0].name << "\n"
            << "LENGTH_MS=" << App().ShownLengthSec() * 1000.0 << "\n"
            << "TARGET_LUFS=" << App().db.GetSetting("lufs_target", "-16") << "\n";
    }
}
