// The language files shipped in editor/lang: every key the editor asks for is
// there in every language, and every format text takes exactly the arguments
// its caller passes, so no translation can make a printf read the wrong type.

#include "editor/i18n.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Argument types, one letter each: s const char*, i int, u 32-bit unsigned,
// U 64-bit unsigned, d double.
const std::map<std::string, std::string> kFormatArgs = {
    {"FMT_IOPROF", "ddids"}, {"FMT_VOICES", "u"}, {"FMT_MASTER", "d"},
    {"FMT_DROPPED", "uU"}, {"DEDUPE_DONE_FMT", "i"}, {"FMT_ASSETS", "Ud"},
    {"VAR_GROUPED_FMT", "si"}, {"VERIFY_OK_FMT", "d"}, {"VERIFY_FIXED_FMT", "dd"},
    {"CTX_REMOVED_FMT", "U"}, {"FMT_VAR_MEMBER", "s"}, {"LBL_LUFS_FMT", "d"},
    {"LUFS_DONE_FMT", "dd"}, {"FMT_RENDERED", "dd"}, {"FMT_SEL_MS", "ddd"},
    {"FMT_PLAYPOS", "d"}, {"GP_ASSIGNED_FMT", "ss"}, {"GP_UNASSIGNED_FMT", "s"},
    {"GP_RESTORED_FMT", "s"}, {"GP_ADOPTED_FMT", "ii"}, {"GP_SUMMARY_FMT", "iiii"},
    {"GP_XCODE_FMT", "s"}, {"GP_BANK_FMT", "siuu"}, {"GP_MISSING_FMT", "i"},
    {"GP_UNBUILT_FMT", "i"}, {"GP_LEFT_OTHER_BANKS_FMT", "i"}, {"PROF_PORT_BUSY_FMT", "is"}, {"GP_CODEONLY_FMT", "i"}, {"GP_TIP_BUS_FMT", "s"},
    {"GP_TIP_LOOP_FMT", "d"}, {"GP_TIP_RTPC_FMT", "s"}, {"SK_ASSIGNED_FMT", "s"},
    {"SK_ASSIGN_DONE_FMT", "ii"}, {"SK_ASSIGN_GAP_FMT", "ii"}, {"SK_BATCH_DONE_FMT", "is"},
    {"SK_CAND_FMT", "uid"}, {"SK_TAKE_FMT", "u"}, {"SK_EXPORTED_FMT", "s"},
    {"SK_SKIPPED_FMT", "is"}, {"SK_BATCH_FAIL_FMT", "isis"},
    {"VAR_HEAD_FMT", "s"}, {"IMPORT_FAILED_FMT", "iiis"},
    {"NORM_DONE_FMT", "dsdsdd"}, {"NORM_MANY_FMT", "iiiii"}, {"LBL_TP_FMT", "d"},
    // Singular forms, for a count of one: the arguments of their plural key.
    {"FMT_IOPROF_ONE", "ddids"}, {"FMT_ASSETS_ONE", "Ud"}, {"DEDUPE_DONE_ONE_FMT", "i"},
    {"CTX_REMOVED_ONE_FMT", "U"}, {"GP_ADOPTED_ONE_FMT", "ii"}, {"GP_BANK_ONE_FMT", "siuu"},
    {"GP_MISSING_ONE_FMT", "i"}, {"GP_UNBUILT_ONE_FMT", "i"}, {"SK_BATCH_DONE_ONE_FMT", "is"},
    {"SK_CAND_ONE_FMT", "uid"},
};

