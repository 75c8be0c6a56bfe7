// Request text analysis. Everything here is byte-wise and locale-free so
// that a request plans the same sketch on every machine.
#include "sketch/request_analysis.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace sqed {

namespace {

// One row of the mood table: the localisation key that MoodKey returns, and whether the mood
// counts as minor when it is compared with a key hint's mode.
struct MoodInfo {
    const char* key;
    bool minor;
};

// Indexed by mood number; every accessor clamps the index first, so a mood outside 0..5 reads row
// 0 or row 5.
constexpr MoodInfo kMoods[6] = {
    {"MOOD_CALM", false},   {"MOOD_TENSE", true},   {"MOOD_HEROIC", false},
    {"MOOD_SAD", true},     {"MOOD_MYSTERY", true}, {"MOOD_UPBEAT", false},
};

// Moods chosen by seed when the text's own mood does not fit.
constexpr int kDarkMoods[3] = {1, 4, 1};
// Picked by seed % 3 when a key hint's mode disagrees with the inferred mood; each list holds only
// moods whose minor flag matches that mode.
constexpr int kMinorMoods[3] = {1, 3, 4};
constexpr int kMajorMoods[3] = {0, 2, 5};

struct MoodKeyword {
    int mood;
    const char* word;
};

// Order matters: the first keyword found decides, so a text naming both a
// battle and a menu is tense.
constexpr MoodKeyword kKeywords[] = {
    {1, "緊迫"}, {1, "ボス"}, {1, "戦闘"}, {1, "バトル"}, {1, "危険"}, {1, "警告"}, {1, "焦"},
    {1, "boss"}, {1, "battle"}, {1, "danger"}, {1, "tense"}, {1, "alert"}, {1, "fight"},
    {2, "勇"}, {2, "壮大"}, {2, "勝利"}, {2, "英雄"}, {2, "出撃"}, {2, "ファンファーレ"},
    {2, "heroic"}, {2, "victory"}, {2, "epic"}, {2, "fanfare"},
    {3, "哀"}, {3, "悲"}, {3, "切な"}, {3, "別れ"}, {3, "ゲームオーバー"}, {3, "sad"},
    {3, "sorrow"}, {3, "gameover"}, {3, "game over"},
    {4, "謎"}, {4, "神秘"}, {4, "不思議"}, {4, "幻想"}, {4, "洞窟"}, {4, "宇宙"}, {4, "mystery"},
    {4, "myster"}, {4, "cave"}, {4, "space"},
    {5, "楽し"}, {5, "明る"}, {5, "軽快"}, {5, "ポップ"}, {5, "ショップ"}, {5, "コミカル"},
    {5, "happy"}, {5, "fun"}, {5, "upbeat"}, {5, "shop"}, {5, "comical"},
    {0, "穏"}, {0, "静"}, {0, "癒"}, {0, "リラックス"}, {0, "メニュー"}, {0, "タイトル"},
    {0, "calm"}, {0, "relax"}, {0, "menu"}, {0, "title"},
};
// Pins the table size, so an entry added or dropped by mistake stops the build.
static_assert(sizeof(kKeywords) / sizeof(kKeywords[0]) == 63, "mood keyword table");

int ClampMood(int mood) { return std::clamp(mood, 0, 5); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// Only ASCII capitals change, and every byte of a multibyte UTF-8 character lies outside A..Z, so
// Japanese keywords pass through untouched and still match.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Reads the digits at `pos` as a non-negative integer; saturates instead of
// overflowing (a request may write any number of digits).
int32_t ReadDigits(const std::string& s, size_t pos) {
    // The cap of one billion keeps v * 10 far inside int64 and the result inside int32;
    // "99999999999" reads as 1000000000.
    int64_t v = 0;
    while (pos < s.size() && IsDigit(s[pos])) {
        v = std::min<int64_t>(v * 10 + (s[pos] - '0'), 1000000000);
        ++pos;
    }
    return static_cast<int32_t>(v);
}

// Halves away from zero; callers keep x well inside int range.
int32_t RoundToInt(double x) { return static_cast<int32_t>(std::round(x)); }

}  // namespace

int MoodCount() { return 6; }
const char* MoodKey(int mood) { return kMoods[ClampMood(mood)].key; }
bool MoodIsMinor(int mood) { return kMoods[ClampMood(mood)].minor; }

// Skips to the first digit, so any sign or prefix is ignored: "-3s" and "about 3s" both read as 3.
double ParseSecondsFromText(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && !IsDigit(text[start])) ++start;
    if (start >= text.size()) return -1.0;
    const char* first = text.data() + start;
    const char* last = text.data() + text.size();
    double value = 0.0;
    // The general format accepts a fraction and an exponent, so "1.5e1" reads as 15; parsed.ptr
    // marks where the number ended.
    auto parsed = std::from_chars(first, last, value, std::chars_format::general);
    if (parsed.ec == std::errc::result_out_of_range) {
        // "1e999" overflows, "1e-999" underflows: no conversion may see them.
        bool negativeExponent = false;
        // Only the exponent's sign decides between underflow and overflow, because the mantissa
        // cannot be negative when parsing starts at a digit.
        for (const char* p = first; p < parsed.ptr; ++p) {
            if ((*p == 'e' || *p == 'E') && p + 1 < parsed.ptr && p[1] == '-') negativeExponent = true;
        }
        value = negativeExponent ? 0.0 : kMaxParsedSeconds;
    } else if (parsed.ec != std::errc()) {
        value = 0.0;
    }
    // The unit search begins after the run of digits and dots, so "250ms" finds "ms" and 250
    // becomes 0.25. An exponent letter ends that run early and stays in the searched rest.
    size_t end = start;
    while (end < text.size() && (IsDigit(text[end]) || text[end] == '.')) ++end;
    if (end < text.size()) {
        const std::string rest = text.substr(end);
        if (rest.find("ms") != std::string::npos || rest.find("ミリ") != std::string::npos) {
            value /= 1000.0;
        }
    }
    // The negated comparison also turns NaN into zero.
    if (!(value >= 0.0)) value = 0.0;
    return std::min(value, kMaxParsedSeconds);
}

