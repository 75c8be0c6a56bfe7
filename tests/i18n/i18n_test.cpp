// Language tables: file rules, language order and the lookup fallback.

#include "editor/i18n.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Languages = std::vector<std::pair<std::string, std::string>>;

// Each test gets its own new temporary folder, so language files never leak between tests.
class I18nTest : public ::testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` replaces the trailing XXXXXX in place, which is why it needs the writable
        // buffer of `pattern`.
        std::string pattern = (fs::path(::testing::TempDir()) / "sq_i18n_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The `error_code` overload keeps a failed removal from throwing during teardown.
        fs::remove_all(dir_, ec);
    }
    // Parent folders are created so that names like "sub/sv.json" work. Binary mode keeps the
    // bytes exact, including a byte-order mark.
    void Write(const std::string& name, const std::string& text) {
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    std::string Dir() const { return dir_.string(); }

    fs::path dir_;
};

// Lookup goes current language, then English, then the key itself; "_name" is an ordinary key to
// `T`.
TEST_F(I18nTest, CurrentLanguageFallsBackToEnglishThenToTheKey) {
    Write("en.json", R"({"_name": "English", "A": "a-en", "B": "b-en"})");
    Write("ja.json", R"({"_name": "日本語", "A": "a-ja", "J": "j-ja"})");
    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir(Dir()));
    EXPECT_EQ(i18n.current, "en");

    i18n.SetLanguage("ja");
    ASSERT_EQ(i18n.current, "ja");
    EXPECT_STREQ(i18n.T("A"), "a-ja");
    EXPECT_STREQ(i18n.T("B"), "b-en");  // only in English
    EXPECT_STREQ(i18n.T("J"), "j-ja");
    EXPECT_STREQ(i18n.T("NO_SUCH_KEY"), "NO_SUCH_KEY");
    EXPECT_STREQ(i18n.T("_name"), "日本語");

    i18n.SetLanguage("en");
    EXPECT_STREQ(i18n.T("A"), "a-en");
    // English lacks "J" and Japanese is not consulted, so the key comes back.
    EXPECT_STREQ(i18n.T("J"), "J");  // never falls back to another translation
}

// A count of one takes the current language's singular form where it has
// one; a language without it keeps its own text for every count.
TEST_F(I18nTest, CountOfOneUsesTheCurrentLanguagesSingularForm) {
    // Two singular key patterns are covered: ONE placed before _FMT, and _ONE appended. German has
    // no singular entry at all.
    Write("en.json", R"({"_name": "English", "N_FMT": "%d events", "N_ONE_FMT": "%d event",
                         "FMT_ROWS": "%d rows", "FMT_ROWS_ONE": "%d row"})");
    Write("de.json", R"({"_name": "Deutsch", "N_FMT": "%d Events", "FMT_ROWS": "%d Zeilen"})");
    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir(Dir()));
    const struct {
        const char* language;
        const char* key;
        long long n;
        const char* text;
    } cases[] = {
        {"en", "N_FMT", 1, "%d event"},     {"en", "N_FMT", 0, "%d events"},
        {"en", "N_FMT", 2, "%d events"},    {"en", "FMT_ROWS", 1, "%d row"},
        {"en", "FMT_ROWS", 11, "%d rows"},  {"de", "N_FMT", 1, "%d Events"},
        {"de", "FMT_ROWS", 1, "%d Zeilen"}, {"de", "NO_SUCH_FMT", 1, "NO_SUCH_FMT"},
    };
    // The language is switched per case, so each row stands on its own.
    for (const auto& c : cases) {
        i18n.SetLanguage(c.language);
        EXPECT_STREQ(i18n.N(c.key, c.n), c.text) << c.language << " " << c.key << " " << c.n;
    }
}

// `EXPECT_EQ` on `const char*` compares pointers, so `T` must return the very pointer it was given
// when nothing is loaded.
TEST_F(I18nTest, NothingLoadedReturnsTheKeyItself) {
    sqed::I18n i18n;
    const char* key = "BTN_BUILD";
    EXPECT_EQ(i18n.T(key), key);
    EXPECT_FALSE(i18n.LoadDir((dir_ / "missing").string()));
    EXPECT_TRUE(i18n.tables.empty());
    EXPECT_TRUE(i18n.languages.empty());
    EXPECT_EQ(i18n.T(key), key);
    EXPECT_STREQ(i18n.T("_name"), "_name");
    // A null key yields an empty string rather than a null pointer.
    EXPECT_STREQ(i18n.T(nullptr), "");
}

// English and Japanese come first; the rest follow byte order. "EN" sorts before lowercase,
// "en-GB" before "eng" because '-' is below 'g', and the code starting with byte 0xC3 comes last.
TEST_F(I18nTest, LanguagesAreOrderedEnglishJapaneseThenByBytes) {
    const std::vector<std::string> codes = {"fr", "de", "ja", "en", "eng", "en-GB", "EN", "jaa", "zh", "\xC3\xBC"};
    for (const std::string& code : codes) Write(code + ".json", R"({"K": "v"})");
    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir(Dir()));
    std::vector<std::string> order;
    for (const auto& language : i18n.languages) order.push_back(language.first);
    const std::vector<std::string> expected = {"en", "ja", "EN", "de", "en-GB", "eng", "fr", "jaa", "zh", "\xC3\xBC"};
    EXPECT_EQ(order, expected);
}

TEST_F(I18nTest, DisplayNameIsNameMemberOrTheCode) {
    Write("en.json", R"({"_name": "English"})");
    Write("de.json", R"({"A": "a"})");
    // A non-string display name falls back to the code, just as a missing one does.
    Write("fr.json", R"({"_name": 3})");  // not a string: ignored like any other member
    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir(Dir()));
    const Languages expected = {{"en", "English"}, {"de", "de"}, {"fr", "fr"}};
    EXPECT_EQ(i18n.languages, expected);
}

// Which files of a folder become languages.
struct FileCase {
    const char* name;
    const char* text;
    bool loaded;
};

// The code is taken as the text before ".json". Exactly three files qualify: en, de and a.b.
TEST_F(I18nTest, OnlyJsonObjectFilesDirectlyInTheFolderAreRead) {
    const FileCase cases[] = {
        {"en.json", R"({"K": "en"})", true},
        {"de.json", "\xEF\xBB\xBF{\"K\": \"de\"}", true},  // saved with a byte-order mark
        {"a.b.json", R"({"K": "ab"})", true},               // code is everything before ".json"
        {"up.JSON", R"({"K": "up"})", false},               // extension compared exactly
        {"bak.json.bak", R"({"K": "bak"})", false},
        {"noext", R"({"K": "noext"})", false},
        {"sub/sv.json", R"({"K": "sv"})", false},           // no subfolders
        {"arr.json", R"(["K", "arr"])", false},             // top level not an object
        {"str.json", R"("just text")", false},
        {"bad.json", R"({"K": "bad",)", false},             // does not parse
        {"empty.json", "", false},
        {"com.json", "// note\n{\"K\": \"com\"}", false},    // comments are not JSON
    };
    for (const FileCase& c : cases) Write(c.name, c.text);
    // A folder whose name ends in ".json" must not be read as a language.
    fs::create_directories(dir_ / "folder.json");  // a folder with the right name
    Write("folder.json/x.txt", "x");

    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir(Dir()));
    for (const FileCase& c : cases) {
        const std::string stem = fs::path(c.name).filename().string();
        // Rebuilds the expected code the same way: the file name up to its last ".json", or the
        // whole name if it has none.
        const std::string code = stem.substr(0, stem.rfind(".json") == std::string::npos ? stem.size() : stem.rfind(".json"));
        EXPECT_EQ(i18n.tables.count(code) != 0, c.loaded) << c.name;
    }
    EXPECT_EQ(i18n.tables.count("folder"), 0u);
    EXPECT_EQ(i18n.languages.size(), 3u);
}

TEST_F(I18nTest, NonStringMembersAreIgnored) {
    Write("en.json", R"({"A": "a-en", "N": "n-en", "O": "o-en", "Z": "z-en"})");
    // Only string values enter the table. For the others, `T` falls back to English, and "L" is in
    // neither table, so it returns the key.
    Write("fr.json", R"({"A": "a-fr", "N": 5, "O": {"x": "y"}, "Z": null, "L": ["l"], "B": true})");
    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir(Dir()));
    const std::map<std::string, std::string> expected = {{"A", "a-fr"}};
    EXPECT_EQ(i18n.tables.at("fr"), expected);
    i18n.SetLanguage("fr");
    EXPECT_STREQ(i18n.T("A"), "a-fr");
    EXPECT_STREQ(i18n.T("N"), "n-en");
    EXPECT_STREQ(i18n.T("O"), "o-en");
    EXPECT_STREQ(i18n.T("Z"), "z-en");
    EXPECT_STREQ(i18n.T("L"), "L");
}

// A second `LoadDir` replaces the tables rather than merging them. Without an English file it
// returns false, yet it still loads the other languages.
TEST_F(I18nTest, LoadDirReportsEnglishAndReplacesEverything) {
    Write("one/en.json", R"({"A": "one"})");
    Write("one/ja.json", R"({"A": "ichi"})");
    Write("two/de.json", R"({"A": "zwei", "D": "d"})");
    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir((dir_ / "one").string()));
    i18n.SetLanguage("ja");

    // No English file: false, yet the other languages are there.
    EXPECT_FALSE(i18n.LoadDir((dir_ / "two").string()));
    EXPECT_EQ(i18n.tables.count("en"), 0u);
    EXPECT_EQ(i18n.tables.count("ja"), 0u);
    const Languages expected = {{"de", "de"}};
    EXPECT_EQ(i18n.languages, expected);
    // `current` still says "ja" although no Japanese table exists, so `T` finds neither "ja" nor
    // "en" and returns the key.
    EXPECT_EQ(i18n.current, "ja");  // LoadDir leaves the choice alone
    EXPECT_STREQ(i18n.T("A"), "A");

    i18n.SetLanguage("de");
    EXPECT_STREQ(i18n.T("A"), "zwei");

    // A folder that cannot be listed empties everything.
    EXPECT_FALSE(i18n.LoadDir((dir_ / "one" / "en.json").string()));
    EXPECT_TRUE(i18n.tables.empty());
    EXPECT_TRUE(i18n.languages.empty());
    EXPECT_STREQ(i18n.T("A"), "A");
}

TEST_F(I18nTest, SetLanguageFallsBackToEnglishForUnknownCodes) {
    Write("en.json", R"({"A": "a-en"})");
    Write("ja.json", R"({"A": "a-ja"})");
    sqed::I18n i18n;
    ASSERT_TRUE(i18n.LoadDir(Dir()));
    const struct {
        const char* code;
        const char* expected;
    } cases[] = {{"ja", "ja"}, {"fr", "en"}, {"", "en"}, {"JA", "en"}, {"ja ", "en"}, {"en", "en"}};
    for (const auto& c : cases) {
        // Resetting to "ja" before each case shows that the result comes from `SetLanguage`, not
        // from the previous case.
        i18n.current = "ja";
        i18n.SetLanguage(c.code);
        EXPECT_EQ(i18n.current, c.expected) << "'" << c.code << "'";
    }
}

}  // namespace
