/*
 * Routes GLFW file drops to the editor: the window's user pointer holds the EditorApp, and the
 * static callback fetches it and forwards each path that is not null.
 */
#include "app/file_drop.h"

#include "editor/editor_app.h"

#include <GLFW/glfw3.h>

namespace sqed {

namespace {

void OnDrop(GLFWwindow* window, int count, const char** paths) {
    auto* app = static_cast<EditorApp*>(glfwGetWindowUserPointer(window));
    if (app) ForwardDrops(*app, count, paths);
}

} // namespace

void ForwardDrops(EditorApp& app, int count, const char** paths) {
    for (int i = 0; i < count; ++i) {
        if (paths[i]) app.HandleDrop(paths[i]);
    }
}

void InstallDropCallback(GLFWwindow* window, EditorApp* app) {
    glfwSetWindowUserPointer(window, app);
    glfwSetDropCallback(window, OnDrop);
}

} // namespace sqed
