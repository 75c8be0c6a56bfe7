// The main window through the real window: splitters and the settings they
// write on release, the separate game-project window, the profiler panel's
// auto-open rule, and the status bar's file actions on the shown list.
#include "bank/game_bank.h"
#include "editor/editor_app.h"
#include "tests/editor/editor_harness.h"
#include "tests/editor/window_test.h"
#include "tests/editor/test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqtest::EditorHarness;
using sqtest::kLibrary;
using sqtest::kMainWindow;

namespace {

// The harness h and the temporary folder dir used throughout come from sqtest::WindowTest.
class FrameTest : public sqtest::WindowTest {
protected:
    // The settings are written into a.db before the editor opens it, so they are what it reads at
    // start. The inner scope ends that AssetDb before h.Init opens the same file. Three frames
    // then let the layout settle before a test reads rectangles.
    void Open(const std::vector<std::pair<std::string, std::string>>& settings = {}) {
        {
            sqed::AssetDb db;
            ASSERT_TRUE(db.Open((dir / "a.db").c_str()));
            for (const auto& [k, v] : settings) ASSERT_TRUE(db.SetSetting(k, v));
        }
        ASSERT_TRUE(h.Init((dir / "a.db").string()));
        h.Frame(3);
    }

    // The point over a splitter: scans a short line across it.
    ImVec2 FindSplitter(const std::string& window, const char* id, ImVec2 from, ImVec2 to) {
        // The two ends are ordered into a rectangle whatever the drag direction. The 2-pixel step
        // is finer than Locate's default of 4.
        const ImRect area(ImMin(from, to), ImMax(from, to));
        const auto at = h.Locate(window, id, area, 2.0f);
        EXPECT_TRUE(at.has_value()) << id;
        // When nothing is found the test is already failed. (-1,-1) lets the caller carry on with
        // an off-screen point instead of reading an empty optional.
        return at.value_or(ImVec2(-1, -1));
    }

    // True when every point of `inner` lies inside `outer` (half a pixel of slack).
    static bool Inside(const ImRect& inner, const ImRect& outer) {
        // A zero-sized rectangle never counts as inside, so a window squeezed to nothing fails the
        // check. With the half-pixel slack, inner Min.x 99.6 against outer Min.x 100 still passes.
        return inner.GetWidth() > 0.0f && inner.GetHeight() > 0.0f && inner.Min.x >= outer.Min.x - 0.5f &&
               inner.Min.y >= outer.Min.y - 0.5f && inner.Max.x <= outer.Max.x + 0.5f &&
               inner.Max.y <= outer.Max.y + 0.5f;
    }

    // The widget `label` found on one of the first `lines` rows of the main window.
    std::optional<ImVec2> FindInTopRows(const char* label, int lines) {
        const ImRect main = h.WindowRect(kMainWindow);
        const ImGuiStyle& style = ImGui::GetStyle();
        for (int k = 0; k < lines; ++k) {
            // Row k's centre lies below the window top by the padding, k spacing-inclusive rows
            // and half a frame. With padding 8, row-plus-spacing 23 and frame 19, row 1 sits 40.5
            // pixels down.
            const float y = main.Min.y + style.WindowPadding.y + k * ImGui::GetFrameHeightWithSpacing() +
                            ImGui::GetFrameHeight() * 0.5f;
            // Each row is scanned as a one-pixel-high line across the whole window, every 6
            // pixels.
            const auto at = h.Locate(kMainWindow, label, ImRect(ImVec2(main.Min.x, y), ImVec2(main.Max.x, y)), 6.0f);
            // The first row that holds the widget wins, so a label on several rows yields the
            // topmost.
            if (at) return at;
        }
        return std::nullopt;
    }

    // The datagram is all zeros except the magic, the version byte and the voice count at offset
    // 8, copied in the machine's byte order. Tests patch further fields, such as the master peak
    // at offset 16, afterwards.
    std::vector<uint8_t> Datagram(uint32_t voices) {
        std::vector<uint8_t> d(744, 0);
        std::memcpy(d.data(), "SQPF", 4);
        d[4] = 2;  // version, little-endian
        std::memcpy(d.data() + 8, &voices, 4);
        return d;
    }

};

} // namespace

