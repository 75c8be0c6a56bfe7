/*
 * Runs the real editor for end-to-end GUI tests in a GLFW window with an OpenGL 3.2 core context,
 * ImGui's GLFW and OpenGL3 backends and the editor's own frame function, starting Xvfb when no
 * display is set. Simulated input lives in the harness (mouse position, buttons, wheel, held keys,
 * modifiers, typed text) and ApplyInput copies it into ImGuiIO during each frame through a
 * callback; each input helper then runs frames so the change takes effect. Queries read ImGui
 * internals to find windows by slash-separated paths, compute item ids, locate items by hovering
 * and measure tables. If setup fails, error_ is set and window_ stays null, and Frame, Resize and
 * Screenshot then do nothing.
 */
#include "tests/editor/editor_harness.h"

#include "app/file_drop.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "app/screenshot.h"

#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sqtest {

const char* const kMainWindow = "Sonorquill Editor";
// A FindWindow path: the main window, then its child named "library_half".
const char* const kLibrary = "Sonorquill Editor/library_half";

std::string SourceLangDir() { return std::string(SQ_SOURCE_DIR) + "/editor/lang"; }

namespace {

// A virtual display for the whole test process, started only when the
// environment has none. Xvfb picks a free display number and writes it to
// the pipe once it accepts clients.
class VirtualDisplay {
public:
    // Does nothing when DISPLAY is already set and non-empty. The child inherits the write end of
    // the pipe across exec, and Xvfb writes the chosen display number there.
    VirtualDisplay() {
        const char* display = std::getenv("DISPLAY");
        if (display && *display) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1200x24", "-nolisten",
                   "tcp", static_cast<char*>(nullptr));
            // Reached only if Xvfb could not be executed; the pipe closes, the parent reads
            // nothing, and DISPLAY stays unset.
            _exit(127);
        }
        // The parent must close its own write end, or the read below would never see end of file
        // if Xvfb died.
        close(fds[1]);
        std::string number;
        char c = 0;
        while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    // Only a server this object started is stopped, and waitpid reaps it.
    ~VirtualDisplay() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// A function-local static: started on the first harness and stopped at process exit, shared by
// every harness.
void EnsureDisplay() { static VirtualDisplay display; }

// Converts an ImGuiKey to the index used in io.KeysDown, via the KeyMap the GLFW backend fills in.
int GlfwKey(ImGuiKey key) { return ImGui::GetIO().KeyMap[key]; }

} // namespace

EditorHarness::EditorHarness() : EditorHarness(Options{}) {}

EditorHarness::EditorHarness(const Options& options) : options_(options) {
    // No sound card on test machines: the player opens SDL's dummy device.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    EnsureDisplay();
    if (!glfwInit()) {
        error_ = "glfwInit failed (no display?)";
        return;
    }
    // A forward-compatible 3.2 core context, matching the "#version 150" shaders given to the
    // OpenGL3 backend.
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    window_ = glfwCreateWindow(options_.width, options_.height, "Sonorquill Editor", nullptr, nullptr);
    if (!window_) {
        error_ = "the window or its OpenGL 3.2 context could not be created";
        glfwTerminate();
        return;
    }
    glfwMakeContextCurrent(window_);
    // Swaps do not wait for vertical sync, so frames run as fast as the tests call them.
    glfwSwapInterval(0);

    IMGUI_CHECKVERSION();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // With a null file name ImGui neither reads nor writes window layout.
    io.IniFilename = options_.iniFile;
    ImGui::StyleColorsDark();
    if (options_.realFonts) sqed::LoadFonts();
    // True installs the backend's GLFW callbacks; the app's drop callback is installed afterwards
    // on the same window.
    ImGui_ImplGlfw_InitForOpenGL(window_, true);
    ImGui_ImplOpenGL3_Init("#version 150");

    app_ = std::make_unique<sqed::EditorApp>();
    // The callback holds a raw pointer to the app, so it must be installed again whenever app_ is
    // replaced.
    sqed::InstallDropCallback(window_, app_.get());
}

