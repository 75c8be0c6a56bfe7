/*
 * Runs one editor frame through the ImGui GLFW and OpenGL back ends and, when asked, draws it over
 * a cleared viewport sized to the framebuffer.
 */
#include "app/frame_loop.h"

#include "editor/editor_app.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <GLFW/glfw3.h>

namespace sqed {

FramebufferSize RunEditorFrame(EditorApp& app, GLFWwindow* window, const std::function<void()>& beforeNewFrame,
                               bool draw) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (beforeNewFrame) beforeNewFrame();
    ImGui::NewFrame();
    app.Frame();
    ImGui::Render();

    FramebufferSize size;
    // Without drawing, the ImGui draw data is still built, so the GUI state advances, and the
    // returned size stays 0 x 0.
    if (!draw) return size;
    glfwGetFramebufferSize(window, &size.width, &size.height);
    glViewport(0, 0, size.width, size.height);
    glClearColor(0.06f, 0.06f, 0.07f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    return size;
}

} // namespace sqed