TEST_F(FrameTest, SplittersStoreWholeNumbersWhenReleased) {
    // The GUI floors mouse positions, so the fraction comes from the start.
    Open({{"profiler_open", "1"}, {"edit_height", "110.7"}});
    sqed::EditorApp& app = h.App();
    // The splitters are searched in a 14-pixel band just before the panel each one resizes.
    const float lineAbove = 14.0f;

    // A drag that ends at 230.7 pixels stores 230, and only on release.
    ImRect chain = h.WindowRect(std::string(kLibrary) + "/chainpanel");
    ImVec2 at = FindSplitter(kLibrary, "##edit_hsplit", ImVec2(chain.Min.x + 60, chain.Min.y - lineAbove),
                             ImVec2(chain.Min.x + 60, chain.Min.y));
    h.MoveMouse(at);
    h.MouseDown();
    // The two moves add up to 120 pixels upward, which grows the edit row from the stored 110.7 to
    // 230.7.
    h.MoveMouse(ImVec2(at.x, at.y - 60));
    h.MoveMouse(ImVec2(at.x, at.y - 120));
    EXPECT_EQ(h.Setting("edit_height"), "110.7") << "nothing is written while dragging";
    h.MouseUp();
    // In memory the height keeps its fraction. Only the stored text is truncated, as SizeToSetting
    // does.
    EXPECT_NEAR(app.layout.editHeight, 230.7f, 0.01f);
    EXPECT_EQ(h.Setting("edit_height"), "230");

    // Dragged far down, the edit row stops at 110.
    chain = h.WindowRect(std::string(kLibrary) + "/chainpanel");
    at = FindSplitter(kLibrary, "##edit_hsplit", ImVec2(chain.Min.x + 60, chain.Min.y - lineAbove),
                      ImVec2(chain.Min.x + 60, chain.Min.y));
    // Dragging 900 pixels down pushes the height past its lower bound. It stops at 110, and the
    // release writes "110".
    h.Drag(at, ImVec2(at.x, at.y + 900), 3);
    EXPECT_FLOAT_EQ(app.layout.editHeight, 110.0f);
    EXPECT_EQ(h.Setting("edit_height"), "110");

    // The profiler panel's width: dragged far right it stops at 200.
    const ImRect prof = h.WindowRect(std::string(kLibrary) + "/profiler");
    // The profiler's splitter sits in the 14 pixels left of the panel, scanned 40 pixels below its
    // top.
    at = FindSplitter(kLibrary, "##prof_vsplit", ImVec2(prof.Min.x - lineAbove, prof.Min.y + 40),
                      ImVec2(prof.Min.x, prof.Min.y + 40));
    // A 500-pixel drag to the right drives the width to its limit of 200.
    h.Drag(at, ImVec2(at.x + 500, at.y));
    EXPECT_FLOAT_EQ(app.layout.profilerWidth, 200.0f);
    EXPECT_EQ(h.Setting("profiler_width"), "200");

    // The bottom game-project section (collapsed without a project, so
    // opened first): 50 pixels down makes it 250 high.
    app.layout.gpSectionOpen = true;
    // Two frames let the newly opened section be laid out before its rectangle is read.
    h.Frame(2);
    const ImRect gp = h.WindowRect(std::string(kMainWindow) + "/gp_section");
    const float header = ImGui::GetFrameHeight();
    // The splitter lies above the section's header line. The scan covers the 24 pixels above it.
    at = FindSplitter(kMainWindow, "##gp_hsplit", ImVec2(gp.Min.x + 60, gp.Min.y - header - 24),
                      ImVec2(gp.Min.x + 60, gp.Min.y - header));
    h.Drag(at, ImVec2(at.x, at.y + 50));
    EXPECT_FLOAT_EQ(app.layout.gpHeight, 250.0f);
    EXPECT_EQ(h.Setting("gp_height"), "250");
}

TEST_F(FrameTest, RightHandProjectPanelWidthIsStoredOnRelease) {
    // With gp_mode 1 the project section is drawn at the right as gp_right. Dragging its left
    // splitter 100 pixels left widens it from 560.4 to 660.4, which is stored as "660".
    Open({{"gp_mode", "1"}, {"gp_width", "560.4"}});
    const ImRect right = h.WindowRect(std::string(kMainWindow) + "/gp_right");
    ASSERT_GT(right.GetWidth(), 0.0f) << "the section is drawn at the right";
    const ImVec2 at = FindSplitter(kMainWindow, "##gp_vsplit", ImVec2(right.Min.x - 14, right.Min.y + 60),
                                   ImVec2(right.Min.x, right.Min.y + 60));
    h.Drag(at, ImVec2(at.x - 100, at.y));
    EXPECT_NEAR(h.App().layout.gpWidth, 660.4f, 0.01f);
    EXPECT_EQ(h.Setting("gp_width"), "660");
}