// Keys read with no arguments. EveryLanguageHasEveryKey requires each of them in every file.
// "_name" holds each language's own display name, which
// EnglishAndJapaneseAreShippedAsObjectsOfStrings checks separately.
const char* const kPlainKeys[] = {
    // Frame layout, status bar, profiler
    "GP_TITLE", "BTN_EXPORT", "BTN_KIT", "BTN_BUILD", "BTN_DUCK", "BTN_FEEDBACK", "TIP_FEEDBACK",
    "NO_AUDIO", "BUILD_NO_EVENTS", "TTL_PROFILER", "LIVE", "WAITING", "EVENTS",
    // Library panel
    "IMPORT_HINT", "CATEGORY_HINT", "BTN_IMPORT_LIB", "TIP_IMPORT_LIB", "BTN_UNDO", "TIP_UNDO",
    "BTN_REDO", "TIP_REDO", "BTN_DEDUPE", "TIP_DEDUPE", "BTN_WATCH", "BTN_WATCH_ON", "SEARCH_HINT",
    "FILTER_ALL", "FILTER_PROJECT", "FILTER_LIBRARY", "BTN_GROUP_VAR", "HINT_GROUP_NAME",
    "VAR_RANDOM", "VAR_RR", "VAR_TOO_MANY", "_name", "COL_NAME", "COL_CATEGORY", "COL_LENGTH",
    "COL_SR", "COL_CH", "COL_PATH", "TIP_DUP_NAME", "CTX_COPY_PATH", "CTX_REVERIFY", "CTX_REMOVE",
    "STALE_REBUILT", "BTN_SELECT_HEAD",
    // Properties, parameter curves, ducking
    "PROP_VARIATION", "PROP_LOOP", "PROP_STREAM", "PROP_COMPRESS", "HINT_BUS", "HINT_PRIORITY",
    "HINT_LOOPSTART", "LBL_LUFS_UNKNOWN", "BTN_NORMALIZE", "HINT_STATE_GROUP", "HINT_STATE_VALUE",
    "NORM_BAD_SETTING", "NORM_SILENT", "NORM_BY_CEILING", "NORM_BY_TARGET", "TIP_TP_CEILING",
    "TTL_RTPC", "BTN_ADD_BINDING", "HINT_PARAM", "TGT_VOLUME", "TGT_PITCH", "DUCK_HELP",
    "DUCK_SRC_HINT", "DUCK_DST_HINT", "BTN_ADD",
    // Chain panel and waveform
    "SELECT_ASSET", "BTN_USE_SAMPLE", "BTN_DELETE", "LIB_CHAIN_NOTE", "TTL_CHAIN", "BTN_PLAY",
    "TIP_PLAY_LOOP", "BTN_PLAY_ORIGINAL", "BTN_STOP", "BTN_MARK_IN", "BTN_MARK_OUT",
    "BTN_SEL_FROM_START", "BTN_SEL_TO_END", "BTN_TRIM_SEL", "BTN_FADEIN_SEL", "BTN_FADEOUT_SEL",
    "CHAIN_APPLIED", "WAVEFORM_EMPTY", "WAVE_HINT",
    // Undo
    "UNDO_EMPTY", "REDO_EMPTY", "UNDO_DONE", "REDO_DONE",
    // Game project
    "GP_BTN_ASSIGN", "GP_BTN_ASSIGN_ALL", "GP_BTN_REBUILD", "GP_BTN_REPLACE", "GP_BTN_RESTORE",
    "GP_BTN_SIDE", "GP_BTN_SKETCH", "GP_BTN_SKETCH_ALL", "GP_BTN_UNASSIGN", "GP_COL_DESC",
    "GP_COL_EVENT", "GP_COL_LEN", "GP_COL_STATUS", "GP_COL_WISH", "GP_KEYS_HINT", "GP_MODE_BOTTOM",
    "GP_MODE_RIGHT", "GP_MODE_WINDOW", "GP_NEED_SELECT", "GP_NO_REQUESTS", "GP_ORPHANS",
    "GP_PARAMS", "GP_PATH_HINT", "GP_PLAY_FAIL", "GP_ST_ASSIGNED", "GP_ST_OK", "GP_ST_PENDING",
    "GP_ST_REMOVING", "GP_TIP_BANK", "GP_TIP_REQUEST", "BTN_BROWSE", "BTN_SCAN", "SK_DIR_BTN",
    // Music sketch
    "SK_ARP", "SK_ASSIGN", "SK_AUDITION", "SK_AU_GM", "SK_AU_HINT", "SK_AU_NONE", "SK_AU_PRESET",
    "SK_AU_RACK", "SK_AU_SECTION", "SK_AU_UI", "SK_BATCH_NONE", "SK_CLOSE", "SK_EXPORT_MID",
    "SK_FALLBACK", "SK_GM", "SK_HINT", "SK_INTRO", "SK_KEY", "SK_MAJOR", "SK_MINOR", "SK_MOOD",
    "SK_RENDER_FAIL", "SK_TAKE", "SK_TARGET", "SK_TEMPO", "SK_TITLE", "SK_TRACK_CHORDS",
    "SK_TRACK_BASS", "SK_TRACK_ARP", "SK_TRACK_DRUMS", "SK_FLOAT",
    // Moods of the request text analysis
    "MOOD_CALM", "MOOD_TENSE", "MOOD_HEROIC", "MOOD_SAD", "MOOD_MYSTERY", "MOOD_UPBEAT",
};