// Returns early when no window was created, since no context or backend exists then. The app shuts
// down before the backends and context go, and is released last.
EditorHarness::~EditorHarness() {
    if (!window_) return;
    if (initialised_) app_->Shutdown();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(context_);
    glfwDestroyWindow(window_);
    glfwTerminate();
    app_.reset();
}

// The paths are kept so Restart can open the same database and language folder.
bool EditorHarness::Init(const std::string& dbPath, const std::string& langDir) {
    dbPath_ = dbPath;
    langDir_ = langDir;
    initialised_ = app_->Init(dbPath.c_str(), langDir);
    return initialised_;
}

// Replaces the app with a new one on the same database, so a test can check what survives a
// restart; the drop callback is moved to the new app.
void EditorHarness::Restart() {
    if (initialised_) app_->Shutdown();
    app_ = std::make_unique<sqed::EditorApp>();
    sqed::InstallDropCallback(window_, app_.get());
    initialised_ = app_->Init(dbPath_.c_str(), langDir_);
}

void EditorHarness::ApplyInput() {
    ImGuiIO& io = ImGui::GetIO();
    // A duration set by Advance applies to this one frame only, then it returns to 1/60 s.
    io.DeltaTime = static_cast<float>(nextDelta_);
    nextDelta_ = 1.0 / 60.0;
    io.MousePos = mouse_;
    for (int b = 0; b < 5; ++b) io.MouseDown[b] = buttons_[b];
    // Wheel movement accumulates between frames and is delivered once.
    io.MouseWheel += wheel_;
    wheel_ = 0.0f;
    // Every key is cleared before the held set is written, so a key removed from keys_ reads as
    // released.
    std::fill(std::begin(io.KeysDown), std::end(io.KeysDown), false);
    for (int key : keys_) io.KeysDown[GlfwKey(static_cast<ImGuiKey>(key))] = true;
    io.KeyCtrl = (mods_ & kCtrl) != 0;
    io.KeyShift = (mods_ & kShift) != 0;
    io.KeyAlt = (mods_ & kAlt) != 0;
    io.KeySuper = (mods_ & kSuper) != 0;
    // The left modifier keys mirror the flags, so code reading those keys sees the same state as
    // io.KeyCtrl and the rest.
    io.KeysDown[GLFW_KEY_LEFT_CONTROL] = io.KeyCtrl;
    io.KeysDown[GLFW_KEY_LEFT_SHIFT] = io.KeyShift;
    io.KeysDown[GLFW_KEY_LEFT_ALT] = io.KeyAlt;
    io.KeysDown[GLFW_KEY_LEFT_SUPER] = io.KeySuper;
    if (!typed_.empty()) {
        io.AddInputCharactersUTF8(typed_.c_str());
        typed_.clear();
    }
}

// Stops at once without a window. When draw_ is false the frame is not drawn and no buffer swap
// happens.
void EditorHarness::Frame(int count) {
    for (int i = 0; i < count && window_; ++i) {
        glfwPollEvents();
        sqed::RunEditorFrame(*app_, window_, [this] { ApplyInput(); }, draw_);
        if (draw_) glfwSwapBuffers(window_);
    }
}

bool EditorHarness::Resize(int width, int height) {
    if (!window_) return false;
    glfwSetWindowSize(window_, width, height);
    // The display answers asynchronously; wait for it a little.
    int w = 0;
    int h = 0;
    // Waits up to 200 polls of 5 ms, about one second, then runs two frames so the layout follows;
    // returns whether the size was reached.
    for (int i = 0; i < 200; ++i) {
        glfwPollEvents();
        glfwGetWindowSize(window_, &w, &h);
        if (w == width && h == height) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Frame(2);
    return w == width && h == height;
}

void EditorHarness::Advance(double seconds) { nextDelta_ = seconds; }

// Checks done before every frame and returns true at once without a frame if it already holds;
// each further frame is preceded by a 10 ms sleep, and the timeout is checked before it.
bool EditorHarness::FrameUntil(const std::function<bool()>& done, double timeoutSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Frame();
    }
    return true;
}