TEST_F(FrameTest, ClosingTheSeparateProjectWindowReturnsItToTheBottom) {
    // With gp_mode 2 the project gets its own 860 by 560 window, titled by the translated
    // GP_TITLE, and no bottom section is drawn.
    Open({{"gp_mode", "2"}});
    sqed::EditorApp& app = h.App();
    const std::string title = app.i18n.T("GP_TITLE");
    ImGuiWindow* w = h.FindWindow(title);
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 860.0f);
    EXPECT_FLOAT_EQ(w->Size.y, 560.0f);
    EXPECT_EQ(h.FindWindow(std::string(kMainWindow) + "/gp_section"), nullptr);

    const ImRect bar = w->TitleBarRect();
    // "#CLOSE" is the id ImGui gives a window's close button. The scan covers the rightmost 30
    // pixels of the title bar, from its vertical centre down.
    const auto close = h.Locate(title, "#CLOSE", ImRect(ImVec2(bar.Max.x - 30, bar.GetCenter().y), bar.Max), 3.0f);
    ASSERT_TRUE(close.has_value());
    h.Click(*close);
    // One click sets the mode back to Bottom and stores "0". The extra frame draws the bottom
    // section again.
    EXPECT_EQ(app.layout.gpMode, sqed::GpMode::Bottom);
    EXPECT_EQ(h.Setting("gp_mode"), "0");
    h.Frame();
    EXPECT_NE(h.FindWindow(std::string(kMainWindow) + "/gp_section"), nullptr);
}

TEST_F(FrameTest, ARunningEngineOpensTheProfilerOnceAndTheUserKeepsItClosed) {
    Open();
    sqed::EditorApp& app = h.App();
    ASSERT_FALSE(app.layout.profilerOpen);
    // Before any engine is heard, the profiler is only a strip narrower than 40 pixels.
    ASSERT_LT(h.WindowRect(std::string(kLibrary) + "/profiler").GetWidth(), 40.0f) << "a collapsed strip";

    const std::vector<uint8_t> d = Datagram(3);
    // Accepting one datagram makes the engine live. Two frames then open the panel at about 300
    // pixels, set seenLive and store "1".
    ASSERT_TRUE(app.profiler.Accept(d.data(), d.size()));
    h.Frame(2);
    EXPECT_TRUE(app.layout.profilerOpen);
    EXPECT_TRUE(app.profilerPanel.seenLive);
    EXPECT_EQ(h.Setting("profiler_open"), "1");
    EXPECT_NEAR(h.WindowRect(std::string(kLibrary) + "/profiler").GetWidth(), 300.0f, 1.0f);

    const ImRect prof = h.WindowRect(std::string(kLibrary) + "/profiler");
    // The collapse button labelled ">" is sought in the panel's top-left 30 by 30 corner.
    const auto collapse = h.Locate(std::string(kLibrary) + "/profiler", ">",
                                   ImRect(prof.Min, ImVec2(prof.Min.x + 30, prof.Min.y + 30)), 3.0f);
    ASSERT_TRUE(collapse.has_value());
    h.Click(*collapse);
    EXPECT_FALSE(app.layout.profilerOpen);
    EXPECT_EQ(h.Setting("profiler_open"), "0");

    // A datagram every frame keeps the engine live, yet the panel stays as the user left it.
    for (int i = 0; i < 5; ++i) {
        app.profiler.Accept(d.data(), d.size());
        h.Frame();
    }
    EXPECT_FALSE(app.layout.profilerOpen) << "the engine opens the panel only once per run";
}

// A running engine whose output holds NaN reports a NaN master peak: the
// panel shows it as a fault (red text and bar), not as silence.
TEST_F(FrameTest, ProfilerShowsANaNMasterPeakAsAFault) {
    Open({{"profiler_open", "1"}});
    sqed::EditorApp& app = h.App();
    // The expected red is packed the same way the GUI packs colours, so the comparison is exact.
    // Any other shade or alpha is not counted.
    const ImU32 red = ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.3f, 0.3f, 1.0f));
    auto redVertices = [&] {
        const ImGuiWindow* w = h.FindWindow(std::string(kLibrary) + "/profiler");
        int n = 0;
        // A value of -1 marks a profiler window that was never drawn. The NaN case then fails its
        // greater-than-zero check.
        if (w == nullptr) return -1;
        for (const ImDrawVert& v : w->DrawList->VtxBuffer) n += v.col == red;
        return n;
    };
    // The finite peak comes first. If no red is drawn for 0.5, red that appears for NaN must come
    // from the NaN.
    for (const float peak : {0.5f, std::nanf("")}) {
        std::vector<uint8_t> d = Datagram(1);
        // The peak's raw float bits overwrite offset 16 of the zeroed datagram.
        std::memcpy(d.data() + 16, &peak, 4);
        ASSERT_TRUE(app.profiler.Accept(d.data(), d.size()));
        h.Frame(2);
        if (std::isnan(peak))
            EXPECT_GT(redVertices(), 0);
        else
            EXPECT_EQ(redVertices(), 0);
    }
}