// The first table entry that occurs anywhere in the text wins, not the entry that appears earliest
// in the text.
int InferMood(const std::string& text) {
    std::string lower = text;
    for (char& c : lower) c = AsciiLower(c);
    for (const MoodKeyword& k : kKeywords) {
        if (lower.find(k.word) != std::string::npos) return k.mood;
    }
    return 0;
}

// Example, 8 s with 4 beats per bar: 1 bar needs 30 bpm and 8 bars need 240 bpm, and both are
// dropped; 2 bars give 60 bpm and 4 bars give 120 bpm, each exactly 8 s long.
std::vector<TempoCandidate> SuggestTempos(double seconds, int beatsPerBar) {
    if (!(seconds > 0.0)) seconds = 8.0;
    // Any beats per bar the caller passes stays a sane positive count.
    beatsPerBar = std::clamp(beatsPerBar, 1, 64);
    std::vector<TempoCandidate> out;
    for (int bars : {1, 2, 4, 8, 16, 32}) {
        const int beats = beatsPerBar * bars;
        const double exact = beats * 60.0 / seconds;
        // Out of range before rounding: a tiny length must not reach a
        // float-to-integer conversion.
        if (!(exact >= 39.0 && exact <= 201.0)) continue;
        const int32_t bpm = RoundToInt(exact);
        if (bpm < 40 || bpm > 200) continue;
        out.push_back({static_cast<uint32_t>(bpm), bars, beats * 60.0 / bpm});
    }
    if (out.empty()) {
        // When no bar count fits, either one bar at 200 bpm is still longer than the length (take
        // 200, the shortest bar) or one bar at 40 bpm is shorter (take 40). For example, 0.5 s in
        // 4/4 gives 200 bpm and a 1.2 s bar.
        const uint32_t bpm = (seconds * 200.0 < beatsPerBar * 60.0) ? 200u : 40u;
        out.push_back({bpm, 1, beatsPerBar * 60.0 / bpm});
    }
    // Insertion sort: stable and well defined for this tolerance comparison.
    auto before = [seconds](const TempoCandidate& a, const TempoCandidate& b) {
        const double da = std::fabs(a.seconds - seconds);
        const double db = std::fabs(b.seconds - seconds);
        // Lengths within 1e-9 of each other count as equal, and then the tempo nearer 110 wins, so
        // in the 8 s example 120 bpm comes before 60.
        if (std::fabs(da - db) > 1e-9) return da < db;
        const int ta = std::abs(static_cast<int>(a.bpm) - 110);
        const int tb = std::abs(static_cast<int>(b.bpm) - 110);
        return ta < tb;
    };
    for (size_t i = 1; i < out.size(); ++i) {
        for (size_t j = i; j > 0 && before(out[j], out[j - 1]); --j) std::swap(out[j], out[j - 1]);
    }
    return out;
}