// A key counts as a format key when it starts with "FMT_" or ends with "_FMT", as FMT_VOICES and
// LBL_LUFS_FMT do; GP_TITLE is neither. rfind(prefix, 0) tries position 0 only, so it is a
// starts-with test. The size check keeps compare from starting before the first byte of a key
// shorter than four bytes. Every key in kFormatArgs passes this test, the _ONE forms included.
bool IsFormatKey(const std::string& key) {
    return key.rfind("FMT_", 0) == 0 || (key.size() >= 4 && key.compare(key.size() - 4, 4, "_FMT") == 0);
}

// The argument types a printf format consumes, as letters of kFormatArgs.
// False (with a reason) for anything a translation has no business using:
// positional or '*' arguments, %n, %c, %p, unknown or unfinished conversions.
bool ConsumedArgs(const std::string& format, std::string& types, std::string& error) {
    // types is rebuilt on each call. After a failure it still holds the letters read before the
    // bad conversion, and error names that conversion with the byte offset of its '%'.
    types.clear();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        // start keeps the offset of the '%' for error messages and for the quoted conversion in
        // the last branch. i now points just past the '%'.
        const size_t start = i++;
        // "%%" prints a percent sign and takes no argument. The loop's ++i then steps past the
        // second '%'.
        if (i < format.size() && format[i] == '%') continue;
        while (i < format.size() && std::string("-+ #0").find(format[i]) != std::string::npos) ++i;
        while (i < format.size() && isdigit(static_cast<unsigned char>(format[i]))) ++i;
        // Digits followed by '$' form a positional argument such as %1$s, which would let a
        // translation reorder or reuse the caller's arguments. Digits with no '$' were a field
        // width.
        if (i < format.size() && format[i] == '$') {
            error = "positional argument at " + std::to_string(start);
            return false;
        }
        // Precision is a '.' with optional digits, as in %.2f or %5.1lf. Its value is not limited
        // here.
        if (i < format.size() && format[i] == '.') {
            ++i;
            while (i < format.size() && isdigit(static_cast<unsigned char>(format[i]))) ++i;
        }
        // A '*' in place of a width or precision would take an extra int from the argument list.
        // This catches "%*d" as well as "%.*f".
        if (i < format.size() && format[i] == '*') {
            error = "'*' at " + std::to_string(start);
            return false;
        }
        // Length letters are collected as a string so that "ll" stays distinct from "l". Any other
        // mix, such as "hl", is read here and then rejected below, because no accepted pair
        // matches it.
        std::string length;
        while (i < format.size() && std::string("hlLqjzt").find(format[i]) != std::string::npos) length += format[i++];
        // Reached by a '%' at the end of the text, or one followed only by flags, width, precision
        // or length letters, as in "trailing %".
        if (i >= format.size()) {
            error = "unfinished conversion at " + std::to_string(start);
            return false;
        }
        // Only these pairs are accepted: %s gives s, %d or %i gives i, %u, %x, %X or %o gives u,
        // the same four with ll give U, and floating conversions with no length or with l give d,
        // since printf reads a double for both. For example "%5.1lf" gives d and "%llX" gives U,
        // while %ld, %lu and %hs fall to the error branch.
        const char conv = format[i];
        if (conv == 's' && length.empty()) {
            types += 's';
        } else if ((conv == 'd' || conv == 'i') && length.empty()) {
            types += 'i';
        } else if (std::string("uxXo").find(conv) != std::string::npos && length.empty()) {
            types += 'u';
        } else if (std::string("uxXo").find(conv) != std::string::npos && length == "ll") {
            types += 'U';
        } else if (std::string("fFeEgGaA").find(conv) != std::string::npos && (length.empty() || length == "l")) {
            types += 'd';
        } else {
            // The message quotes the whole conversion from '%' through its letter, e.g.
            // "conversion '%n' at 0". %c, %p and %n all end up here.
            error = "conversion '" + format.substr(start, i - start + 1) + "' at " + std::to_string(start);
            return false;
        }
    }
    // A text with no conversions at all succeeds with types left empty.
    return true;
}

