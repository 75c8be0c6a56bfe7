// Process entry of sonorquill-editor.
//
// [SECTION] start-up: folders, command line, headless commands
// [SECTION] interactive start: GLFW window, GUI context, fonts, EditorApp
// [SECTION] frame loop (with the screenshot mode) and shutdown
//
//   main -> ParseCommandLine -> a headless command returns its status, or
//        -> window + GUI -> EditorApp::Init -> loop { RunEditorFrame, swap }
//        -> EditorApp::Shutdown -> GUI and window teardown -> ~EditorApp
#include "app/app_paths.h"
#include "app/command_line.h"
#include "app/file_drop.h"
#include "app/fonts.h"
#include "app/frame_loop.h"
#include "app/headless_commands.h"
#include "app/run_command.h"
#include "app/screenshot.h"
#include "editor/editor_app.h"
#include "editor/platform.h"
#include "editor/platform_icon.h"

#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <GLFW/glfw3.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Screenshot mode captures the 8th frame, after seven complete frames.
constexpr int kScreenshotFrame = 8;

// GUI back ends, context, icon window and GLFW, in reverse order of creation.
void DestroyGui(GLFWwindow* window) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    SqSetIconWindow(nullptr);
    glfwDestroyWindow(window);
    glfwTerminate();
}

int RunCommand(const sqed::CommandLine& cl, int argc, char** argv, const std::string& langDir) {
    if (cl.command == sqed::AppCommand::Selftest) return sqed::RunSelftest(cl.commandArgs[0].c_str(), langDir);
    return sqed::RunHeadlessCommand(cl, argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    const std::filesystem::path exeDir = sqed::ExecutableDir(argc > 0 ? argv[0] : "");
    const std::string langDir = sqed::FindLanguageDir(exeDir);
    const sqed::CommandLine cl = sqed::ParseCommandLine(argc, argv);
    if (cl.command != sqed::AppCommand::None) return RunCommand(cl, argc, argv, langDir);

    if (!glfwInit()) {
        std::fprintf(stderr, "glfwInit failed\n");
        return 1;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    GLFWwindow* window = glfwCreateWindow(1280, 720, "Sonorquill Editor", nullptr, nullptr);
    if (!window) {
        glfwTerminate();
        return 1;
    }
    glfwSetWindowPos(window, 100, 100);

    SqSetIconWindow(window);
    const std::string iconPath = sqed::FindIconPath(exeDir);
    if (!iconPath.empty()) SqSetMacDockIcon(iconPath.c_str());

    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // Dear ImGui 1.86 has no multi-viewport support, so no viewport flag is set.
    ImGui::StyleColorsDark();
    sqed::LoadFonts();

    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 150");

    auto app = std::make_unique<sqed::EditorApp>();
    if (!app->Init(cl.dbPath.c_str(), langDir)) {
        std::fprintf(stderr, "cannot open asset db: %s\n", cl.dbPath.c_str());
        app.reset();
        DestroyGui(window);
        return 1;
    }
    app->ImportFromCommandLine(cl.importPath ? &*cl.importPath : nullptr,
                               cl.importLibPath ? &*cl.importLibPath : nullptr, stderr);

    sqed::InstallDropCallback(window, app.get());

    int frame = 0;
    while (!glfwWindowShouldClose(window)) {
        // An idle window waits for input; the screenshot frames come at once.
        const double wait = cl.screenshotPath ? 0.0 : app->WantsFrameWithin();
        if (wait > 0.0)
            glfwWaitEventsTimeout(wait);
        else
            glfwPollEvents();
        const auto [width, height] = sqed::RunEditorFrame(*app, window, nullptr);

        if (cl.screenshotPath && frame <= kScreenshotFrame && ++frame == kScreenshotFrame) {
            sqed::WriteFramebufferPng(width, height, cl.screenshotPath->c_str());
            std::printf("screenshot: %s (%dx%d)\n", cl.screenshotPath->c_str(), width, height);
            std::fflush(stdout);
            glfwSetWindowShouldClose(window, GLFW_TRUE);
            ++frame;  // past the capture frame: no second capture
        }
        glfwSwapBuffers(window);
    }

    app->Shutdown();
    DestroyGui(window);
    app.reset();
    return 0;
}