TEST_F(FrameTest, StatusBarFileActionsWorkOnTheShownListOnly) {
    // Five sounds are written; the later search for "door" leaves three of them shown.
    for (const char* name : {"door_a", "door_b", "door_c", "wind", "rain"})
        ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / (std::string(name) + ".wav"), 48000, 1, 0.1));
    Open();
    sqed::EditorApp& app = h.App();
    const ImRect main = h.WindowRect(kMainWindow);
    // The centre of the last frame-height row above the bottom padding is where the status bar
    // sits. Each button is sought in the rightmost 420 pixels of that row.
    const float y = main.Max.y - ImGui::GetStyle().WindowPadding.y - ImGui::GetFrameHeight() * 0.5f;
    auto button = [&](const char* key) {
        const auto at = h.Locate(kMainWindow, app.i18n.T(key), ImRect(ImVec2(main.Max.x - 420, y), ImVec2(main.Max.x, y)), 6.0f);
        EXPECT_TRUE(at.has_value()) << key;
        return at.value_or(ImVec2(-1, -1));
    };

    // Nothing shown: no events, no bank, no kit.
    h.Click(button("BTN_BUILD"));
    EXPECT_EQ(app.status, app.i18n.T("BUILD_NO_EVENTS"));
    EXPECT_FALSE(fs::exists(dir / "sq_bank_export.sqb"));
    h.Click(button("BTN_KIT"));
    EXPECT_FALSE(fs::exists(dir / "sq_integration_kit"));

    app.ImportPath((dir / "snd").string(), false);
    // snprintf truncates to the buffer and always terminates it. RunSearch then narrows the
    // results to the three "door" files.
    std::snprintf(app.library.searchBuf, sizeof app.library.searchBuf, "%s", "door");
    app.RunSearch();
    ASSERT_EQ(app.library.results.size(), 3u);
    // A dialog moved the current folder; the files still go to the start folder.
    fs::current_path(dir / "snd");
    h.Click(button("BTN_BUILD"));
    // The status keeps only the build report's first line, so it never holds a newline.
    EXPECT_EQ(app.status.find('\n'), std::string::npos) << "only the report's first line";
    EXPECT_FALSE(app.status.empty());
    sqed::GameBank bank;
    // The bank is read back and its event names are sorted. This checks exactly the three shown
    // entries in any order.
    ASSERT_TRUE(sqed::ReadGameBank((dir / "sq_bank_export.sqb").string(), bank)) << app.status;
    std::vector<std::string> events;
    for (const auto& e : bank.events) events.push_back(e.name);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"door_a", "door_b", "door_c"}));

    h.Click(button("BTN_EXPORT"));
    std::ifstream in(dir / "sq_bank_export.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Plain substring checks on the JSON show the shown entries are named and the hidden ones are
    // not.
    for (const char* name : {"door_a", "door_b", "door_c"}) EXPECT_NE(text.find(name), std::string::npos) << name;
    for (const char* name : {"wind", "rain"}) EXPECT_EQ(text.find(name), std::string::npos) << name;

    h.Click(button("BTN_KIT"));
    EXPECT_TRUE(fs::is_directory(dir / "sq_integration_kit")) << app.status;
    // The kit folder lands in dir, not in snd, the current folder at that moment.
    EXPECT_FALSE(fs::exists(dir / "snd" / "sq_integration_kit"));
}

TEST_F(FrameTest, AFailingBuildSaysWhyAndLeavesNoFile) {
    ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / "door.wav", 48000, 1, 0.1));
    Open();
    sqed::EditorApp& app = h.App();
    app.ImportPath((dir / "snd").string(), false);
    // Deleting the audio after import leaves an asset whose file can no longer be read, so the
    // build must fail.
    fs::remove(dir / "snd" / "door.wav");
    EXPECT_FALSE(app.BuildSqbTo((dir / "out.sqb").string(), app.library.results));
    // rfind with position 0 is a starts-with test. The status must begin "build failed: " and must
    // not end in a newline.
    EXPECT_EQ(app.status.rfind("build failed: ", 0), 0u) << app.status;
    EXPECT_NE(app.status.back(), '\n');
    EXPECT_FALSE(fs::exists(dir / "out.sqb"));
}

