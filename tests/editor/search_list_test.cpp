// The asset list after a search: the rows, their order under every sort and
// filter, and the duplicate flags are those that copies of the search's rows
// sorted as the table sorts them would give; edits show at the next search
// without the index being rewritten; the project names and the backups
// listing are kept, not rebuilt, while nothing changed.
#include "editor/editor_app.h"

#include "dsp/wav_writer.h"
#include "tests/editor/gui_driver.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
using sqed::Asset;
using sqed::AssetFilter;

namespace {

const std::string kLangDir = std::string(SQ_SOURCE_DIR) + "/editor/lang";

// The app works in a fresh folder of its own (the backups folder is found
// from the working folder), which is left again afterwards.
class SearchListTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        std::random_device rd;
        dir_ = fs::weakly_canonical(fs::temp_directory_path() / ("sq_search_list_" + std::to_string(rd())));
        fs::create_directories(dir_);
        start_ = fs::current_path();
        fs::current_path(dir_);
        ASSERT_TRUE(app.Init((dir_ / "assets.db").c_str(), kLangDir));
    }
    void TearDown() override {
        app.Shutdown();
        fs::current_path(start_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Rows with few distinct names (so names repeat, in the project and the
    // library), repeated lengths, rates and channel counts; files absent.
    void InsertRows(int count, unsigned seed) {
        std::mt19937 rng(seed);
        const char* const names[] = {"door", "Door", "step_snow", "step", "wind", "", "zap", "a_b", "door "};
        const char* const categories[] = {"foley", "UI", "", "ambience", "Foley"};
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_exec(app.db.Handle(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(app.db.Handle(),
                                     "INSERT INTO assets (path, name, category, description, duration_sec, "
                                     "sample_rate, channels, frame_count, library) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                                     "?7, ?8, ?9)",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        for (int i = 0; i < count; ++i) {
            const std::string path = "/absent/" + std::to_string(rng() % 1000) + "_" + std::to_string(i) + ".wav";
            sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, names[rng() % std::size(names)], -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, categories[rng() % std::size(categories)], -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 4, rng() % 3 == 0 ? "snow crunch" : "", -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(st, 5, 0.5 * static_cast<double>(rng() % 4));
            sqlite3_bind_int(st, 6, rng() % 2 ? 48000 : 44100);
            sqlite3_bind_int(st, 7, static_cast<int>(rng() % 2) + 1);
            sqlite3_bind_int(st, 8, 24000);
            sqlite3_bind_int(st, 9, static_cast<int>(rng() % 2));
            ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        ASSERT_EQ(sqlite3_exec(app.db.Handle(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }

    fs::path dir_;
    fs::path start_;
    sqed::EditorApp app;
};

// What the list showed when it held copies: the statement's rows, stably
// sorted by the column, and the flags counted over the shown project rows.
struct Shown {
    std::vector<Asset> rows;
    std::vector<bool> flags;
};

Shown Expected(sqed::AssetDb& db, const std::string& query, AssetFilter filter, int column, bool ascending) {
    double ms = 0;
    Shown out;
    out.rows = db.SearchWithSql(query, filter, ms);
    auto less = [column](const Asset& a, const Asset& b) {
        switch (column) {
        case 0: return a.name < b.name;
        case 1: return a.category < b.category;
        case 2: return a.durationSec < b.durationSec;
        case 3: return static_cast<uint32_t>(a.sampleRate) < static_cast<uint32_t>(b.sampleRate);
        case 4: return static_cast<uint32_t>(a.channels) < static_cast<uint32_t>(b.channels);
        case 5: return a.path < b.path;
        default: return false;
        }
    };
    if (column >= 0) {
        if (ascending) std::stable_sort(out.rows.begin(), out.rows.end(), less);
        else std::stable_sort(out.rows.begin(), out.rows.end(), [&](const Asset& a, const Asset& b) { return less(b, a); });
    }
    std::unordered_map<std::string, int> counts;
    for (const Asset& a : out.rows) counts[a.name] += a.library ? 0 : 1;
    for (const Asset& a : out.rows) out.flags.push_back(!a.library && counts[a.name] > 1);
    return out;
}

std::string Describe(const Asset& a) {
    return std::to_string(a.id) + "|" + a.name + "|" + a.category + "|" + a.path + "|" + std::to_string(a.durationSec) +
           "|" + std::to_string(a.sampleRate) + "|" + std::to_string(a.channels) + "|" + std::to_string(a.library);
}

// Runs every case through RunSearch and compares the shown list with the
// copies, drawn row by row as the table reads them.
void ExpectListsAgree(sqed::EditorApp& app, const char* stage) {
    const struct {
        const char* query;
        AssetFilter filter;
    } searches[] = {
        {"", AssetFilter::All}, {"", AssetFilter::Project}, {"", AssetFilter::Library},
        {"door", AssetFilter::All}, {"snow", AssetFilter::Project}, {"o", AssetFilter::Library},
        {"d%r", AssetFilter::All}, {"a_b", AssetFilter::All}, {"nothing", AssetFilter::All},
    };
    for (const auto& s : searches) {
        for (int column = -1; column < 6; ++column) {
            for (bool ascending : {true, false}) {
                if (column < 0 && !ascending) continue;
                std::snprintf(app.library.searchBuf, sizeof app.library.searchBuf, "%s", s.query);
                app.library.filter = static_cast<int>(s.filter);
                app.library.sortColumn = column;
                app.library.sortAscending = ascending;
                app.RunSearch();
                const Shown want = Expected(app.db, s.query, s.filter, column, ascending);
                std::vector<std::string> got, expected;
                Asset scratch;
                for (size_t i = 0; i < app.library.results.size(); ++i)
                    got.push_back(Describe(app.library.results.Peek(i, scratch)));
                for (const Asset& a : want.rows) expected.push_back(Describe(a));
                ASSERT_EQ(got, expected) << stage << ": '" << s.query << "' filter " << static_cast<int>(s.filter)
                                         << " column " << column << (ascending ? " up" : " down");
                ASSERT_EQ(app.library.dupFlags, want.flags) << stage << ": '" << s.query << "' column " << column;
            }
        }
    }
}

} // namespace

TEST_F(SearchListTest, SearchSortAndFilterShowWhatCopiesOfTheRowsWould) {
    InsertRows(400, 11);
    ExpectListsAgree(app, "after loading");

    // Edits through the database, each followed by a search: renames onto
    // names that exist and onto new ones, moves to the library and deletes.
    std::mt19937 rng(5);
    for (int i = 0; i < 30; ++i) {
        app.library.searchBuf[0] = '\0';
        app.library.filter = static_cast<int>(AssetFilter::All);
        app.RunSearch();
        const int64_t id = app.library.results.IdAt(rng() % app.library.results.size());
        switch (i % 4) {
        case 0: ASSERT_TRUE(app.db.RenameAsset(id, "door")); break;
        case 1: ASSERT_TRUE(app.db.RenameAsset(id, "new_" + std::to_string(i))); break;
        case 2: ASSERT_TRUE(app.db.SetAssetLibrary(id, rng() % 2)); break;
        default: ASSERT_TRUE(app.db.DeleteAsset(id)); break;
        }
    }
    ExpectListsAgree(app, "after edits");

    // Sorting the shown list again (a click on a column header) keeps the
    // flags with their rows.
    app.library.searchBuf[0] = '\0';
    app.library.sortColumn = -1;
    app.RunSearch();
    app.library.sortColumn = 2;
    app.library.sortAscending = false;
    app.library.SortResults();
    const Shown want = Expected(app.db, "", AssetFilter::All, 2, false);
    ASSERT_EQ(app.library.results.size(), want.rows.size());
    for (size_t i = 0; i < want.rows.size(); ++i) EXPECT_EQ(app.library.results.IdAt(i), want.rows[i].id) << i;
    EXPECT_EQ(app.library.dupFlags, want.flags);
}

TEST_F(SearchListTest, ARenameOrAnImportShowsAtTheNextSearchWithoutRewritingTheIndex) {
    InsertRows(200, 3);
    ASSERT_EQ(sqlite3_exec(app.db.Handle(),
                           "INSERT INTO assets (path, name, duration_sec, sample_rate, channels, frame_count, library) "
                           "VALUES ('/absent/solo.wav', 'solo', 1, 48000, 1, 48000, 0)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    app.RunSearch();
    ASSERT_TRUE(app.library.projectNames.count("solo"));
    const uint64_t epoch = app.db.SearchIndex().Epoch();

    // The only "solo" takes the name of other project rows: it is flagged
    // with them, and its old name leaves the project names.
    int64_t solo = -1;
    for (size_t i = 0; i < app.library.results.size(); ++i) {
        if (app.library.results.NameAt(i) == "solo") solo = app.library.results.IdAt(i);
    }
    ASSERT_GT(solo, 0);
    ASSERT_TRUE(app.db.RenameAsset(solo, "wind"));
    std::snprintf(app.library.searchBuf, sizeof app.library.searchBuf, "wind");
    app.RunSearch();
    bool found = false;
    for (size_t i = 0; i < app.library.results.size(); ++i) {
        if (app.library.results.IdAt(i) != solo) continue;
        found = true;
        EXPECT_TRUE(app.library.dupFlags[i]) << "renamed onto a name other project rows have";
    }
    EXPECT_TRUE(found);
    EXPECT_FALSE(app.library.projectNames.count("solo"));
    EXPECT_TRUE(app.library.projectNames.count("wind"));

    // An imported file is listed and named at once.
    fs::create_directories(dir_ / "snd");
    std::vector<float> samples(4800, 0.25f);
    ASSERT_TRUE(sqdsp::WriteWavFloat((dir_ / "snd" / "fresh_one.wav").string(), samples.data(), 4800, 1, 48000));
    app.library.searchBuf[0] = '\0';
    app.ImportPath((dir_ / "snd").string(), false);
    EXPECT_TRUE(app.library.projectNames.count("fresh_one"));
    found = false;
    for (size_t i = 0; i < app.library.results.size(); ++i)
        found = found || app.library.results.NameAt(i) == "fresh_one";
    EXPECT_TRUE(found);

    EXPECT_EQ(app.db.SearchIndex().Epoch(), epoch) << "a few writes leave the index's rows where they are";
    std::set<std::string> all;
    app.db.ProjectNames(all);
    EXPECT_EQ(app.library.projectNames, all);
}

TEST_F(SearchListTest, TheBackupsFolderIsListedAgainOnlyWhenItChanged) {
    const fs::path originals = dir_ / "sq_originals";
    fs::create_directories(originals);
    std::ofstream(originals / "first.wav") << "x";
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(originals, hourAgo);
    app.RunSearch();
    EXPECT_EQ(app.gameProject.backupNames, (std::set<std::string>{"first"}));

    // Nothing changed in the folder: what the editor noted itself stays.
    app.gameProject.backupNames.insert("noted");
    app.RunSearch();
    EXPECT_EQ(app.gameProject.backupNames, (std::set<std::string>{"first", "noted"}))
        << "the folder was not listed again";

    std::ofstream(originals / "second.wav") << "x";
    fs::last_write_time(originals, hourAgo + std::chrono::minutes(1));
    app.RunSearch();
    EXPECT_EQ(app.gameProject.backupNames, (std::set<std::string>{"first", "second"}));
}

TEST_F(SearchListTest, FramesCopyOutOnlyTheRowsInUse) {
    InsertRows(4000, 8);
    sqtest::GuiDriver gui(app, ImVec2(1280, 720));
    app.RunSearch();
    ASSERT_EQ(app.library.results.size(), 4000u);
    gui.Frames(5);
    EXPECT_EQ(app.library.results.KeptRows(), 0u) << "drawn rows are read, not kept";
    app.SelectAsset(2500);
    app.library.scrollToSelected = true;
    gui.Frames(5);
    EXPECT_EQ(app.library.results.KeptRows(), 1u) << "only the selected row";
}
