// Parameter curves (their stored text and the curve editor) and the duck
// rules popup, including stored texts of the wrong JSON types.
#include "edit_fixture.h"

#include "editor/duck_rules.h"
#include "editor/rtpc_ops.h"

#include <cstring>

using sqed::EditorApp;
using sqtest::EditFixture;

namespace {

using Points = std::vector<std::pair<float, float>>;

} // namespace

// Each text goes through ParseRtpcBindings. Elements that are not objects are skipped, as in the
// case with 3 and "x" before the object. A member of the wrong type falls back on its own: param
// becomes "Param", target becomes 0, and points become {{0,1},{1,1}}. A target is matched only in
// lower case, so "PITCH" also gives 0. Text that is not a JSON array gives no bindings at all, and
// a long name keeps its first 23 characters.
TEST(RtpcText, StoredTextLoadsWithFallbacksForEveryWrongType) {
    const struct {
        const char* text;
        size_t count;
        const char* param;  // of the first binding
        // 0 for volume and 1 for pitch, as the first two cases show.
        int target;
        Points points;
    } cases[] = {
        {R"([{"param":"speed","target":"pitch","points":[[0,1],[100,2]]}])", 1, "speed", 1, {{0, 1}, {100, 2}}},
        {R"([{"param":"speed"}])", 1, "speed", 0, {{0, 1}, {1, 1}}},
        {R"([{"param":7,"target":["pitch"],"points":{"a":1}}])", 1, "Param", 0, {{0, 1}, {1, 1}}},
        {R"([{"points":[[1],"x",[2,"3"],[0.5,0.25,9],null]}])", 1, "Param", 0, {{0.5f, 0.25f}}},
        {R"([3,"x",{"param":"rpm","target":"PITCH"}])", 1, "rpm", 0, {{0, 1}, {1, 1}}},
        {R"([{"param":"abcdefghijklmnopqrstuvwxyz"}])", 1, "abcdefghijklmnopqrstuvw", 0, {{0, 1}, {1, 1}}},
        {R"({"param":"speed"})", 0, "", 0, {}},
        {"not json", 0, "", 0, {}},
        {"", 0, "", 0, {}},
        {"[]", 0, "", 0, {}},
    };
    for (const auto& c : cases) {
        const auto b = sqed::ParseRtpcBindings(c.text);
        ASSERT_EQ(b.size(), c.count) << c.text;
        // With no bindings there is no b[0] to check.
        if (!c.count) continue;
        EXPECT_STREQ(b[0].param, c.param) << c.text;
        EXPECT_EQ(static_cast<int>(b[0].target), c.target) << c.text;
        // Only well-formed pairs are kept, and a pair's extra values are dropped. In the fourth
        // case that leaves just {0.5, 0.25}: [1], "x", [2,"3"] and null are dropped. The default
        // curve is used only when points is not an array.
        EXPECT_EQ(b[0].points, c.points) << c.text;
    }
}

// Keys come out in sorted order (param, points, target), whole numbers are written as 0.0, and a
// default target is written as "volume". An empty list is written as "" rather than "[]".
TEST(RtpcText, WrittenCompactlyAndReadBackTheSame) {
    std::vector<EditorApp::RtpcUiBinding> list(2);
    std::snprintf(list[0].param, sizeof list[0].param, "%s", "speed");
    list[0].target = EditorApp::CurveTarget::Pitch;
    list[0].points = {{0.0f, 1.0f}, {100.0f, 2.0f}};
    std::snprintf(list[1].param, sizeof list[1].param, "%s", "dist");
    list[1].points = {{0.0f, 1.0f}, {0.25f, 0.5f}};
    const std::string text = sqed::RtpcBindingsToText(list);
    EXPECT_EQ(text, R"([{"param":"speed","points":[[0.0,1.0],[100.0,2.0]],"target":"pitch"},)"
                    R"({"param":"dist","points":[[0.0,1.0],[0.25,0.5]],"target":"volume"}])");
    const auto back = sqed::ParseRtpcBindings(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].points, list[1].points);
    EXPECT_EQ(sqed::RtpcBindingsToText({}), "");

    // A name cut inside a UTF-8 character is still written.
    std::vector<EditorApp::RtpcUiBinding> cut(1);
    // The name ends in the lead byte of a two-byte UTF-8 character, with no byte after it to
    // complete it.
    std::memcpy(cut[0].param, "abcdefghijklmnopqrstuv\xc3", 23);
    cut[0].points = {{0, 1}, {1, 1}};
    EXPECT_FALSE(sqed::RtpcBindingsToText(cut).empty());
}

