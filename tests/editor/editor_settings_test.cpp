// Stored layout texts: damaged values read as the lower bound, never fail.
#include "editor/editor_settings.h"

#include <gtest/gtest.h>

using namespace sqed;

// Each case pairs a stored text with bounds lo..hi. In-range numbers are kept, and out-of-range
// ones are clamped ("1000" becomes 560, "inf" and "1e9" become hi). Unreadable text ("abc", "",
// "nan") gives lo. "415px" keeps its leading number.
TEST(EditorSettings, SizesParseAndClamp) {
    struct Case {
        const char* text;
        float lo, hi, expect;
    };
    const Case cases[] = {
        {"300", 200, 560, 300},     {"1000", 200, 560, 560}, {"abc", 140, 800, 140},
        {"", 110, 600, 110},        {"-50", 320, 1200, 320}, {"250.75", 110, 600, 250.75f},
        {"415px", 200, 560, 415},   {"nan", 110, 600, 110},  {"inf", 110, 600, 600},
        {"1e9", 140, 800, 800},
    };
    for (const Case& c : cases) EXPECT_FLOAT_EQ(SettingToSize(c.text, c.lo, c.hi), c.expect) << c.text;
}

// Integers clamp the same way, even past the 64-bit range. Only the exact text "1" is a true flag.
// Sizes are stored truncated toward zero, so 230.7 is written "230".
TEST(EditorSettings, IntegersFlagsAndWholeNumberText) {
    EXPECT_EQ(SettingToInt("7", 0, 2), 2);
    EXPECT_EQ(SettingToInt("-1", 0, 2), 0);
    EXPECT_EQ(SettingToInt("x", 0, 2), 0);
    EXPECT_EQ(SettingToInt("1", 0, 2), 1);
    EXPECT_EQ(SettingToInt("99999999999999999999", 0, 2), 2);

    EXPECT_TRUE(SettingToFlag("1"));
    for (const char* text : {"0", "", "true", "01", "1 ", "2"}) EXPECT_FALSE(SettingToFlag(text)) << text;

    EXPECT_EQ(SizeToSetting(230.7f), "230");
    EXPECT_EQ(SizeToSetting(110.0f), "110");
}

TEST(EditorSettings, NameSetTakesOnlyStringsOfAnArray) {
    using Set = std::set<std::string>;
    struct Case {
        const char* text;
        Set expect;
    };
    const Case cases[] = {
        {R"(["a","b",3])", {"a", "b"}},
        {R"([])", {}},
        {R"({"a":"b"})", {}},
        {"not json", {}},
        {R"(["x",null,["y"],{"z":1},"x"])", {"x"}},
        {"", {}},
    };
    // Only string elements of a top-level JSON array are kept, and the set merges repeats.
    // Non-arrays and bad JSON give an empty set.
    for (const Case& c : cases) EXPECT_EQ(SettingToNameSet(c.text), c.expect) << c.text;
}