void EditorHarness::MoveMouse(ImVec2 pos) {
    mouse_ = pos;
    Frame();
}

void EditorHarness::MouseDown(int button) {
    buttons_[button] = true;
    Frame();
}

void EditorHarness::MouseUp(int button) {
    buttons_[button] = false;
    Frame();
}

// Modifiers are held through the move, press and release, each its own frame, then cleared with
// one more frame: four frames in all.
void EditorHarness::Click(ImVec2 pos, int button, int mods) {
    mods_ = mods;
    MoveMouse(pos);
    MouseDown(button);
    MouseUp(button);
    mods_ = kNoMods;
    Frame();
}

// The two presses fall in consecutive 1/60 s frames, well inside ImGui's double-click time.
void EditorHarness::DoubleClick(ImVec2 pos, int mods) {
    mods_ = mods;
    MoveMouse(pos);
    MouseDown(0);
    MouseUp(0);
    MouseDown(0);
    MouseUp(0);
    mods_ = kNoMods;
    Frame();
}

// Moves in equal steps and the last one lands exactly on to; with steps of 0 or less the button
// goes down and up at from. Modifiers are left as they are.
void EditorHarness::Drag(ImVec2 from, ImVec2 to, int steps) {
    MoveMouse(from);
    MouseDown(0);
    for (int s = 1; s <= steps; ++s) {
        const float t = static_cast<float>(s) / static_cast<float>(steps);
        MoveMouse(ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t));
    }
    MouseUp(0);
}

void EditorHarness::Wheel(float dy) {
    wheel_ += dy;
    Frame();
}

// Takes effect at the next frame; no frame runs here.
void EditorHarness::SetMods(int mods) { mods_ = mods; }

void EditorHarness::KeyDown(ImGuiKey key) {
    keys_.insert(key);
    Frame();
}

void EditorHarness::KeyUp(ImGuiKey key) {
    keys_.erase(key);
    Frame();
}

// Whatever modifiers were held before the press are restored afterwards.
void EditorHarness::Press(ImGuiKey key, int mods) {
    const int held = mods_;
    mods_ = mods;
    KeyDown(key);
    KeyUp(key);
    mods_ = held;
}

void EditorHarness::Type(const std::string& utf8) {
    typed_ += utf8;
    Frame();
}

// Hands the paths straight to the app without running a frame; the pointers are valid only during
// the call.
void EditorHarness::Drop(const std::vector<std::string>& paths) {
    std::vector<const char*> raw;
    for (const std::string& p : paths) raw.push_back(p.c_str());
    sqed::ForwardDrops(*app_, static_cast<int>(raw.size()), raw.data());
}

// Resolves each segment after the first as a child of the previous window. For kLibrary, the match
// is a child of "Sonorquill Editor" whose name is "Sonorquill Editor/library_half_" plus exactly 8
// characters. Returns null as soon as a segment is missing.
ImGuiWindow* EditorHarness::FindWindow(const std::string& path) const {
    ImGuiContext& g = *GImGui;
    size_t start = 0;
    size_t slash = path.find('/');
    ImGuiWindow* window = ImGui::FindWindowByName(path.substr(0, slash).c_str());
    while (window && slash != std::string::npos) {
        start = slash + 1;
        slash = path.find('/', start);
        // Child windows are named "<parent>/<name>_<8 hex digits of the id>".
        const std::string prefix =
            std::string(window->Name) + "/" + path.substr(start, slash == std::string::npos ? slash : slash - start) + "_";
        ImGuiWindow* child = nullptr;
        for (ImGuiWindow* w : g.Windows) {
            if (w->ParentWindow == window && std::strncmp(w->Name, prefix.c_str(), prefix.size()) == 0 &&
                std::strlen(w->Name) == prefix.size() + 8) {
                child = w;
                break;
            }
        }
        window = child;
    }
    return window;
}

ImRect EditorHarness::WindowRect(const std::string& path) const {
    const ImGuiWindow* w = FindWindow(path);
    return w ? w->Rect() : ImRect();
}