// Reads each .json file in editor/lang under SQ_SOURCE_DIR into a map keyed by the file stem, so
// en.json becomes "en" and pt-BR.json "pt-BR". The map is sorted by code, not by menu order. parse
// is called with exceptions off, so a malformed file gives a discarded value instead of throwing.
// The tests then see that value as not an object; the object check reports it and the other tests
// skip it.
std::map<std::string, json> ShippedLanguages() {
    std::map<std::string, json> files;
    const fs::path dir = fs::path(SQ_SOURCE_DIR) / "editor" / "lang";
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        files[entry.path().stem().string()] = json::parse(text.str(), nullptr, false);
    }
    return files;
}

// The rejected rows cover positional, '*', %n, %c, long-int and short-string conversions, and an
// unfinished trailing '%'.
TEST(ConsumedArgsTest, ReadsConversionsAndRejectsDangerousOnes) {
    const struct {
        const char* format;
        bool ok;
        const char* types;
    } cases[] = {
        {"plain 100%% sure", true, ""},
        {"%s: %d of %u, %llu at %.2f%% (%5.1lf)", true, "siuUdd"},
        {"%-8s|%08.3f|%+d|%x|%llX", true, "sdiuU"},
        {"%1$s", false, ""},
        {"%*d", false, ""},
        {"%n", false, ""},
        {"%c", false, ""},
        {"%ld", false, ""},
        {"%lu", false, ""},
        {"%hs", false, ""},
        {"trailing %", false, ""},
    };
    for (const auto& c : cases) {
        std::string types, error;
        EXPECT_EQ(ConsumedArgs(c.format, types, error), c.ok) << c.format;
        // Letters are compared only on success, since a failing call leaves partial letters
        // behind.
        if (c.ok) {
            EXPECT_EQ(types, c.types) << c.format;
        }
    }
}

// Every shipped file, not only en and ja, must be a JSON object whose values are non-empty
// strings. Its _name must differ from its own code, e.g. "English" rather than "en".
TEST(LangFilesTest, EnglishAndJapaneseAreShippedAsObjectsOfStrings) {
    const std::map<std::string, json> files = ShippedLanguages();
    ASSERT_EQ(files.count("en"), 1u);
    ASSERT_EQ(files.count("ja"), 1u);
    for (const auto& [code, doc] : files) {
        ASSERT_TRUE(doc.is_object()) << code << ".json is not a JSON object";
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            EXPECT_TRUE(it.value().is_string()) << code << ": " << it.key();
            // The emptiness check runs only on strings, because get_ref on any other type throws
            // after the failure above has been recorded.
            if (it.value().is_string()) {
                EXPECT_FALSE(it.value().get_ref<const std::string&>().empty()) << code << ": " << it.key();
            }
        }
        const auto name = doc.find("_name");
        EXPECT_TRUE(name != doc.end() && name->is_string() && name->get_ref<const std::string&>() != code)
            << code << ".json should name its language";
    }
}

// Goes through the editor's own loader, which, unlike ShippedLanguages, must list codes in the
// menu order below rather than sorted. languages holds pairs of code and display name.
TEST(LangFilesTest, ShippedFolderLoadsTwelveLanguagesInMenuOrder) {
    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir((fs::path(SQ_SOURCE_DIR) / "editor" / "lang").string()));
    std::vector<std::string> codes;
    for (const auto& language : i18n.languages) codes.push_back(language.first);
    const std::vector<std::string> expected = {"en", "ja", "de", "es", "fr", "it",
                                               "ko", "pt-BR", "th", "vi", "zh-Hans", "zh-Hant"};
    EXPECT_EQ(codes, expected);
    // EXPECT_EQ does not stop the test, so this guard keeps the two index reads below valid even
    // after the order check has failed.
    ASSERT_GE(i18n.languages.size(), 2u);
    EXPECT_EQ(i18n.languages[0].second, "English");
    EXPECT_EQ(i18n.languages[1].second, "日本語");

    // Texts other tools check word for word.
    i18n.SetLanguage("ja");
    EXPECT_STREQ(i18n.T("BTN_IMPORT_LIB"), "素材棚に登録");
    EXPECT_STREQ(i18n.T("BTN_BUILD"), "バンクをビルド");
    // A key that no file has comes back as the key itself.
    EXPECT_STREQ(i18n.T("NO_SUCH_KEY"), "NO_SUCH_KEY");
    i18n.SetLanguage("fr");
    EXPECT_STREQ(i18n.T("BTN_IMPORT_LIB"), "Ajouter à la bibliothèque");
}

