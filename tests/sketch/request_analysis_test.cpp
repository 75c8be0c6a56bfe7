/*
 * Tests the text analysis that turns a request's name, description and length text, in Japanese or
 * English, into sketch parameters. ParseSecondsFromText, InferMood, ParseMusicHints and
 * SuggestTempos each read one aspect of the request. PlanSketchForRequest combines them into a
 * MidiSketchSpec and a SketchPlan, optionally taking hints from a sibling request. IsMusicRequest
 * and IsStateContainerRequest classify requests. The table cases pin edge behaviour such as
 * saturating overflow, clamped mood indexes and ignored out-of-range tempos.
 */
#include "sketch/request_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace sqed {
namespace {

TEST(ParseSecondsFromText, FirstNumberWithUnitFoundAfterIt) {
    struct Case {
        std::string text;
        double seconds;
    } cases[] = {
        {"", -1.0},
        {"ループ", -1.0},
        {"300〜800ms", 0.3},
        {"7.5秒前後", 7.5},
        {"2ミリ", 0.002},
        {"3分", 3.0},          // minutes are still read as seconds
        {"8", 8.0},
        {"約12s", 12.0},
        {"1e999", kMaxParsedSeconds},  // overflow is held, never infinite
        {"1e-999秒", 0.0},
        {"99999999999999999999999999999秒", kMaxParsedSeconds},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ParseSecondsFromText(c.text), c.seconds) << c.text;
    }
    // A very small but representable value is kept as is, while 1e-999 underflows to 0.
    EXPECT_DOUBLE_EQ(ParseSecondsFromText("1e-300"), 1e-300);
}