// Segments follow list order, not x order, so the two points at x=1 split the curve. At x=1 the
// value is the first segment's end, 0. At x=2 the value comes from (1,0.5)-(3,0.5), which gives
// 0.5. Past the last point, at x=5, the value holds at 0.5.
TEST(RtpcText, CurveInterpolatesBetweenPointsInListOrder) {
    const Points pts = {{0, 1}, {1, 0}, {1, 0.5f}, {3, 0.5f}};
    const struct {
        float x, y;
    } cases[] = {{0, 1}, {0.25f, 0.75f}, {1, 0}, {2, 0.5f}, {5, 0.5f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(sqed::CurveValueAt(pts, c.x), c.y) << c.x;
    float preview[64];
    // The 64 samples span x from 0 to 1 in steps of 1/63. Sample 21 sits at x=1/3, so its value is
    // 2/3.
    sqed::CurvePreview({{0, 1}, {1, 0}}, preview);
    EXPECT_FLOAT_EQ(preview[0], 1.0f);
    EXPECT_FLOAT_EQ(preview[63], 0.0f);
    EXPECT_NEAR(preview[21], 1.0f - 21.0f / 63.0f, 1e-6f);
}

class CurveEditorTest : public EditFixture {
protected:
    // The scopes are the PushID integers around the label inside the chain panel.
    bool ClickChain(std::initializer_list<int> scopes, const char* label) {
        return gui->ClickItem("/chainpanel_", scopes, label);
    }
};

// Adding a binding stores its default text at once, as one undo step, and leaves nothing dirty.
// Each added point is one more step: two points plus six clicks makes eight, and 1 + 6 = 7 steps.
// Eight points is the most, and two is the fewest.
TEST_F(CurveEditorTest, EachStoreIsOneUndoStepAndLimitsHold) {
    ImportAndSelect(WriteSound("curve", 0.5, sqtest::EditFixture::Sine));
    ASSERT_TRUE(ClickChain({}, T("BTN_ADD_BINDING")));
    EXPECT_EQ(app.db.GetRtpc(Sel().id), R"([{"param":"Param","points":[[0.0,1.0],[1.0,0.0]],"target":"volume"}])");
    EXPECT_EQ(app.undoStack.size(), 1u);
    EXPECT_FALSE(app.edit.rtpcDirty);

    ImVec2 at;
    EXPECT_FALSE(gui->Locate("/chainpanel_", {1000, 0}, "-", at)) << "no removal at two points";
    for (int n = 3; n <= 8; ++n) ASSERT_TRUE(ClickChain({1000}, "+pt")) << n;
    ASSERT_EQ(app.edit.rtpcUi[0].points.size(), 8u);
    // Each "+pt" appends a point 0.25 to the right of the last one at the same y: 1 + 6 × 0.25 =
    // 2.5.
    EXPECT_EQ(app.edit.rtpcUi[0].points.back(), (std::pair<float, float>(2.5f, 0.0f)));
    EXPECT_FALSE(gui->Locate("/chainpanel_", {1000}, "+pt", at)) << "no ninth point";
    EXPECT_EQ(app.undoStack.size(), 7u);

    ASSERT_TRUE(ClickChain({1000, 7}, "-"));
    EXPECT_EQ(sqed::ParseRtpcBindings(app.db.GetRtpc(Sel().id))[0].points.size(), 7u);

    // Pitch, then a point dragged: stored on release only.
    app.edit.rtpcUi[0].target = EditorApp::CurveTarget::Pitch;
    // Marking the binding dirty stores it on the next frame.
    app.edit.rtpcDirty = true;
    gui->Frames(1);
    EXPECT_EQ(sqed::ParseRtpcBindings(app.db.GetRtpc(Sel().id))[0].target, EditorApp::CurveTarget::Pitch);
    const size_t undo = app.undoStack.size();
    // The x part of point 1's two-value field (each part is a field of its own).
    ImGuiWindow* panel = gui->Window("/chainpanel_");
    const int part = 0;
    // A two-value field pushes each part's index as an int scope, and then hashes an empty label
    // under it.
    const ImGuiID xPart = ImHashStr("", 0, ImHashData(&part, sizeof part, sqtest::GuiDriver::Id(panel, {1000, 1}, "##pt")));
    ASSERT_TRUE(gui->Locate(panel, xPart, at));
    const float x0 = app.edit.rtpcUi[0].points[1].first;
    // Moving 50 pixels shifts x by about 0.5. A single undo step after release shows that the drag
    // was stored once, not once per frame.
    gui->Drag(at, ImVec2(at.x + 50.0f, at.y), 10);
    gui->Frames(1);
    EXPECT_EQ(app.undoStack.size(), undo + 1);
    const auto stored = sqed::ParseRtpcBindings(app.db.GetRtpc(Sel().id));
    EXPECT_GT(stored[0].points[1].first, x0 + 0.2f) << "dragged by about 0.5";

    ASSERT_TRUE(ClickChain({1000}, "x"));
    EXPECT_EQ(app.db.GetRtpc(Sel().id), "") << "no bindings: the empty text";
}

TEST_F(CurveEditorTest, WrongTypesInStoredCurvesDoNotBreakTheEditor) {
    ImportAndSelect(WriteSound("bad", 0.5, sqtest::EditFixture::Sine));
    app.db.SetRtpc(Sel().id, R"([{"param":1,"target":2,"points":[[0,"a"],[1,2]]},"junk"])");
    // Selecting the asset again reloads the bindings from the stored text.
    app.SelectAsset(app.library.selected);
    gui->Frames(3);
    ASSERT_EQ(app.edit.rtpcUi.size(), 1u);
    EXPECT_STREQ(app.edit.rtpcUi[0].param, "Param");
    // [0,"a"] is dropped, and so is the "junk" element.
    EXPECT_EQ(app.edit.rtpcUi[0].points, (Points{{1, 2}}));
    EXPECT_TRUE(ClickChain({1000}, "+pt"));
    // The first store rewrites the text in canonical form, with the fallbacks written out.
    EXPECT_EQ(app.db.GetRtpc(Sel().id), R"([{"param":"Param","points":[[1.0,2.0],[1.25,2.0]],"target":"volume"}])");
}

// ---- duck rules ----

class DuckPopupTest : public EditFixture {
protected:
    void SetUp() override {
        EditFixture::SetUp();
        // The popup as the status bar opens it: in the main window's scope.
        gui->SetBody([this] {
            ImGui::Begin("duck host");
            if (open_) ImGui::OpenPopup("##duck_popup");
            open_ = false;
            app.DrawDuckPopup();
            ImGui::End();
        });
        gui->Frames(2);
    }
    ImGuiWindow* Popup() { return GImGui->OpenPopupStack.Size ? GImGui->OpenPopupStack[0].Window : nullptr; }
    // Returns false when no popup is open or the item was not drawn. This is how the test shows
    // that a ninth "add" is absent.
    bool ClickPopup(std::initializer_list<int> scopes, const char* label) {
        ImGuiWindow* w = Popup();
        ImVec2 at;
        if (!w || !gui->Locate(w, sqtest::GuiDriver::Id(w, scopes, label), at)) return false;
        gui->Click(at);
        return true;
    }
    // The pointer is moved off every window, and the next frame opens the popup again.
    void Reopen() {
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        open_ = true;
        gui->Frames(2);
    }
    // "[]" is returned when the setting was never written.
    std::string Rules() { return app.db.GetSetting("duck_rules", "[]"); }
    bool open_ = true;
};

TEST_F(DuckPopupTest, AtMostEightRulesEachStoredCompactly) {
    const std::string rule = R"({"attackMs":100.0,"db":-6.0,"releaseMs":400.0,"source":"Voice","target":"BGM"})";
    // Each add appends the same default rule and rewrites the whole array compactly, with its keys
    // sorted.
    for (int n = 1; n <= 8; ++n) {
        ASSERT_TRUE(ClickPopup({}, T("BTN_ADD"))) << n;
        std::string expect = "[";
        for (int i = 0; i < n; ++i) expect += (i ? "," : "") + rule;
        EXPECT_EQ(Rules(), expect + "]");
    }
    EXPECT_FALSE(ClickPopup({}, T("BTN_ADD"))) << "the ninth rule cannot be added";
    EXPECT_EQ(sqed::ParseDuckRules(Rules()).size(), 8u);
    ASSERT_TRUE(ClickPopup({2003}, "x"));
    EXPECT_EQ(sqed::ParseDuckRules(Rules()).size(), 7u);
    // Rules live in a setting, so adding and removing them never touch the undo stack.
    EXPECT_TRUE(app.undoStack.empty()) << "duck rules are not undone";
}

TEST_F(DuckPopupTest, RulesOfWrongTypesAreShownWithFallbacksAndKept) {
    app.db.SetSetting("duck_rules", R"([{"source":5,"target":"BGM","db":"loud","attackMs":null},7])");
    Reopen();
    ImGuiWindow* w = Popup();
    ASSERT_NE(w, nullptr);
    ImVec2 at;
    ASSERT_TRUE(gui->Locate(w, sqtest::GuiDriver::Id(w, {2000}, "##dst"), at));
    gui->Click(at);
    // The popup does not say where the caret lands, so the X may come before or after the text.
    gui->Type("X");
    // Only the edited member changes; the others and the foreign element stay.
    nlohmann::json stored = sqed::ParseDuckRules(Rules());
    ASSERT_EQ(stored.size(), 2u);
    const std::string target = stored[0]["target"].get<std::string>();
    EXPECT_TRUE(target == "XBGM" || target == "BGMX") << target;
    stored[0].erase("target");
    // The non-object element 7 and the wrongly typed members are written back exactly as they
    // were.
    EXPECT_EQ(stored.dump(), R"([{"attackMs":null,"db":"loud","source":5},7])");

    // For each stored text that is not an array, the popup starts with no rules and leaves the
    // text as it is. The first add replaces it with a one-rule array.
    for (const char* text : {"not json", R"({"source":"a"})", "3"}) {
        app.db.SetSetting("duck_rules", text);
        Reopen();
        EXPECT_EQ(Rules(), text) << "shown as empty, not rewritten until a change";
        ASSERT_TRUE(ClickPopup({}, T("BTN_ADD"))) << text;
        EXPECT_EQ(sqed::ParseDuckRules(Rules()).size(), 1u) << text;
    }
}