// en.json is the reference. Each file must hold every key of kPlainKeys and kFormatArgs, and
// exactly the key set of English, checked in both directions.
TEST(LangFilesTest, EveryLanguageHasEveryKey) {
    const std::map<std::string, json> files = ShippedLanguages();
    ASSERT_EQ(files.count("en"), 1u);
    const json& english = files.at("en");
    ASSERT_TRUE(english.is_object());
    for (const auto& [code, doc] : files) {
        if (!doc.is_object()) continue;  // reported above
        const std::string file = code + ".json";
        for (const char* key : kPlainKeys) EXPECT_TRUE(doc.contains(key)) << file << " lacks the key " << key;
        for (const auto& [key, args] : kFormatArgs) EXPECT_TRUE(doc.contains(key)) << file << " lacks the key " << key;
        // A key added to English must be translated everywhere, and a key
        // English lacks is a typo that would never be looked up.
        for (auto it = english.begin(); it != english.end(); ++it) {
            EXPECT_TRUE(doc.contains(it.key())) << file << " lacks the key " << it.key() << " that en.json has";
        }
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            EXPECT_TRUE(english.contains(it.key())) << file << " has the key " << it.key() << " that en.json lacks";
        }
    }
}

// Every string in every language is parsed as a printf format. A format key must parse and give
// exactly its kFormatArgs letters in order, so a translation that swaps %s and %d, or drops one,
// fails. For example, GP_BANK_FMT must read a string, an int and two unsigned ints.
TEST(LangFilesTest, FormatTextsTakeTheCallersArgumentsInOrder) {
    for (const auto& [code, doc] : ShippedLanguages()) {
        if (!doc.is_object()) continue;
        for (auto it = doc.begin(); it != doc.end(); ++it) {
            if (!it.value().is_string()) continue;
            const std::string& text = it.value().get_ref<const std::string&>();
            std::string types, error;
            const bool parsed = ConsumedArgs(text, types, error);
            if (IsFormatKey(it.key())) {
                const auto expected = kFormatArgs.find(it.key());
                // ASSERT ends the whole test at the first unlisted format key, since there is no
                // list to compare it with.
                ASSERT_NE(expected, kFormatArgs.end())
                    << code << ".json: format key " << it.key() << " has no entry in kFormatArgs (add its caller's arguments)";
                EXPECT_TRUE(parsed) << code << ".json: " << it.key() << ": " << error;
                // When parsing failed, types holds only the letters before the bad conversion, so
                // this usually fails as well and prints the full text.
                EXPECT_EQ(types, expected->second) << code << ".json: " << it.key() << " = \"" << text << "\"";
            } else {
                // Plain texts may reach a printf-style draw call: no conversions at all.
                EXPECT_EQ(text.find('%'), std::string::npos) << code << ".json: " << it.key() << " = \"" << text << "\"";
            }
            // Texts label buttons and checkboxes, where "##" starts the hidden ID.
            EXPECT_EQ(text.find("##"), std::string::npos) << code << ".json: " << it.key() << " = \"" << text << "\"";
        }
    }
}

// One argument of a sample call.
struct Arg {
    char type;  // as in kFormatArgs
    // Only the member chosen by type is read by FormatWith. 'i' and 'U' both store into i.
    std::string s;
    long long i;
    double d;
};

// Each helper fixes the type letter, so a case table reads like the caller's argument list. U64
// keeps its value as long long, and FormatWith converts it to unsigned long long at the call.
Arg Str(std::string s) { return {'s', std::move(s), 0, 0.0}; }
Arg Int(long long i) { return {'i', "", i, 0.0}; }
Arg U64(long long i) { return {'U', "", i, 0.0}; }
Arg Dbl(double d) { return {'d', "", 0, d}; }

