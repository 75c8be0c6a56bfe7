// Nesting depth of stored JSON texts, measured without parsing them.
#include "dsp/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Brackets inside quoted strings are skipped, an escaped quote does not end a string, an escaped
// backslash before the closing quote does, and the depth never drops below zero, so "]]][[" reads
// 2; the limit of 100 caps none of these.
TEST(JsonDepth, CountsBracketsOutsideStringsOnly) {
  const struct {
    std::string text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"3", 0},
      {"[]", 1},
      {R"([{"type":"gain","db":[1,2]}])", 3},
      {R"([[1],[2],{"a":3}])", 2},
      {R"(["[[[[", "{{{"])", 1},
      {R"(["a \"[[[ quoted", 1])", 1},
      {R"(["ends in a backslash \\", [[0]]])", 3},
      {"]]][[", 2},  // stray closers do not go below zero
  };
  for (const auto& c : cases) EXPECT_EQ(sqdsp::JsonNestingDepth(c.text, 100), c.depth) << c.text;
}

TEST(JsonDepth, DeepTextsAreRefusedWithoutParsing) {
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  // With a limit of 32 the result is one past the limit, 33, not the true 200000.
  EXPECT_EQ(sqdsp::JsonNestingDepth(deep, 32), 33u);
  EXPECT_FALSE(sqdsp::JsonNestingWithin(deep));
  EXPECT_TRUE(sqdsp::ParseStoredJson(deep).is_discarded());
  const std::string limit = std::string(32, '[') + std::string(32, ']');
  // Thirty-two levels still parse, while truncated text is discarded just like too-deep text.
  EXPECT_TRUE(sqdsp::ParseStoredJson(limit).is_array());
  EXPECT_TRUE(sqdsp::ParseStoredJson("[1,").is_discarded());
}

}  // namespace
