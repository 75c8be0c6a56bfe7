/*
 * Reads the GL framebuffer into memory and flips it from GL's bottom-up row order. It then encodes
 * the image as PNG with stb_image_write and writes the bytes to a file.
 */
#include "app/screenshot.h"

#include <GLFW/glfw3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace sqed {

void FlipRows(const unsigned char* src, unsigned char* dst, int width, int height) {
    // Rows are tightly packed RGBA: a 3 x 2 image has a 12-byte stride, and output row 0 is input
    // row 1.
    const size_t stride = static_cast<size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(dst + static_cast<size_t>(y) * stride,
                    src + static_cast<size_t>(height - 1 - y) * stride, stride);
    }
}

bool WriteFramebufferPng(int width, int height, const char* path) {
    if (width <= 0 || height <= 0) return false;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    std::vector<unsigned char> pixels(bytes);
    std::vector<unsigned char> flipped(bytes);
    // Alignment 1 keeps the rows read back tightly packed, matching the stride FlipRows assumes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    FlipRows(pixels.data(), flipped.data(), width, height);

    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(flipped.data(), width * 4, width, height, 4, &length);
    if (!png) return false;
    bool ok = false;
    if (FILE* f = std::fopen(path, "wb")) {
        ok = std::fwrite(png, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length);
        // The close result counts too, because buffered bytes can fail only when they are flushed
        // on close.
        ok = (std::fclose(f) == 0) && ok;
    }
    STBIW_FREE(png);
    return ok;
}

} // namespace sqed
