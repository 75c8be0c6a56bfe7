// The waveform view through whole editor frames: selection buttons, wheel
// zoom, mouse and keys, the time grid, and the peaks as drawn.
#include "edit_fixture.h"

#include "editor/waveform_geometry.h"
#include "library/waveform_cache.h"

#include <algorithm>
#include <cmath>
#include <map>

using sqtest::EditFixture;

namespace {

// A screen rectangle; X maps a fraction u from 0 to 1 across the view to a pixel x.
struct ViewRect {
    float left = 0, top = 0, width = 0, height = 0;
    float X(float u) const { return left + u * width; }
};

class WaveformViewTest : public EditFixture {
protected:
    // The view's rectangle: its background fill, read back from the draw list.
    ViewRect FindView() {
        gui->Frames(1);
        ViewRect r;
        ImGuiWindow* w = gui->Window("/waveform_");
        EXPECT_NE(w, nullptr);
        if (!w) return r;
        const ImDrawList* dl = w->DrawList;
        // i + 3 < Size keeps q[3] inside the vertex buffer.
        for (int i = 0; i + 3 < dl->VtxBuffer.Size; ++i) {
            const ImDrawVert* q = &dl->VtxBuffer[i];
            if (q[0].col != 0xff1c1818) continue;
            r.left = std::min({q[0].pos.x, q[1].pos.x, q[2].pos.x, q[3].pos.x});
            r.top = std::min({q[0].pos.y, q[1].pos.y, q[2].pos.y, q[3].pos.y});
            r.width = std::max({q[0].pos.x, q[1].pos.x, q[2].pos.x, q[3].pos.x}) - r.left;
            r.height = std::max({q[0].pos.y, q[1].pos.y, q[2].pos.y, q[3].pos.y}) - r.top;
            break;
        }
        EXPECT_GT(r.width, 100.0f);
        return r;
    }
    // Clicks a button in the waveform child by its translated label. It returns false when the
    // item cannot be clicked, as with a disabled button.
    bool ClickWave(const char* key) { return gui->ClickItem("/waveform_", {}, T(key)); }
};

} // namespace

