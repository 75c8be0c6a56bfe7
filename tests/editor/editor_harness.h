// EditorHarness: the real editor in a test. It opens a GLFW window with an
// OpenGL 3.2 core context (on the DISPLAY it finds, or on an Xvfb it starts
// itself when there is none), creates the GUI context with the GLFW and
// OpenGL 3 back ends, owns one sqed::EditorApp and runs each frame through
// the entry's own frame function (sqed::RunEditorFrame, app/frame_loop.h).
//
// Input is injected through ImGui's IO between the back ends' new-frame calls
// and ImGui::NewFrame, so it overrides whatever the (absent) user does:
// mouse position, buttons and wheel, keys with modifiers, typed characters,
// and dropped paths through the entry's drop forwarding. Time is the
// harness's own: every frame advances the GUI clock by 1/60 s unless told
// otherwise (Advance), so time-based behaviour is deterministic.
//
//   EditorHarness h;                      // window, context, back ends
//   ASSERT_TRUE(h.Init(dbPath)) << h.Error();
//   h.Frame(3);                           // the table reports its sort
//   h.Click(h.TableHeaderCenter(kLibrary, "assets", 0));
//   EXPECT_EQ(h.App().sortColumn, 0);
//   h.Screenshot("/tmp/s.png");           // the last frame as a PNG
//
// Windows are named by paths of their ImGui names, children after a '/':
// "Sonorquill Editor/library_half/chainpanel".
#pragma once

#include "editor/editor_app.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

struct GLFWwindow;

namespace sqtest {

// Modifier bits for clicks and key presses.
enum Mods : int {
    kNoMods = 0,
    kCtrl = 1 << 0,
    kShift = 1 << 1,
    kAlt = 1 << 2,
    kSuper = 1 << 3,
};

// Paths of the main window and the library child, which most tests need.
extern const char* const kMainWindow;  // "Sonorquill Editor"
extern const char* const kLibrary;     // "Sonorquill Editor/library_half"

// The editor's language folder in the source tree.
std::string SourceLangDir();

class EditorHarness {
public:
    struct Options {
        int width = 1280;
        int height = 720;
        // Load the entry's fonts (every script; slow to build) instead of the
        // GUI's small default font.
        bool realFonts = false;
        // Where the GUI keeps its layout file; null keeps none.
        const char* iniFile = nullptr;
    };

    EditorHarness();
    explicit EditorHarness(const Options& options);
    ~EditorHarness();
    EditorHarness(const EditorHarness&) = delete;
    EditorHarness& operator=(const EditorHarness&) = delete;

    // False when the window or the context could not be made; Error() says why.
    bool Ready() const { return window_ != nullptr; }
    const std::string& Error() const { return error_; }

    sqed::EditorApp& App() { return *app_; }
    // EditorApp::Init on `dbPath`; Shutdown runs in the destructor.
    bool Init(const std::string& dbPath, const std::string& langDir = SourceLangDir());
    // A new editor object on the same window, as after a restart (the old
    // one is shut down and destroyed first).
    void Restart();

    // Resizes the window (as the user would) and runs a frame at the new
    // size; false when the display refused the size.
    bool Resize(int width, int height);
    // Runs `count` whole frames: events, back ends, injected input, Frame,
    // Render, GL drawing and the buffer swap.
    void Frame(int count = 1);
    // The next frame advances the GUI clock by `seconds` instead of 1/60 s.
    void Advance(double seconds);
    // Runs frames (about 100 a second of real time) until `done` holds or
    // `timeoutSeconds` have passed; for effects another thread completes,
    // such as the preview player's. True when `done` held.
    bool FrameUntil(const std::function<bool()>& done, double timeoutSeconds = 10.0);

    // ---- input (held state stays until released) ----
    void MoveMouse(ImVec2 pos);
    void MouseDown(int button = 0);
    void MouseUp(int button = 0);
    // Move, then press and release over two frames (and a settling frame).
    void Click(ImVec2 pos, int button = 0, int mods = kNoMods);
    void DoubleClick(ImVec2 pos, int mods = kNoMods);
    // Press at `from`, move to `to` in `steps` frames, release.
    void Drag(ImVec2 from, ImVec2 to, int steps = 4);
    // One frame with a vertical wheel movement (positive scrolls up).
    void Wheel(float dy);
    void SetMods(int mods);
    void KeyDown(ImGuiKey key);
    void KeyUp(ImGuiKey key);
    // Key down for one frame (with `mods` held), then up for one frame.
    void Press(ImGuiKey key, int mods = kNoMods);
    // Queues UTF-8 text as typed characters for the next frame and runs it.
    void Type(const std::string& utf8);
    // As if the paths were dropped on the window (no frame is run).
    void Drop(const std::vector<std::string>& paths);

    // ---- read-back ----
    // A window by path (see above); null when it was never drawn.
    ImGuiWindow* FindWindow(const std::string& path) const;
    ImRect WindowRect(const std::string& path) const;
    // The id a widget labelled `label` gets when drawn directly in the window.
    ImGuiID ItemId(const std::string& windowPath, const char* label) const;
    // Hovered, active and keyboard-owning state of the last frame.
    ImGuiID HoveredId() const;
    ImGuiID ActiveId() const;
    bool WantTextInput() const;
    // Moves the mouse over `area` on a grid of `step` pixels, one frame per
    // point, until the widget `label` of window `windowPath` is hovered.
    std::optional<ImVec2> Locate(const std::string& windowPath, const char* label, ImRect area,
                                 float step = 4.0f);

    // A table drawn in a window: centre of a header cell (by column index)
    // and of a row (by display index, taking the table's scroll into account;
    // rows are one line high, as the asset table's are).
    ImGuiTable* FindTable(const std::string& windowPath, const char* name) const;
    ImVec2 TableHeaderCenter(const std::string& windowPath, const char* name, int column) const;
    ImVec2 TableRowCenter(const std::string& windowPath, const char* name, int row) const;

    std::string Setting(const std::string& key, const std::string& fallback = "");
    ImDrawData* DrawData() const;
    // Draws the last frame again and writes it as PNG (top row first).
    bool Screenshot(const std::string& path);

private:
    void ApplyInput();

    Options options_;
    std::string error_;
    GLFWwindow* window_ = nullptr;
    ImGuiContext* context_ = nullptr;
    std::unique_ptr<sqed::EditorApp> app_;
    bool initialised_ = false;
    std::string dbPath_;
    std::string langDir_;

    ImVec2 mouse_{-FLT_MAX, -FLT_MAX};
    bool buttons_[5] = {};
    std::set<int> keys_;  // ImGuiKey values held
    int mods_ = kNoMods;
    float wheel_ = 0.0f;
    std::string typed_;
    double nextDelta_ = 1.0 / 60.0;
    bool draw_ = true;  // false: frames run without GL drawing
};

} // namespace sqtest
