// Nesting depth of stored JSON texts (chains, curves, duck rules, settings,
// request sheets, sidecars). Copying or destroying a parsed value recurses
// once per level, so a text of a few hundred thousand brackets overflows the
// stack; such texts are measured before they are parsed and refused.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sqdsp {

// Deeper than every text the program writes or reads (a chain needs 3
// levels, a curve list 4), far below what the recursion survives.
inline constexpr std::size_t kStoredJsonMaxDepth = 32;

// The deepest nesting of arrays and objects in `text`; brackets inside
// strings (escapes included) do not count. Stops early once past `limit`
// and returns limit + 1 then. Invalid texts are measured all the same.
std::size_t JsonNestingDepth(std::string_view text, std::size_t limit = kStoredJsonMaxDepth);

inline bool JsonNestingWithin(std::string_view text, std::size_t limit = kStoredJsonMaxDepth) {
  return JsonNestingDepth(text, limit) <= limit;
}

// Parses a stored text without exceptions: discarded when invalid or nested
// deeper than `limit`.
nlohmann::json ParseStoredJson(std::string_view text, std::size_t limit = kStoredJsonMaxDepth);

}  // namespace sqdsp