TEST_F(WaveformViewTest, SelectionBecomesTrimOrFadeOfTheWholeSelection) {
    // Worked numbers: selection 0.25 to 0.75 of 2 s gives 500 to 1500 ms. Trim keeps 500 to 1500.
    // Fade-in runs from 0 to the selection end, 1500 ms. Fade-out runs from the selection start to
    // the end, 2000 - 500 = 1500 ms.
    ImportAndSelect(WriteSound("two_seconds", 2.0, Sine));
    const struct {
        const char* button;
        const char* stored;
    } cases[] = {
        {"BTN_TRIM_SEL", R"([{"inMs":500.0,"outMs":1500.0,"type":"trim"}])"},
        {"BTN_FADEIN_SEL", R"([{"ms":1500.0,"type":"fadein"}])"},
        {"BTN_FADEOUT_SEL", R"([{"ms":1500.0,"type":"fadeout"}])"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty chain, reloaded by reselecting, so the snapshot's chain
        // is "".
        app.db.SetChain(Sel().id, "");
        app.SelectAsset(app.library.selected);
        gui->Frames(2);
        const size_t undoBefore = app.undoStack.size();
        app.waveView.selStart = 0.25f;
        app.waveView.selEnd = 0.75f;
        // Zoom 4 and scroll 0.2 do not change the stored milliseconds, so the selection is in
        // fractions of the whole sound. They also show that each button resets the view.
        app.waveView.zoom = 4.0f;
        app.waveView.scroll = 0.2f;
        ASSERT_TRUE(ClickWave(c.button)) << c.button;
        EXPECT_EQ(StoredChain(), c.stored) << c.button;
        EXPECT_EQ(app.undoStack.size(), undoBefore + 1) << c.button;
        EXPECT_EQ(app.undoStack.back().front().chain, "") << "the snapshot holds the chain before";
        EXPECT_FLOAT_EQ(app.waveView.zoom, 1.0f);
        EXPECT_FLOAT_EQ(app.waveView.scroll, 0.0f);
        // -1 is the "no selection" value for both edges.
        EXPECT_FLOAT_EQ(app.waveView.selStart, -1.0f);
        EXPECT_FLOAT_EQ(app.waveView.selEnd, -1.0f);
        EXPECT_TRUE(app.SelectedProcessed());
    }
    // The trim's result is what is shown: one second.
    app.db.SetChain(Sel().id, R"([{"inMs":500.0,"outMs":1500.0,"type":"trim"}])");
    app.SelectAsset(app.library.selected);
    EXPECT_NEAR(app.ShownLengthSec(), 1.0, 1e-9);
    // One second at 48 kHz gives 48000 frames in the rendered result.
    EXPECT_EQ(app.edit.rendered.FrameCount(), 48000u);
}

TEST_F(WaveformViewTest, SelectionButtonsNeedASelection) {
    ImportAndSelect(WriteSound("short", 1.0, Sine));
    app.waveView.selStart = 0.5f;
    // 0.0002 of 1 s is 0.2 ms.
    app.waveView.selEnd = 0.5002f;  // narrower than the smallest selection
    EXPECT_FALSE(ClickWave("BTN_TRIM_SEL")) << "disabled buttons take no pointer";
    EXPECT_EQ(StoredChain(), "");
    EXPECT_TRUE(app.undoStack.empty());
}

TEST_F(WaveformViewTest, WheelZoomKeepsThePointUnderThePointerAndStopsAtTheLimits) {
    ImportAndSelect(WriteSound("zoom", 2.0, Sine));
    const ViewRect v = FindView();
    ASSERT_GT(v.width, 100.0f);
    for (const float u : {0.3f, 0.85f}) {
        app.waveView.zoom = 1.0f;
        app.waveView.scroll = 0.0f;
        // The pointer sits halfway down the view at fraction u.
        const ImVec2 p(v.X(u), v.top + v.height / 2);
        // The first notch tells where the pointer is, to the view, exactly:
        // scroll = u (1 - 1/zoom) when zooming from 1 about u.
        gui->Wheel(p, 1.0f);
        EXPECT_FLOAT_EQ(app.waveView.zoom, 1.3f);
        // Inverts scroll = u(1 - 1/zoom) to find the fraction under the pointer. The tolerance is
        // one pixel in fraction units.
        const float under = app.waveView.scroll / (1.0f - 1.0f / app.waveView.zoom);
        EXPECT_NEAR(under, u, 1.0f / v.width);
        for (int i = 0; i < 30; ++i) {
            gui->Wheel(p, 1.0f);
            // The point under the pointer is scroll + under/zoom; it must stay equal to under at
            // every notch, including those after the zoom reaches its clamp.
            EXPECT_NEAR(app.waveView.scroll + under / app.waveView.zoom, under, 2e-5f) << "u " << u << " notch " << i;
        }
        // The 31 notches end clamped at 512; more wheel input does not go past it.
        EXPECT_FLOAT_EQ(app.waveView.zoom, 512.0f);
        gui->Wheel(p, 3.0f);
        EXPECT_FLOAT_EQ(app.waveView.zoom, 512.0f);
        // Forty notches back reach exactly zoom 1, and the scroll is clamped to 0 because the
        // whole sound is visible.
        for (int i = 0; i < 40; ++i) gui->Wheel(p, -1.0f);
        EXPECT_FLOAT_EQ(app.waveView.zoom, 1.0f);
        EXPECT_FLOAT_EQ(app.waveView.scroll, 0.0f);
    }
}

TEST(WaveformGeometry, GridStepFollowsTheVisibleSpan) {
    // Arguments: the visible span in ms (length / zoom) and the width in pixels. For example, 10 s
    // over 700 px steps 1000 ms; doubling the width of a 600 s view halves 60000 to 30000. A zero
    // span gives the largest step, 60000.
    const struct {
        double lengthMs;
        float zoom, width;
        double step;
    } cases[] = {
        {10000, 1, 700, 1000},  {10000, 20, 700, 50},   {10000, 512, 700, 2},
        {1000, 512, 700, 1},    {600000, 1, 700, 60000}, {600000, 1, 1400, 30000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sqed::GridStepMs(c.lengthMs / c.zoom, c.width), c.step) << c.lengthMs << " x" << c.zoom;
    EXPECT_EQ(sqed::GridStepMs(0.0, 700), 60000.0);
}

TEST(WaveformGeometry, PeakLevelIsTheCoarsestWithAPointPerColumn) {
    sqed::WaveformCache cache;
    // Three peak levels, with 1024, 8192 and 65536 points.
    for (size_t n : {1024u, 8192u, 65536u}) cache.levels.push_back({std::vector<float>(n), std::vector<float>(n)});
    const struct {
        float zoom, width;
        int level;
    } cases[] = {{1, 700, 0}, {1, 1100, 1}, {8, 700, 1}, {12, 700, 2}, {512, 700, 2}};
    for (const auto& c : cases) EXPECT_EQ(sqed::PeakLevelFor(cache, c.zoom, c.width), c.level) << c.zoom;
    EXPECT_EQ(sqed::PeakLevelFor(sqed::WaveformCache{}, 1, 700), -1);
}

TEST_F(WaveformViewTest, GridLabelsReadSecondsOrMilliseconds) {
    ImportAndSelect(WriteSound("ten", 10.0, Sine));
    const ViewRect v = FindView();
    // The label colour is the grid's own; each label is drawn at x + 3 of its line.
    auto gridLines = [&] {
        std::vector<float> xs;
        const ImDrawList* dl = gui->Window("/waveform_")->DrawList;
        for (int i = 0; i + 3 < dl->VtxBuffer.Size; ++i) {
            const ImDrawVert* q = &dl->VtxBuffer[i];
            if (q[0].col == 0x12ffffff && q[1].col == 0x12ffffff && q[2].col == 0x12ffffff && q[3].col == 0x12ffffff) {
                xs.push_back(0.5f * (q[0].pos.x + q[1].pos.x));
                i += 3;
            }
        }
        return xs;
    };
    gui->Frames(1);
    std::vector<float> xs = gridLines();
    const double step = sqed::GridStepMs(10000.0, v.width);
    ASSERT_GE(xs.size(), 2u);
    // Adjacent lines are step/10000 of the width apart, to within 0.6 px.
    EXPECT_NEAR(xs[1] - xs[0], step / 10000.0 * v.width, 0.6);
    // A line of the draw list sits up to a pixel right of its x (pixel centring).
    EXPECT_GE(xs[0], v.left);
    EXPECT_LE(xs[0], v.left + 1.01f) << "the first line is at 0 s";
    // Whole-second steps are labelled in seconds; a 50 ms step labels 2050 ms as milliseconds.
    EXPECT_EQ(sqed::GridLabel(0.0, 1000.0), "0s");
    EXPECT_EQ(sqed::GridLabel(3000.0, 1000.0), "3s");
    EXPECT_EQ(sqed::GridLabel(2050.0, 50.0), "2050ms");

    app.waveView.zoom = 20.0f;
    app.waveView.scroll = 0.5f;
    gui->Frames(1);
    xs = gridLines();
    // Zoom 20 shows 10000 / 20 = 500 ms, so the step is taken for that span.
    const double zoomed = sqed::GridStepMs(500.0, v.width);
    ASSERT_GE(xs.size(), 2u);
    EXPECT_NEAR(xs[1] - xs[0], zoomed / 500.0 * v.width, 0.6);
}

TEST_F(WaveformViewTest, PeaksDrawnAtFullZoomFollowTheFile) {
    // Every few frames a different level and sign, so that a column drawn
    // from the wrong bins shows.
    const uint64_t frames = 3 * 48000;
    // Odd frames are positive and even frames are -0.5 times the level, so both the top and the
    // bottom of each column depend on the exact frames.
    auto pattern = [](uint64_t i) {
        const float level = static_cast<float>((i * 37) % 101) / 101.0f;
        return i % 2 ? level : -0.5f * level;
    };
    ImportAndSelect(WriteSound("pattern", 3.0, pattern));
    const ViewRect v = FindView();
    // 0.998 exceeds the largest scroll, so the last case also tests that it is clamped.
    for (const float scroll : {0.0f, 0.4f, 0.998f}) {
        app.waveView.zoom = 512.0f;
        app.waveView.scroll = scroll;
        gui->Frames(1);
        const float s = app.waveView.scroll;  // clamped to 1 - 1/512
        const ImDrawList* dl = gui->Window("/waveform_")->DrawList;
        std::map<int, std::pair<float, float>> drawn;  // column -> (top, bottom)
        for (int i = 0; i + 3 < dl->VtxBuffer.Size; ++i) {
            const ImDrawVert* q = &dl->VtxBuffer[i];
            // Peak lines are found by their colour, one quad each, and the other three vertices
            // are skipped.
            if (q[0].col != 0xffffc878) continue;
            const float x = std::min({q[0].pos.x, q[1].pos.x, q[2].pos.x, q[3].pos.x});
            const float y0 = std::min({q[0].pos.y, q[1].pos.y, q[2].pos.y, q[3].pos.y});
            const float y1 = std::max({q[0].pos.y, q[1].pos.y, q[2].pos.y, q[3].pos.y});
            // Lines are drawn half a pixel down and right of their coordinates.
            drawn[static_cast<int>(std::floor(x - v.left + 0.25f))] = {y0 - 0.5f, y1 - 0.5f};
            i += 3;
        }
        // The map is keyed by column, so a duplicate column would overwrite an entry and fail this
        // count.
        ASSERT_EQ(drawn.size(), static_cast<size_t>(v.width)) << "one line per column";
        const float mid = v.top + v.height * 0.5f;
        const float amp = v.height * 0.48f;
        const uint64_t bins = 65536;
        int wrong = 0;
        for (const auto& [x, ys] : drawn) {
            // The bins under the column, then their frames, from the samples alone.
            auto bin = [&](int col) {
                // Converts a column to a bin of the finest level: the scroll plus the column's
                // share of the 1/512 visible span, times 65536 bins.
                return std::clamp<int64_t>(static_cast<int64_t>(std::floor((s + col / v.width / 512.0) * bins)), 0, bins - 1);
            };
            const int64_t b0 = bin(x);
            const int64_t b1 = std::max(b0, bin(x + 1));
            // Bins b0 to b1 cover frames ceil(b0 x frames / bins) to ceil((b1+1) x frames / bins)
            // - 1. For example, bin 0 of 144000 frames covers frames 0 to 2.
            const uint64_t f0 = (static_cast<uint64_t>(b0) * frames + bins - 1) / bins;
            const uint64_t f1 = (static_cast<uint64_t>(b1 + 1) * frames + bins - 1) / bins - 1;
            // lo and hi start at 0, so the expected line always reaches the centre.
            float lo = 0.0f, hi = 0.0f;
            for (uint64_t f = f0; f <= f1; ++f) {
                lo = std::min(lo, pattern(f));
                hi = std::max(hi, pattern(f));
            }
            // Expected top: mid - hi x amp. Expected bottom: mid - lo x amp plus one pixel. The
            // tolerance is 0.02 px.
            wrong += std::fabs(ys.first - (mid - hi * amp)) > 0.02f || std::fabs(ys.second - (mid - lo * amp + 1.0f)) > 0.02f;
        }
        EXPECT_EQ(wrong, 0) << "columns off the file at scroll " << s;
    }
}

TEST_F(WaveformViewTest, ShiftDragSelectsClickPlacesThePlayheadKeysStepIt) {
    ImportAndSelect(WriteSound("keys", 2.0, Sine));
    const ViewRect v = FindView();
    const float y = v.top + v.height / 2;
    // Dragging with Shift held selects from 0.25 to 0.75 of the view.
    gui->Drag(ImVec2(v.X(0.25f), y), ImVec2(v.X(0.75f), y), 5, /*shift=*/true);
    EXPECT_NEAR(app.waveView.selStart, 0.25f, 1.0f / v.width);
    EXPECT_NEAR(app.waveView.selEnd, 0.75f, 1.0f / v.width);
    gui->Frames(1);
    EXPECT_FALSE(app.waveView.selecting) << "cleared once Shift is up";

    // A plain click moves the playhead to 0.5 and makes the selected sound the preview.
    gui->Click(ImVec2(v.X(0.5f), y));
    EXPECT_NEAR(app.preview.playPos, 0.5f, 1.0f / v.width);
    EXPECT_EQ(app.preview.assetId, Sel().id);
    EXPECT_NEAR(app.waveView.selStart, 0.25f, 1.0f / v.width) << "a click keeps the selection";

    // Steps of 10 ms, or 1 ms with Shift, of a 2-second sound.
    const struct {
        int key;
        bool shift;
        float delta;
    } steps[] = {{ImGuiKey_RightArrow, false, 0.005f},
                 {ImGuiKey_LeftArrow, true, -0.0005f},
                 {ImGuiKey_RightArrow, true, 0.0005f},
                 {ImGuiKey_LeftArrow, false, -0.005f}};
    for (const auto& s : steps) {
        const float before = app.preview.playPos;
        gui->Key(s.key, s.shift);
        EXPECT_NEAR(app.preview.playPos - before, s.delta, 1e-6f) << "key " << s.key << " shift " << s.shift;
    }
    // Escape clears the selection to -1 at both edges.
    gui->Key(ImGuiKey_Escape);
    EXPECT_FLOAT_EQ(app.waveView.selStart, -1.0f);
    EXPECT_FLOAT_EQ(app.waveView.selEnd, -1.0f);
}

TEST_F(WaveformViewTest, MarksMoveTheSelectionEdgesAroundThePlayhead) {
    ImportAndSelect(WriteSound("marks", 2.0, Sine));
    const struct {
        const char* button;
        float start, end, playhead;
        float expectStart, expectEnd;
    } cases[] = {
        {"BTN_MARK_IN", 0.2f, 0.4f, 0.6f, 0.6f, 1.0f},   // past the old end: to the sound's end
        {"BTN_MARK_IN", 0.2f, 0.8f, 0.5f, 0.5f, 0.8f},
        {"BTN_MARK_IN", -1.0f, -1.0f, 0.3f, 0.3f, 1.0f},
        {"BTN_MARK_OUT", 0.5f, 0.8f, 0.3f, 0.0f, 0.3f},  // before the old start: from the beginning
        {"BTN_MARK_OUT", 0.2f, 0.8f, 0.5f, 0.2f, 0.5f},
    };
    for (const auto& c : cases) {
        app.waveView.selStart = c.start;
        app.waveView.selEnd = c.end;
        app.preview.Start(Sel().id, false);
        app.preview.playPos = c.playhead;
        ASSERT_TRUE(ClickWave(c.button)) << c.button;
        EXPECT_FLOAT_EQ(app.waveView.selStart, c.expectStart) << c.button << " at " << c.playhead;
        EXPECT_FLOAT_EQ(app.waveView.selEnd, c.expectEnd) << c.button << " at " << c.playhead;
    }
    // Without a playhead of this sound the marks are disabled.
    app.preview.Start(Sel().id + 1000, false);
    app.preview.playPos = 0.5f;
    EXPECT_FALSE(ClickWave("BTN_MARK_IN"));
}

TEST_F(WaveformViewTest, ClickingWhileAnotherSoundPlaysMovesNothing) {
    ImportAndSelect(WriteSound("other", 2.0, Sine));
    // Playback needs an opened audio device; without one the test is skipped rather than failed.
    if (!app.audioOk) GTEST_SKIP() << "no audio device, not even the dummy one";
    std::vector<float> silence(48000 * 10 * 2, 0.0f);
    // Ten seconds of stereo silence (480000 frames, 2 channels) keeps the player busy while the
    // click happens.
    ASSERT_TRUE(app.player.PlayBuffer(silence.data(), 48000 * 10, 2, 48000, true));
    app.preview.Start(Sel().id + 1000, false);
    app.preview.playPos = 0.1f;
    const ViewRect v = FindView();
    gui->Click(ImVec2(v.X(0.5f), v.top + v.height / 2));
    EXPECT_EQ(app.preview.assetId, Sel().id + 1000);
    EXPECT_FLOAT_EQ(app.preview.playPos, 0.1f);
    // Once stopped, the player is idle, so the same click now moves the preview.
    app.player.Stop();
    gui->Click(ImVec2(v.X(0.5f), v.top + v.height / 2));
    EXPECT_EQ(app.preview.assetId, Sel().id) << "idle: the click takes the playhead";
}

TEST_F(WaveformViewTest, NarrowViewWrapsItsButtonsAndLeavesOutTheHint) {
    ImportAndSelect(WriteSound("narrow", 1.0, Sine));
    ASSERT_TRUE(app.audioOk) << "the transport is drawn only with an audio device";
    // Draws the waveform alone in a 300 x 400 window, narrower than the whole editor.
    gui->SetBody([this] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 400));
        ImGui::Begin("narrow", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::BeginChild("waveform", ImVec2(0, 0));
        app.DrawWaveform();
        ImGui::EndChild();
        ImGui::End();
    });
    gui->Frames(2);
    ImGuiWindow* w = gui->Window("/waveform_");
    ASSERT_NE(w, nullptr);
    const float right = w->InnerClipRect.Max.x;
    for (const char* key : {"BTN_PLAY", "BTN_PLAY_ORIGINAL", "BTN_STOP", "BTN_MARK_IN", "BTN_MARK_OUT",
                            "BTN_SEL_FROM_START", "BTN_SEL_TO_END", "BTN_TRIM_SEL", "BTN_FADEIN_SEL",
                            "BTN_FADEOUT_SEL"}) {
        ImRect r;
        ASSERT_TRUE(sqtest::GuiDriver::ItemRect(w, sqtest::GuiDriver::Id(w, {}, T(key)), [this] { gui->Frames(1); }, r))
            << key;
        // The 0.5 allows for sub-pixel rounding at the clip edge.
        EXPECT_LE(r.Max.x, right + 0.5f) << key << " is cut off";
    }
    // The hint is placed from the view's right edge; too long for the view,
    // it is left out rather than shown with its start cut off.
    constexpr ImU32 kHintColour = 0x82a0a0a0;
    // The hint is found by any vertex in its colour.
    auto hintDrawn = [&] {
        gui->Frames(1);
        for (const ImDrawVert& v : w->DrawList->VtxBuffer)
            if (v.col == kHintColour) return true;
        return false;
    };
    EXPECT_FALSE(hintDrawn());
    // nullptr returns to drawing the whole editor.
    gui->SetBody(nullptr);
    gui->Frames(2);
    w = gui->Window("/waveform_");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(hintDrawn()) << "the whole editor's view has room for it";
}
