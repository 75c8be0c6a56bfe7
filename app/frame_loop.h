// One frame of the editor window: the entry's loop and the test harness both
// run frames through here, so a test sees exactly what a user would.
#pragma once

#include <functional>

struct GLFWwindow;

namespace sqed {

class EditorApp;

struct FramebufferSize {
    int width = 0;
    int height = 0;
};

// The back ends' new frame, then `beforeNewFrame` (the harness injects its
// input there; may be empty), ImGui::NewFrame, EditorApp::Frame and Render,
// and, when `draw`, the GL drawing into the back buffer. Events are polled
// and the buffer is swapped by the caller: the entry waits for input and
// captures screenshots between drawing and swapping. Returns the size drawn
// (0 x 0 when not drawn).
FramebufferSize RunEditorFrame(EditorApp& app, GLFWwindow* window, const std::function<void()>& beforeNewFrame,
                               bool draw = true);

} // namespace sqed
