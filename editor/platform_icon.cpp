// SqSetMacDockIcon on Linux: the PNG becomes the GLFW window's icon.
#include "editor/platform.h"
#include "editor/platform_icon.h"

#include <GLFW/glfw3.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace {
// The platform seam's only state: the window registered by the entry. The
// editor object itself keeps no globals.
GLFWwindow* g_iconWindow = nullptr;
} // namespace

void SqSetIconWindow(GLFWwindow* window) { g_iconWindow = window; }

void SqSetMacDockIcon(const char* pngPath) {
    if (!pngPath || !g_iconWindow) return;
    int width = 0;
    int height = 0;
    int components = 0;
    unsigned char* pixels = stbi_load(pngPath, &width, &height, &components, 4);
    if (!pixels) return;  // not an image: nothing changes
    GLFWimage image;
    image.width = width;
    image.height = height;
    image.pixels = pixels;
    glfwSetWindowIcon(g_iconWindow, 1, &image);
    stbi_image_free(pixels);
}
