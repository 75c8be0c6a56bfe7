// Paths dropped on the editor window reach the editor object through here.
#pragma once

struct GLFWwindow;

namespace sqed {

class EditorApp;

// Hands each dropped path to EditorApp::HandleDrop, in the order given.
void ForwardDrops(EditorApp& app, int count, const char** paths);

// Makes `app` the window's user pointer and installs the drop callback that
// forwards to it. GLFW calls it from inside event polling, on the main thread.
void InstallDropCallback(GLFWwindow* window, EditorApp* app);

} // namespace sqed
