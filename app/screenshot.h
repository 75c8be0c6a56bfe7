// Screenshot mode: the back buffer as a PNG file.
#pragma once

namespace sqed {

// Reads the current framebuffer (width x height, RGBA, origin lower left),
// flips it to top-row-first and writes it as PNG to `path`. False when
// encoding or writing failed. Needs a current GL context.
bool WriteFramebufferPng(int width, int height, const char* path);

// The flip alone: copies rows of `src` into `dst` bottom row first.
void FlipRows(const unsigned char* src, unsigned char* dst, int width, int height);

} // namespace sqed