MusicHints ParseMusicHints(const std::string& text) {
    // Semitones above C of the natural notes, indexed from 'A'.
    static constexpr int kLetterPitch[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
    MusicHints hints;
    const size_t n = text.size();
    // Looks for a capital A..G that does not continue an ASCII word. The scan stops one byte short
    // of the end, because a key needs at least one byte after the letter.
    for (size_t i = 0; i + 1 < n; ++i) {
        const char c = text[i];
        if (c < 'A' || c > 'G') continue;
        if (i > 0 && IsAsciiLetter(text[i - 1])) continue;
        // Example "Bm / 100bpm": B gives 11, the "m" marks minor, spaces around the slash are
        // skipped and the digits give 100. A letter with no slash after it is not taken as a key.
        int pitch = kLetterPitch[c - 'A'];
        bool minor = false;
        size_t j = i + 1;
        if (j < n && text[j] == '#') {
            pitch = (pitch + 1) % 12;
            ++j;
        } else if (j < n && text[j] == 'b') {
            pitch = (pitch + 11) % 12;
            ++j;
        }
        if (j < n && text[j] == 'm') {
            minor = true;
            ++j;
        }
        while (j < n && text[j] == ' ') ++j;
        if (j >= n || text[j] != '/') continue;
        ++j;
        while (j < n && text[j] == ' ') ++j;
        hints.key = pitch;
        hints.minor = minor;
        hints.hasKey = true;
        // Only the first key marking counts. Its bpm stays -1 when no digit follows the slash,
        // though the scan below can still set one.
        hints.bpm = (j < n && IsDigit(text[j])) ? ReadDigits(text, j) : -1;
        break;
    }
    // Tempo marker: the first "bpm" written right after a number.
    for (size_t i = 1; i + 3 <= n; ++i) {
        if (AsciiLower(text[i]) != 'b' || AsciiLower(text[i + 1]) != 'p' || AsciiLower(text[i + 2]) != 'm') continue;
        // Needs a digit right before "bpm", walks back to the start of that digit run, and
        // overrides any tempo from the key marking: "92bpm" gives 92, while "92 bpm" is not
        // matched here.
        if (!IsDigit(text[i - 1])) continue;
        size_t d = i;
        while (d > 0 && IsDigit(text[d - 1])) --d;
        hints.bpm = ReadDigits(text, d);
        break;
    }
    return hints;
}

namespace {

constexpr const char* kMusicWords[] = {"bgm", "music", "jingle", "fanfare", "theme", "song", "melody",
                                       "曲", "音楽", "ジングル", "ファンファーレ", "テーマ", "メロディ"};
constexpr const char* kEffectWords[] = {"効果音", "環境音", "足音", "ボイス", "セリフ", "台詞", "ambience",
                                        "ambient", "sound effect", "sfx", "footstep", "voice", "click"};
// Name parts ("SE_Jump", "UI-Click", "amb_forest") that mark an effect.
constexpr const char* kEffectNameParts[] = {"se", "sfx", "ui", "amb", "env", "vo", "voice", "foley"};

std::string Lowered(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

bool HasAny(const std::string& lower, const char* const* words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (lower.find(words[i]) != std::string::npos) return true;
    return false;
}

// Splits the name at every byte that is not an ASCII letter and compares whole parts, so "se_jump"
// and "sfx01" match while "seashore" does not.
bool NameHasPart(const std::string& lowerName, const char* part) {
    size_t start = 0;
    while (start <= lowerName.size()) {
        size_t end = start;
        while (end < lowerName.size() && IsAsciiLetter(lowerName[end])) ++end;
        if (lowerName.compare(start, end - start, part) == 0 && std::strlen(part) == end - start) return true;
        // Stepping past the separator pushes start beyond the size after the last part, which ends
        // the loop; empty parts never equal a non-empty word.
        start = end + 1;
    }
    return false;
}

}  // namespace

// The checks run in a fixed order (music words in the name or text, a key or bpm marking, effect
// name parts, effect words, then the length), and the first one that applies decides.
bool IsMusicRequest(const std::string& name, const std::string& text, const std::string& lengthText) {
    const std::string lowerName = Lowered(name);
    const std::string lowerText = Lowered(text);
    const size_t musicWords = sizeof kMusicWords / sizeof kMusicWords[0];
    if (HasAny(lowerName, kMusicWords, musicWords) || HasAny(lowerText, kMusicWords, musicWords)) return true;
    const MusicHints hints = ParseMusicHints(text);
    if (hints.hasKey || hints.bpm > 0) return true;
    for (const char* part : kEffectNameParts)
        if (NameHasPart(lowerName, part)) return false;
    if (HasAny(lowerText, kEffectWords, sizeof kEffectWords / sizeof kEffectWords[0])) return false;
    const double seconds = ParseSecondsFromText(lengthText);
    // Only a length from 0 up to, but not including, 1 s rejects the request; a text with no digit
    // parses as -1 and counts as music.
    return !(seconds >= 0.0 && seconds < 1.0);
}

bool IsStateContainerRequest(const std::string& desc, const std::string& lengthText) {
    // Both conditions are needed: a container entry that has its own length is still judged as a
    // possible sound.
    return lengthText.empty() && desc.find("ステートコンテナ") != std::string::npos;
}

SketchPlan PlanSketchForRequest(const std::string& prefix, const std::string& name,
                                const std::string& text, const std::string& lengthText, bool loop,
                                uint32_t id, MidiSketchSpec& spec, const std::string& siblingText,
                                bool hasSibling) {
    // The spec is reset first, so every field not set below keeps its declared default (4 beats
    // per bar, no intro, arpeggio on).
    spec = MidiSketchSpec{};
    spec.loop = loop;
    // Ids 0 and 1 both give seed 1.
    spec.seed = (id == 0 || id == 1) ? 1u : id;

    SketchPlan plan;
    plan.seconds = ParseSecondsFromText(lengthText);
    // With no usable length, a loop takes 8 s and a one-shot 2 s, both before the 300 s cap.
    if (!(plan.seconds > 0.0)) plan.seconds = loop ? 8.0 : 2.0;
    plan.seconds = std::min(plan.seconds, kMaxSketchSeconds);

    spec.mood = InferMood(text + " " + name);

    MusicHints hints = ParseMusicHints(text);
    // The sibling only fills what this request lacks: its tempo when none was found, and its key
    // and mode together when no key was found.
    if (!siblingText.empty()) {
        const MusicHints sibling = ParseMusicHints(siblingText);
        if (hints.bpm == -1) hints.bpm = sibling.bpm;
        if (hints.key == -1) {
            hints.key = sibling.key;
            hints.minor = sibling.minor;
            hints.hasKey = sibling.hasKey;
        }
    }
    // Without a key hint the tonic follows the seed: seed 1 gives (7 + 3) % 12 = 10.
    spec.key = hints.key >= 0 ? hints.key : static_cast<int32_t>((spec.seed * 7u + 3u) % 12u);

    // Having a sibling overrides both the text's mood and any key mode: mood 1 when seed % 3 is 0
    // or 2, mood 4 when it is 1.
    if (hasSibling) {
        spec.mood = kDarkMoods[spec.seed % 3];
    } else if (hints.hasKey && MoodIsMinor(spec.mood) != hints.minor) {
        spec.mood = hints.minor ? kMinorMoods[spec.seed % 3] : kMajorMoods[spec.seed % 3];
    }

    // A written tempo is kept and only the bar count is fitted. For example, 8 s at 92 bpm in 4/4
    // is 8 / 2.61 = 3.07 bars, so 3 bars; the count is never below 1.
    if (hints.bpm >= 40 && hints.bpm <= 220) {
        spec.bpm = hints.bpm;
        const double barSeconds = spec.beatsPerBar * 60.0 / hints.bpm;
        spec.bars = std::max(1, RoundToInt(plan.seconds / barSeconds));
    } else {
        // SuggestTempos never returns an empty list, so front() always has an element.
        const TempoCandidate best = SuggestTempos(plan.seconds, spec.beatsPerBar).front();
        spec.bpm = static_cast<int32_t>(best.bpm);
        spec.bars = best.bars;
    }

    char secondsText[64];
    // %g drops trailing zeros, so 8 gives "8s" and 2.5 gives "2.5s"; an empty prefix still leaves
    // the leading underscore in the name.
    std::snprintf(secondsText, sizeof secondsText, "%gs", plan.seconds);
    plan.name = prefix + "_" + name + "_" + secondsText;
    return plan;
}

}  // namespace sqed