// The Build button's builder refuses to replace what is not a bank: the
// open database, the audio file of an asset, any other file. Each stays
// byte for byte, and the status line says why.
TEST_F(FrameTest, BuildRefusesToOverwriteTheDatabaseOrAnAssetsFile) {
    ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / "door.wav", 48000, 1, 0.1));
    Open();
    sqed::EditorApp& app = h.App();
    app.ImportPath((dir / "snd").string(), false);
    ASSERT_EQ(app.library.results.size(), 1u);
    { std::ofstream(dir / "notes.txt") << "keep me"; }
    struct Case {
        fs::path out;
        std::string why;
    };
    const Case cases[] = {
        {dir / "a.db", "refusing to write the bank over the asset database: "},
        {dir / "snd" / "door.wav", "refusing to write the bank over the audio file of asset 'door': "},
        {dir / "notes.txt", "refusing to replace "},
    };
    for (const Case& c : cases) {
        std::ifstream in(c.out, std::ios::binary);
        // Each target's bytes are read before the call and compared afterwards. An empty read for
        // a missing file would also compare equal.
        const std::string before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(app.BuildSqbTo(c.out.string(), app.library.results)) << c.out;
        // For notes.txt the expected status is "build failed: refusing to replace " + path + ": it
        // is not a bank". The other two cases end at the path.
        EXPECT_EQ(app.status, "build failed: " + c.why + c.out.string() + (c.why == "refusing to replace " ? ": it is not a bank" : ""));
        std::ifstream again(c.out, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), before)
            << c.out;
    }
    // The database is still whole and in use.
    app.RunSearch();
    EXPECT_EQ(app.library.results.size(), 1u);
}

TEST_F(FrameTest, ScreenshotOfTheMainWindow) {
    Open();
    h.Frame();
    ASSERT_TRUE(h.Screenshot((dir / "shot.png").string()));
    std::ifstream in(dir / "shot.png", std::ios::binary);
    char magic[8] = {};
    in.read(magic, 8);
    // A PNG file starts with byte 0x89 followed by "PNG", so bytes 1 to 3 are compared.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// A machine without a sound card still trims and fades: only the buttons
// that play are left out of the waveform's control row.
TEST_F(FrameTest, WithoutAnAudioDeviceTrimAndFadesStayUsable) {
    ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / "door.wav", 48000, 1, 1.0));
    const char* before = std::getenv("SDL_AUDIODRIVER");
    const std::string saved = before ? before : "";
    // A driver name that does not exist makes audio start-up fail inside Open, so audioOk is
    // false.
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    Open();
    // The old value is put back once Open has run. An empty saved value is treated as unset.
    if (saved.empty()) unsetenv("SDL_AUDIODRIVER");
    else setenv("SDL_AUDIODRIVER", saved.c_str(), 1);
    sqed::EditorApp& app = h.App();
    ASSERT_FALSE(app.audioOk);
    app.ImportPath((dir / "snd").string(), false);
    ASSERT_EQ(app.library.selected, 0);
    // A selection from 0.25 to 0.75 of the one-second sound becomes a trim from 250 to 750 ms.
    app.waveView.selStart = 0.25f;
    app.waveView.selEnd = 0.75f;
    h.Frame(2);

    const std::string wave = std::string(kLibrary) + "/waveform";
    const ImRect r = h.WindowRect(wave);
    // The control row is taken as the top two spacing-inclusive rows of the waveform child.
    const ImRect controls(r.Min, ImVec2(r.Max.x, r.Min.y + 2.0f * ImGui::GetFrameHeightWithSpacing()));
    for (const char* key : {"BTN_PLAY", "BTN_PLAY_ORIGINAL", "BTN_STOP"})
        EXPECT_FALSE(h.Locate(wave, app.i18n.T(key), controls, 6.0f).has_value()) << key;
    const auto trim = h.Locate(wave, app.i18n.T("BTN_TRIM_SEL"), controls, 6.0f);
    ASSERT_TRUE(trim.has_value());
    h.Click(*trim);
    EXPECT_EQ(app.db.GetChain(app.library.results[0].id), R"([{"inMs":250.0,"outMs":750.0,"type":"trim"}])");
}