TEST(InferMood, FirstKeywordOfTheTableDecides) {
    struct Case {
        const char* text;
        int mood;
    } cases[] = {
        {"ボス戦の緊迫したBGM", 1},
        {"静かなメニュー画面", 0},
        {"nothing here", 0},
        {"Menu music before the BATTLE", 1},  // tense keywords come first
        {"Victory fanfare", 2},
        {"Game Over", 3},
        {"洞窟の探索", 4},
        {"Item SHOP theme", 5},
        {"タイトル", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(InferMood(c.text), c.mood) << c.text;
}

TEST(SuggestTempos, CandidatesSortedByLengthThenNearness) {
    struct Case {
        double seconds;
        size_t count;
        uint32_t bpm0;
        int bars0;
        double seconds0;
        uint32_t bpm1;
        int bars1;
    } cases[] = {
        {8.0, 3, 120, 4, 8.0, 60, 2},
        {7.5, 3, 128, 4, 7.5, 64, 2},
        {0.3, 1, 200, 1, 1.2, 0, 0},
        {1000.0, 1, 40, 1, 6.0, 0, 0},
        {1e-300, 1, 200, 1, 1.2, 0, 0},
        {-5.0, 3, 120, 4, 8.0, 60, 2},  // not positive: 8 s
    };
    for (const Case& c : cases) {
        const auto list = SuggestTempos(c.seconds, 4);
        ASSERT_GE(list.size(), 1u) << c.seconds;
        if (c.count == 1) {
            EXPECT_EQ(list.size(), 1u) << c.seconds;
        }
        EXPECT_EQ(list[0].bpm, c.bpm0) << c.seconds;
        EXPECT_EQ(list[0].bars, c.bars0) << c.seconds;
        EXPECT_NEAR(list[0].seconds, c.seconds0, 1e-9) << c.seconds;
        if (c.bpm1) {
            EXPECT_EQ(list[1].bpm, c.bpm1) << c.seconds;
            EXPECT_EQ(list[1].bars, c.bars1) << c.seconds;
        }
    }
    // Every candidate for 7.5 s lies within 0.05 s of it.
    for (const auto& cand : SuggestTempos(7.5, 4)) EXPECT_NEAR(cand.seconds, 7.5, 0.05);
}

TEST(ParseMusicHints, KeyAfterSlashAndTempoMarker) {
    struct Case {
        std::string text;
        int key;
        bool minor;
        bool hasKey;
        int bpm;
    } cases[] = {
        {"草原ステージ 通常BGM。G / 92bpm", 7, false, true, 92},
        {"草原ステージ。Bm / 100bpm", 11, true, true, 100},
        {"F#m/140", 6, true, true, 140},
        {"Bb / x", 10, false, true, -1},
        {"BGM", -1, false, false, -1},       // letters inside words never count
        {"ABG / 90", -1, false, false, -1},
        {"tempo 128BPM", -1, false, false, 128},
        {"bpm 90, later 120bpm", -1, false, false, 120},
        {"C / 999999999999999", 0, false, true, 1000000000},  // saturates, never overflows
        {"G", -1, false, false, -1},
    };
    for (const Case& c : cases) {
        const MusicHints h = ParseMusicHints(c.text);
        EXPECT_EQ(h.key, c.key) << c.text;
        EXPECT_EQ(h.minor, c.minor) << c.text;
        EXPECT_EQ(h.hasKey, c.hasKey) << c.text;
        EXPECT_EQ(h.bpm, c.bpm) << c.text;
    }
}

TEST(PlanSketchForRequest, DefaultsSeedsAndNames) {
    struct Case {
        const char* name;
        const char* text;
        const char* length;
        bool loop;
        uint32_t id;
        double seconds;
        int bpm;
        int bars;
        uint32_t seed;
        const char* planName;
    } cases[] = {
        {"BGM_Field", "", "", true, 77, 8.0, 120, 4, 77, "P_BGM_Field_8s"},
        {"Jingle", "", "", false, 5, 2.0, 120, 1, 5, "P_Jingle_2s"},
        {"A", "", "7.5秒", false, 0, 7.5, 128, 4, 1, "P_A_7.5s"},
        {"B", "", "", true, 1, 8.0, 120, 4, 1, "P_B_8s"},
        {"C", "Bm / 230bpm", "8", true, 9, 8.0, 120, 4, 9, "P_C_8s"},  // 230 is out of range
        {"D", "G / 92bpm", "10", true, 9, 10.0, 92, 4, 9, "P_D_10s"},
        {"Huge", "C / 200bpm", "99999秒", true, 9, kMaxSketchSeconds, 200, 250, 9, "P_Huge_300s"},
    };
    for (const Case& c : cases) {
        MidiSketchSpec spec;
        // Setting bpm to 1 first shows that the plan overwrites it.
        spec.bpm = 1;
        const SketchPlan plan = PlanSketchForRequest("P", c.name, c.text, c.length, c.loop, c.id, spec, "", false);
        EXPECT_DOUBLE_EQ(plan.seconds, c.seconds) << c.name;
        EXPECT_EQ(spec.bpm, c.bpm) << c.name;
        EXPECT_EQ(spec.bars, c.bars) << c.name;
        EXPECT_EQ(spec.seed, c.seed) << c.name;
        EXPECT_EQ(spec.loop, c.loop) << c.name;
        EXPECT_EQ(plan.name, c.planName) << c.name;
    }
}

TEST(PlanSketchForRequest, KeyFromHintsOrSeedAndMoodOverride) {
    MidiSketchSpec spec;
    // No hint: key from the seed; the calm text keeps its mood.
    PlanSketchForRequest("", "BGM_Menu", "静かなメニュー", "", true, 10, spec, "", false);
    // (10 × 7 + 3) % 12 = 73 % 12 = 1.
    EXPECT_EQ(spec.key, (10 * 7 + 3) % 12);
    EXPECT_EQ(spec.mood, 0);
    // A minor key under a major mood: a minor mood chosen by the seed.
    PlanSketchForRequest("", "BGM_Menu", "静かなメニュー Bm / 100bpm", "", true, 10, spec, "", false);
    EXPECT_EQ(spec.key, 11);
    EXPECT_EQ(spec.mood, 3);  // minor moods {1, 3, 4}[10 % 3]
    // A major key under a minor mood: a major mood.
    PlanSketchForRequest("", "BGM_Battle", "battle G / 150bpm", "", true, 11, spec, "", false);
    EXPECT_EQ(spec.mood, 5);  // major moods {0, 2, 5}[11 % 3]
    EXPECT_EQ(spec.bpm, 150);
}

TEST(PlanSketchForRequest, BossTakesTheNormalSiblingsHintsAndADarkMood) {
    MidiSketchSpec spec;
    const std::string sibling = "草原 通常BGM。 G / 92bpm";
    // With the last argument true, the sibling's key and tempo are taken in place of the request's
    // own.
    const SketchPlan plan = PlanSketchForRequest("Game", "BGM_Field_Boss", "ボス戦", "16", true, 4, spec, sibling, true);
    EXPECT_EQ(spec.key, 7);
    EXPECT_EQ(spec.bpm, 92);
    EXPECT_EQ(spec.bars, 6);  // 16 s / (4 x 60 / 92) = 6.13
    EXPECT_EQ(spec.mood, 4);  // dark moods {1, 4, 1}[4 % 3]
    EXPECT_EQ(plan.name, "Game_BGM_Field_Boss_16s");
}

TEST(Moods, KeysAndMinorFlagsClampTheIndex) {
    EXPECT_EQ(MoodCount(), 6);
    // Out-of-range indexes clamp: -4 gives the first mood and 99 the last.
    EXPECT_STREQ(MoodKey(-4), "MOOD_CALM");
    EXPECT_STREQ(MoodKey(1), "MOOD_TENSE");
    EXPECT_STREQ(MoodKey(99), "MOOD_UPBEAT");
    EXPECT_TRUE(MoodIsMinor(4));
    EXPECT_FALSE(MoodIsMinor(2));
}

// Words of music decide for it, then marks of effects, ambiences, voices or
// a length under a second against it; anything else stays music.
TEST(IsMusicRequest, MusicWordsThenEffectMarksThenLength) {
    struct Case {
        const char* name;
        const char* text;
        const char* length;
        bool music;
    } cases[] = {
        {"BGM_Field", "草原", "", true},
        {"Jingle_Win", "", "3秒", true},
        {"Title", "タイトル画面の曲", "", true},
        {"Stage1", "G / 92bpm", "", true},
        {"Victory", "short win", "2s", true},
        {"Boss", "battle theme", "0.5秒", true},  // a music word decides before the length
        {"menu", "menu", "2", true},
        {"UI_Click", "", "", false},
        {"SE_Jump", "jump", "", false},
        {"amb-forest", "", "", false},
        {"Forest", "森の環境音", "", false},
        {"Step", "grass footstep", "", false},
        {"Hit", "impact", "300〜800ms", false},
        {"Tick", "", "0.5秒", false},
        {"Seaside", "waves", "", true},  // "se" only as a whole name part
    };
    // Each case checks the name, text and length together.
    for (const Case& c : cases)
        EXPECT_EQ(IsMusicRequest(c.name, c.text, c.length), c.music) << c.name << " / " << c.text;
}

TEST(IsStateContainerRequest, OnlyWithoutALength) {
    EXPECT_TRUE(IsStateContainerRequest("ステートコンテナ: 探索/戦闘", ""));
    // A length makes the same text an ordinary request.
    EXPECT_FALSE(IsStateContainerRequest("ステートコンテナ: 探索/戦闘", "8秒"));
    EXPECT_FALSE(IsStateContainerRequest("探索BGM", ""));
}

}  // namespace
}  // namespace sqed