// printf of a format whose conversions were checked above, one conversion at
// a time so each argument reaches snprintf with its own static type.
std::string FormatWith(const std::string& format, const std::vector<Arg>& args) {
    // next indexes the argument for the next conversion. piece holds one formatted conversion at a
    // time, and snprintf cuts it to 512 bytes, terminator included.
    std::string out;
    size_t next = 0;
    char piece[512];
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // "%%" is copied out as one '%'.
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // A conversion ends at its first conversion letter. Everything from '%' up to that letter,
        // including flags, width, precision and length, becomes spec, e.g. "%.1f" or "%llu". This
        // relies on ConsumedArgs having accepted the text first.
        const size_t end = format.find_first_of("sdiuxXofFeEgGaA", i + 1);
        const std::string spec = format.substr(i, end - i + 1);
        i = end;
        // With too few arguments, a visible marker is appended and the rest of the text is
        // dropped.
        if (next >= args.size()) return out + "<missing argument>";
        const Arg& arg = args[next++];
        // The stored letter picks the static type passed to snprintf: const char*, int, unsigned
        // long long, or double.
        switch (arg.type) {
        case 's': std::snprintf(piece, sizeof piece, spec.c_str(), arg.s.c_str()); break;
        case 'i': std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<int>(arg.i)); break;
        case 'U': std::snprintf(piece, sizeof piece, spec.c_str(), static_cast<unsigned long long>(arg.i)); break;
        default: std::snprintf(piece, sizeof piece, spec.c_str(), arg.d); break;
        }
        out += piece;
    }
    return out;
}

// -3 goes through the int branch, 7 through the unsigned long long branch, 2.25 through "%.1f" to
// "2.2", and "%%" becomes one '%'.
TEST(FormatWithTest, FillsEachConversion) {
    EXPECT_EQ(FormatWith("%s: %d, %llu at %.1f%%", {Str("door"), Int(-3), U64(7), Dbl(2.25)}), "door: -3, 7 at 2.2%");
}

// Status messages are formatted into fixed buffers; a translation too long
// for its buffer would be cut, in CJK or Thai text in the middle of a
// character, which then draws as the missing-glyph mark.
TEST(LangFilesTest, StatusTextsFitTheirBuffersWithTheLongestArguments) {
    // bytes is the full buffer size, terminator included, so the filled text must be strictly
    // shorter: a 128-byte buffer fits 127 bytes. The arguments are the widest each case is tested
    // with; INT_MAX, for example, prints ten digits.
    const struct {
        const char* key;
        size_t bytes;
        std::vector<Arg> args;
    } cases[] = {
        {"DEDUPE_DONE_FMT", 128, {Int(INT_MAX)}},
        // The group name field holds 63 bytes; a group has at most 8 members.
        {"VAR_GROUPED_FMT", 160, {Str(std::string(63, 'x')), Int(8)}},
        {"CTX_REMOVED_FMT", 96, {U64(10000000)}},
        {"LUFS_DONE_FMT", 96, {Dbl(-100.0), Dbl(-100.0)}},
        // The longest "which decided" text of each language is checked beside it.
        {"NORM_DONE_FMT", 256, {Dbl(-100.0), Str(" (M)"), Dbl(-100.0), Str(std::string(60, 'x')), Dbl(-100.0), Dbl(-200.0)}},
        {"NORM_MANY_FMT", 256, {Int(INT_MAX), Int(INT_MAX), Int(INT_MAX), Int(INT_MAX), Int(INT_MAX)}},
        {"GP_CODEONLY_FMT", 160, {Int(1000000)}},
    };
    // Every language is filled with the same arguments. A key missing from a file is skipped here
    // because EveryLanguageHasEveryKey reports it.
    for (const auto& [code, doc] : ShippedLanguages()) {
        if (!doc.is_object()) continue;
        for (const auto& c : cases) {
            const auto text = doc.find(c.key);
            if (text == doc.end() || !text->is_string()) continue;  // reported above
            // The translation's own width and precision are applied, so they count toward its
            // length.
            const std::string filled = FormatWith(text->get<std::string>(), c.args);
            // One is added to the size to count the terminator.
            EXPECT_LT(filled.size(), c.bytes) << code << ".json: " << c.key << " needs " << filled.size() + 1
                                              << " bytes, its buffer holds " << c.bytes << ": \"" << filled << "\"";
        }
    }
}

}  // namespace