// At every common window size the table, the splitter and the edit row fill
// the library area exactly: nothing is cut off at the bottom and no scrollbar
// appears, with the game-project section open or closed.
TEST_F(FrameTest, EditRowFitsTheWindowAtCommonSizes) {
    for (const char* name : {"door", "wind", "rain"})
        ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / (std::string(name) + ".wav"), 48000, 1, 0.5));
    Open({{"profiler_open", "1"}});
    sqed::EditorApp& app = h.App();
    app.ImportPath((dir / "snd").string(), false);
    ASSERT_EQ(app.library.selected, 0);
    const struct {
        int width, height;
    } sizes[] = {{800, 600}, {1280, 720}, {1800, 1000}, {1920, 1080}};
    for (const auto& size : sizes) {
        ASSERT_TRUE(h.Resize(size.width, size.height)) << size.width;
        for (const bool gpOpen : {false, true}) {
            app.layout.gpSectionOpen = gpOpen;
            h.Frame(3);
            const std::string at = std::to_string(size.width) + "x" + std::to_string(size.height) +
                                   (gpOpen ? " with" : " without") + " the game-project section";
            const ImRect main = h.WindowRect(kMainWindow);
            EXPECT_FLOAT_EQ(main.GetHeight(), static_cast<float>(size.height)) << at;
            const ImRect lib = h.WindowRect(kLibrary);
            EXPECT_TRUE(Inside(lib, main)) << at;
            const ImGuiWindow* libWindow = h.FindWindow(kLibrary);
            ASSERT_NE(libWindow, nullptr);
            // A library window with no vertical scrollbar and no scroll range means its parts fill
            // it exactly.
            EXPECT_FALSE(libWindow->ScrollbarY) << at;
            EXPECT_EQ(libWindow->ScrollMax.y, 0.0f) << at;
            for (const char* child : {"chainpanel", "waveform", "profiler"}) {
                const std::string path = std::string(kLibrary) + "/" + child;
                const ImRect r = h.WindowRect(path);
                // The long message prints the child's and the library's rectangles and scroll
                // state, so a failure shows how far off it is.
                EXPECT_TRUE(Inside(r, lib)) << at << ": " << child << " " << r.Min.x << "," << r.Min.y << " "
                                            << r.Max.x << "," << r.Max.y << " in " << lib.Min.x << ","
                                            << lib.Min.y << " " << lib.Max.x << "," << lib.Max.y << " work " << libWindow->WorkRect.Max.x << " cr " << libWindow->ContentRegionRect.Max.x << " sb " << libWindow->ScrollbarX << libWindow->ScrollbarY << " dc " << libWindow->DC.CursorMaxPos.x;
            }
            // The chain list scrolls in its panel; the waveform and its buttons fit theirs.
            EXPECT_EQ(h.FindWindow(std::string(kLibrary) + "/waveform")->ScrollMax.y, 0.0f) << at;
            const ImGuiTable* table = h.FindTable(kLibrary, "assets");
            ASSERT_NE(table, nullptr) << at;
            EXPECT_TRUE(Inside(table->OuterRect, lib)) << at;
            // The asset table must keep at least 60 pixels of height at every size.
            EXPECT_GE(table->OuterRect.GetHeight(), 60.0f) << at;
            EXPECT_TRUE(Inside(h.WindowRect(std::string(kMainWindow) + "/##statusline"), main)) << at;
            if (gpOpen) {
                EXPECT_TRUE(Inside(h.WindowRect(std::string(kMainWindow) + "/gp_section"), main)) << at;
            }
        }
    }
}

// Without a game project the bottom section starts collapsed (an empty
// section only takes room); with one stored it starts open.
TEST_F(FrameTest, GameProjectSectionStartsCollapsedWithoutAProject) {
    const std::string section = std::string(kMainWindow) + "/gp_section";
    Open();
    EXPECT_FALSE(h.App().layout.gpSectionOpen);
    EXPECT_EQ(h.FindWindow(section), nullptr);

    // Storing a game project and restarting makes the new editor object read it at start. Three
    // frames then draw the section open and active.
    ASSERT_TRUE(h.App().db.SetSetting("game_project", (dir / "game").string()));
    h.Restart();
    h.Frame(3);
    EXPECT_TRUE(h.App().layout.gpSectionOpen);
    ASSERT_NE(h.FindWindow(section), nullptr);
    EXPECT_TRUE(h.FindWindow(section)->Active);
}

