// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), used for
// the instrument rack's saved slot states.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sqed {

std::string Base64Encode(const std::vector<uint8_t>& bytes);
// Every character outside the alphabet is skipped, so padding and line
// breaks are ignored; a trailing partial group of one character is dropped.
std::vector<uint8_t> Base64Decode(const std::string& text);

}  // namespace sqed
