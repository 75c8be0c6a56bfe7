#include "bank/report_escape.h"

namespace sqed {

namespace {

unsigned char At(const std::string& text, std::size_t i) {
  return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// Byte length of a control sequence starting at `i`, 0 when there is none:
// C0, DEL, the C1 controls (U+0080..U+009F) and the bidirectional controls
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069), which can make
// a terminal show a line in another order than it was written.
std::size_t ControlLength(const std::string& text, std::size_t i) {
  const unsigned char c = At(text, i);
  if (c < 0x20 || c == 0x7F) return 1;
  const unsigned char c1 = At(text, i + 1);
  if (c == 0xC2 && c1 >= 0x80 && c1 <= 0x9F) return 2;
  if (c == 0xD8 && c1 == 0x9C) return 2;
  if (c == 0xE2) {
    const unsigned char c2 = At(text, i + 2);
    if (c1 == 0x80 && (c2 == 0x8E || c2 == 0x8F || (c2 >= 0xAA && c2 <= 0xAE))) return 3;
    if (c1 == 0x81 && c2 >= 0xA6 && c2 <= 0xA9) return 3;
  }
  return 0;
}

}  // namespace

std::string EscapeForReport(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t bytes = c == '\\' ? 0 : ControlLength(text, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (bytes > 0) {
      for (std::size_t b = 0; b < bytes; ++b) {
        const unsigned char v = static_cast<unsigned char>(text[i + b]);
        out += "\\x";
        out += kHex[v >> 4];
        out += kHex[v & 15];
      }
      i += bytes - 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace sqed