// A splitter bar is drawn while the pointer is over it, so it can be found.
TEST_F(FrameTest, SplitterIsHighlightedWhileHovered) {
    Open();
    // The highlight colour comes from the current style, so it matches whatever the splitter draws
    // when hovered.
    const ImU32 hovered = ImGui::GetColorU32(ImGuiCol_SeparatorHovered);
    auto highlighted = [&] {
        int n = 0;
        for (const ImDrawVert& v : h.FindWindow(kLibrary)->DrawList->VtxBuffer) n += v.col == hovered;
        return n > 0;
    };
    const ImRect chain = h.WindowRect(std::string(kLibrary) + "/chainpanel");
    const ImVec2 at = FindSplitter(kLibrary, "##edit_hsplit", ImVec2(chain.Min.x + 60, chain.Min.y - 14),
                                   ImVec2(chain.Min.x + 60, chain.Min.y));
    h.MoveMouse(at);
    h.Frame();
    EXPECT_TRUE(highlighted());
    // Moving to the chain panel's centre must clear the highlight. This shows the colour comes
    // from hovering and not from something else in the window.
    h.MoveMouse(ImVec2(chain.GetCenter()));
    h.Frame();
    EXPECT_FALSE(highlighted());
}

// In a small window the import and search rows wrap or shrink: every one of
// their controls stays on screen.
TEST_F(FrameTest, ImportAndSearchRowsStayOnScreenInASmallWindow) {
    for (const char* name : {"door", "wind"})
        ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / (std::string(name) + ".wav"), 48000, 1, 0.2));
    Open();
    sqed::EditorApp& app = h.App();
    app.ImportPath((dir / "snd").string(), false);
    app.library.multiSelection = {0, 1};  // the group button joins the search row
    app.undoStack.emplace_back();  // Undo and Redo enabled, so the pointer finds them
    app.redoStack.emplace_back();
    // 800 by 600 is the smallest of the sizes the layout test checks.
    ASSERT_TRUE(h.Resize(800, 600));
    // In ImGui a "##" suffix hides the label, and "###" makes the id ignore the visible text. Both
    // kinds are listed as drawn.
    const std::string labels[] = {"##import", "##category", app.i18n.T("BTN_IMPORT_LIB"), app.i18n.T("BTN_UNDO"),
                                  app.i18n.T("BTN_REDO"), app.i18n.T("BTN_DEDUPE"), "###watch", "##search",
                                  "##filter", "###group_var", "##lang"};
    // Each control must be found on one of the first four rows of the main window.
    for (const std::string& label : labels)
        EXPECT_TRUE(FindInTopRows(label.c_str(), 4).has_value()) << label;
}

// Successes are drawn plainly and failures in the warning colour; text put
// into the status directly keeps the warning colour.
TEST_F(FrameTest, StatusLineTellsFailuresFromSuccesses) {
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / ("s" + std::to_string(i) + ".wav"), 48000, 1, 0.05));
    Open();
    sqed::EditorApp& app = h.App();
    app.ImportPath((dir / "snd").string(), false);
    ASSERT_EQ(app.library.results.size(), 9u);
    // The warning colour is packed like the GUI's own colours. warned() runs a frame and looks for
    // it in the status line's vertices.
    const ImU32 warning = ImGui::ColorConvertFloat4ToU32(ImVec4(1.0f, 0.5f, 0.4f, 1.0f));
    auto warned = [&] {
        h.Frame();
        int n = 0;
        for (const ImDrawVert& v : h.FindWindow(std::string(kMainWindow) + "/##statusline")->DrawList->VtxBuffer)
            n += v.col == warning;
        return n > 0;
    };
    const struct {
        const char* what;
        std::function<void()> act;
        bool failure;
    } cases[] = {
        {"grouping more than eight sounds",
         [&] {
             // Nine rows exceed the group limit of eight, so grouping is refused and counted as a
             // failure.
             for (int r = 0; r < 9; ++r) app.library.multiSelection.insert(r);
             EXPECT_FALSE(app.GroupSelectionAsVariations());
             app.library.multiSelection.clear();
         },
         true},
        {"Remove Duplicates", [&] {
             // A click on Remove Duplicates in the top two rows leaves a success message.
             const auto at = FindInTopRows(app.i18n.T("BTN_DEDUPE"), 2);
             ASSERT_TRUE(at.has_value());
             h.Click(*at);
         },
         false},
        {"a reported failure", [&] { app.ReportFailure("cannot decode: x.wav"); }, true},
        {"a reported success", [&] { app.ReportSuccess("Grouped"); }, false},
        {"text set directly", [&] { app.status = "something else"; }, true},
    };
    // The cases run in order, each replacing the status. The status reported as a failure and the
    // colour drawn must agree every time.
    for (const auto& c : cases) {
        c.act();
        ASSERT_FALSE(app.status.empty()) << c.what;
        EXPECT_EQ(app.StatusIsFailure(), c.failure) << c.what << ": " << app.status;
        EXPECT_EQ(warned(), c.failure) << c.what << ": " << app.status;
    }
    // The directly set text is the last case, so it is still the status at the end.
    EXPECT_EQ(app.status, "something else");
}

