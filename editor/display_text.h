// Text from a game project or a user (request names, descriptions, notes) is
// cut before it is drawn: one widget of tens of thousands of glyphs needs more
// vertices than the GUI's 16-bit indices reach. Only the drawing is cut; the
// data stays whole.
#pragma once

#include <cstddef>
#include <string>

namespace sqed {

inline constexpr std::size_t kDisplayTextBytes = 300;

// `text` when it fits in `maxBytes`, else its first bytes up to a UTF-8
// character boundary followed by "...".
std::string ClipForDisplay(const std::string& text, std::size_t maxBytes = kDisplayTextBytes);

}  // namespace sqed
