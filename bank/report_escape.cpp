#include "bank/report_escape.h"

namespace sqed {

std::string EscapeForReport(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F || c1) {
      const std::size_t bytes = c1 ? 2 : 1;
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