// English texts with a count read in the singular for one.
TEST_F(FrameTest, CountsOfOneReadInTheSingular) {
    ASSERT_TRUE(sqtest::WriteSine(dir / "snd" / "door.wav", 48000, 1, 0.05));
    Open();
    sqed::EditorApp& app = h.App();
    app.ImportPath((dir / "snd").string(), false);
    const struct {
        const char* key;
        long long n;
        const char* start;
    } cases[] = {
        {"FMT_ASSETS", 1, "1 asset ("},
        {"FMT_ASSETS", 2, "2 assets ("},
        {"GP_MISSING_FMT", 1, "1 event missing"},
        {"GP_UNBUILT_FMT", 1, "1 change not"},
        {"SK_CAND_FMT", 1, "120 BPM, 1 bar ("},
        {"DEDUPE_DONE_FMT", 1, "Removed 1 duplicate library row"},
        {"CTX_REMOVED_FMT", 1, "Removed 1 asset"},
    };
    char text[256];
    for (const auto& c : cases) {
        // N picks the singular or plural format for the count c.n.
        const char* format = app.i18n.N(c.key, c.n);
        // The arguments follow each format's conversions. SK_CAND_FMT takes an unsigned, an int
        // and a double. FMT_ASSETS and CTX_REMOVED_FMT take an unsigned long long and a double.
        // The rest take one int.
        if (std::string(c.key) == "SK_CAND_FMT")
            std::snprintf(text, sizeof text, format, 120u, static_cast<int>(c.n), 2.0);
        else if (std::string(c.key) == "FMT_ASSETS" || std::string(c.key) == "CTX_REMOVED_FMT")
            std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(c.n), 0.5);
        else
            std::snprintf(text, sizeof text, format, static_cast<int>(c.n));
        // Only the start of the text is compared, so the rest of each format may vary.
        EXPECT_EQ(std::string(text).rfind(c.start, 0), 0u) << c.key << ": " << text;
    }
}

// An idle window asks for no frame until something happens; input, held
// buttons, playback, a live engine and the watched folder's poll ask for them.
TEST_F(FrameTest, IdleWindowWaitsForEvents) {
    Open();
    sqed::EditorApp& app = h.App();
    // idleAfter moves the GUI clock on, runs one frame and returns how long the window may wait. A
    // result of 0 asks for a frame at once.
    auto idleAfter = [&](double seconds) {
        h.Advance(seconds);
        h.Frame();
        return app.WantsFrameWithin();
    };
    EXPECT_GT(idleAfter(1.0), 0.2) << "nothing happens: wait";

    h.MoveMouse(ImVec2(300, 300));
    EXPECT_EQ(app.WantsFrameWithin(), 0.0) << "the pointer moved";
    // Even 0.3 seconds after the move the window still asks for frames, while the input settles.
    EXPECT_EQ(idleAfter(0.3), 0.0) << "a few frames settle what the input started";
    EXPECT_GT(idleAfter(1.0), 0.2);

    h.MouseDown();
    EXPECT_EQ(idleAfter(2.0), 0.0) << "a held button";
    h.MouseUp();
    EXPECT_GT(idleAfter(1.0), 0.2);

    h.Type("a");
    EXPECT_EQ(app.WantsFrameWithin(), 0.0) << "typing";
    EXPECT_GT(idleAfter(1.0), 0.2);

    app.watchFolder = dir.path().string();
    // A poll due in 0.2 seconds caps the wait at 0.2, with 1e-9 of slack for rounding. Clearing
    // the folder keeps it from affecting the later checks.
    app.nextWatchPoll = ImGui::GetTime() + 0.2;
    EXPECT_LE(app.WantsFrameWithin(), 0.2 + 1e-9) << "the watched folder is polled on time";
    app.watchFolder.clear();

    const std::vector<uint8_t> d = Datagram(2);
    ASSERT_TRUE(app.profiler.Accept(d.data(), d.size()));
    // A live engine asks for a frame within at most 0.05 seconds, but not at once.
    const double live = idleAfter(1.0);
    EXPECT_GT(live, 0.0);
    EXPECT_LE(live, 0.05) << "a live engine's figures are refreshed";

    // The playback check runs only when an audio device opened. The player is stopped afterwards.
    if (app.audioOk) {
        std::vector<float> silence(48000 * 4, 0.0f);
        ASSERT_TRUE(app.player.PlayBuffer(silence.data(), 48000 * 2, 2, 48000, true));
        EXPECT_EQ(idleAfter(1.0), 0.0) << "playback moves the playhead";
        app.player.Stop();
    }
}