// Hashes the label with the window's last pushed ID, or its own ID when the stack is empty, so it
// matches only items submitted at that level; returns 0 for a missing window.
ImGuiID EditorHarness::ItemId(const std::string& windowPath, const char* label) const {
    const ImGuiWindow* w = FindWindow(windowPath);
    if (!w) return 0;
    return ImHashStr(label, 0, w->IDStack.empty() ? w->ID : w->IDStack.back());
}

ImGuiID EditorHarness::HoveredId() const { return GImGui->HoveredId; }

ImGuiID EditorHarness::ActiveId() const { return GImGui->ActiveId; }

bool EditorHarness::WantTextInput() const { return ImGui::GetIO().WantTextInput; }

// Scans row by row, each probe a full frame with the mouse moved there, and returns the first
// point where the item is hovered. draw_ is set back to true afterwards in every case.
std::optional<ImVec2> EditorHarness::Locate(const std::string& windowPath, const char* label, ImRect area,
                                            float step) {
    // The probe frames are not drawn: only the GUI's hit testing matters,
    // and drawing each one would make a scan slow.
    draw_ = false;
    std::optional<ImVec2> found;
    for (float y = area.Min.y; y <= area.Max.y && !found; y += step) {
        for (float x = area.Min.x; x <= area.Max.x && !found; x += step) {
            MoveMouse(ImVec2(x, y));
            const ImGuiID id = ItemId(windowPath, label);
            if (id != 0 && HoveredId() == id) found = ImVec2(x, y);
        }
    }
    draw_ = true;
    return found;
}

// The table's ID is its name hashed in the window, as ItemId does.
ImGuiTable* EditorHarness::FindTable(const std::string& windowPath, const char* name) const {
    const ImGuiID id = ItemId(windowPath, name);
    return id ? ImGui::TableFindByID(id) : nullptr;
}

// Returns (-1, -1) for a missing table or a column out of range; y is half the header row's height
// below the table top.
ImVec2 EditorHarness::TableHeaderCenter(const std::string& windowPath, const char* name, int column) const {
    const ImGuiTable* t = FindTable(windowPath, name);
    if (!t || column < 0 || column >= t->ColumnsCount) return ImVec2(-1, -1);
    const ImGuiTableColumn& c = t->Columns[column];
    return ImVec2((c.MinX + c.MaxX) * 0.5f, t->OuterRect.Min.y + t->LastFirstRowHeight * 0.5f);
}

// Row 0 is the first row below the header. With a 13 px font and 2 px cell padding, rowH is 17, so
// row 3's top is the table top plus the header height plus 51, minus the current scroll; x sits 8
// px inside the first column.
ImVec2 EditorHarness::TableRowCenter(const std::string& windowPath, const char* name, int row) const {
    const ImGuiTable* t = FindTable(windowPath, name);
    if (!t) return ImVec2(-1, -1);
    // Every row of these tables is one line of text and the cell padding.
    // Rows below the frozen header scroll.
    const float rowH = GImGui->FontSize + 2.0f * GImGui->Style.CellPadding.y;
    const float scrollY = t->InnerWindow ? t->InnerWindow->Scroll.y : 0.0f;
    const float top = t->OuterRect.Min.y + t->LastFirstRowHeight + static_cast<float>(row) * rowH - scrollY;
    const float x = t->Columns[0].MinX + 8.0f;
    return ImVec2(x, top + rowH * 0.5f);
}

std::string EditorHarness::Setting(const std::string& key, const std::string& fallback) {
    return app_->db.GetSetting(key, fallback);
}

ImDrawData* EditorHarness::DrawData() const { return ImGui::GetDrawData(); }

// Needs a frame to have produced draw data; clears the framebuffer, draws that data again and
// writes it as PNG.
bool EditorHarness::Screenshot(const std::string& path) {
    if (!window_ || !DrawData()) return false;
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.06f, 0.06f, 0.07f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(DrawData());
    return sqed::WriteFramebufferPng(width, height, path.c_str());
}

} // namespace sqtest
