// AssetDb: schema and migrations, clamps, search rules, dedupe, settings and
// the files Open must refuse without touching them.
#include "library/asset_db.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqed::Asset;
using sqed::AssetDb;
using sqed::AssetFilter;
using sqtest::TempFolder;

namespace {

// Runs SQL directly on a file, outside AssetDb.
void Exec(const fs::path& file, const std::string& sql) {
    // Opens its own connection, so the statement runs beside any AssetDb already open on the same
    // file; sqlite3_open creates the file when it is missing, which is how the tests build a
    // schema by hand.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The error text is copied before sqlite3_free releases it, so the assertion below can still
    // print it after the connection is gone.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    // Asserting only after the close keeps a failed statement from returning early with the
    // connection still open.
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// "name|type|notnull|default" for every column of table assets.
std::vector<std::string> Columns(const fs::path& file) {
    std::vector<std::string> cols;
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA table_info(assets)", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int c) {
            const unsigned char* t = sqlite3_column_text(st, c);
            // A NULL column (no default) becomes the text "NULL" so it can be told apart from an
            // empty default.
            return std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        };
        cols.push_back(text(1) + "|" + text(2) + "|" + text(3) + "|" + text(4));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return cols;
}

// Inserts through a separate connection with fixed probe values (1.5 s, 48 kHz, stereo, 72000
// frames), so an AssetDb already open on the file must pick up rows it did not write; returns the
// new rowid.
int64_t Insert(const fs::path& file, const std::string& path, const std::string& name, int library,
               const std::string& category = "", int64_t fileSize = 0) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO assets (path, name, category, duration_sec, sample_rate, channels, "
                       "frame_count, library, file_size) VALUES (?1, ?2, ?3, 1.5, 48000, 2, 72000, ?4, ?5)",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, category.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 4, library);
    sqlite3_bind_int64(st, 5, fileSize);
    // The step result is not checked; a test that needs the row reads it back by id.
    sqlite3_step(st);
    sqlite3_finalize(st);
    const int64_t id = sqlite3_last_insert_rowid(db);
    sqlite3_close(db);
    return id;
}

// Keeps result order, so comparing the vectors checks sort order as well as membership.
std::vector<std::string> Names(const std::vector<Asset>& rows) {
    std::vector<std::string> names;
    for (const Asset& a : rows) names.push_back(a.name);
    return names;
}

// Reads raw bytes in binary mode; the tests compare these snapshots to prove that an open changed
// nothing on disk.
std::string FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Members initialise in declaration order, so file is built from dir, and db, declared last, is
// destroyed before the folder.
class AssetDbTest : public ::testing::Test {
protected:
    // Each TEST_F therefore starts from a freshly created file holding the current schema and no
    // rows.
    void SetUp() override { ASSERT_TRUE(db.Open(file.c_str())); }
    TempFolder dir;
    fs::path file = dir / "assets.db";
    AssetDb db;
};

} // namespace

TEST(AssetDbOpen, OldTenColumnFileGainsMigratedColumnsOnceAndRowsReadDefaults) {
    TempFolder dir;
    const fs::path file = dir / "old.db";
    // Builds the ten-column table by hand and leaves out every migrated column, so the first Open
    // has to add all fourteen.
    Exec(file,
         "CREATE TABLE assets (id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, name TEXT NOT NULL, "
         "category TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', duration_sec REAL NOT NULL, "
         "sample_rate INTEGER NOT NULL, channels INTEGER NOT NULL, frame_count INTEGER NOT NULL, peaks BLOB);");
    Exec(file, "INSERT INTO assets (path, name, duration_sec, sample_rate, channels, frame_count) "
               "VALUES ('/old/b.wav', 'b', 2.0, 44100, 1, 88200)");

    {
        // The scope closes this connection before the schema is read back through a separate one.
        AssetDb db;
        ASSERT_TRUE(db.Open(file.c_str()));
    }
    // The ten original columns keep their order and the fourteen added ones follow, each NOT NULL
    // with a default, so rows written before the migration read lufs 999 and priority 50.
    const std::vector<std::string> expected = {
        "id|INTEGER|0|NULL", "path|TEXT|1|NULL", "name|TEXT|1|NULL", "category|TEXT|1|''",
        "description|TEXT|1|''", "duration_sec|REAL|1|NULL", "sample_rate|INTEGER|1|NULL",
        "channels|INTEGER|1|NULL", "frame_count|INTEGER|1|NULL", "peaks|BLOB|0|NULL",
        "chain|TEXT|1|''", "looping|INTEGER|1|0", "streaming|INTEGER|1|0", "rtpc|TEXT|1|''",
        "compressed|INTEGER|1|0", "library|INTEGER|1|0", "variation|TEXT|1|''",
        "loop_start_ms|REAL|1|0", "file_size|INTEGER|1|0", "lufs|REAL|1|999",
        "priority|INTEGER|1|50", "state_group|TEXT|1|''", "state_value|TEXT|1|''", "bus|TEXT|1|''"};
    EXPECT_EQ(Columns(file), expected);

    // Snapshot taken after the migration; the byte comparison at the end shows the second Open
    // adds no columns and writes nothing.
    const std::string afterFirst = FileBytes(file);
    {
        AssetDb db;
        ASSERT_TRUE(db.Open(file.c_str()));
        double ms = -1;
        // The row is found by its name "b"; ms starts at -1 only as a value Search overwrites.
        const auto rows = db.Search("b", AssetFilter::All, ms);
        ASSERT_EQ(rows.size(), 1u);
        const Asset& b = rows[0];
        EXPECT_EQ(b.path, "/old/b.wav");
        EXPECT_EQ(b.sampleRate, 44100);
        EXPECT_EQ(b.channels, 1);
        EXPECT_EQ(b.frameCount, 88200);
        EXPECT_DOUBLE_EQ(b.lufs, 999.0);
        EXPECT_EQ(b.priority, 50);
        EXPECT_EQ(b.fileSize, 0u);
        EXPECT_FALSE(b.library);
        EXPECT_EQ(db.GetChain(b.id), "");
        EXPECT_EQ(db.GetRtpc(b.id), "");
    }
    EXPECT_EQ(Columns(file), expected);
    EXPECT_EQ(FileBytes(file), afterFirst) << "a second open must change nothing";
}

TEST(AssetDbOpen, RefusesSecondOpenAndWorksAgainAfterClose) {
    TempFolder dir;
    AssetDb db;
    ASSERT_TRUE(db.Open((dir / "a.db").c_str()));
    // A second Open while one connection is live fails and must not even create b.db.
    EXPECT_FALSE(db.Open((dir / "b.db").c_str()));
    EXPECT_FALSE(fs::exists(dir / "b.db"));
    EXPECT_TRUE(db.SetSetting("k", "v")) << "the first connection is untouched";
    db.Close();
    // After Close the getter answers with the fallback, as a closed AssetDb does everywhere.
    EXPECT_EQ(db.GetSetting("k", "closed"), "closed");
    ASSERT_TRUE(db.Open((dir / "a.db").c_str()));
    // The setting written before Close was persisted, so reopening the same file reads "v".
    EXPECT_EQ(db.GetSetting("k", "closed"), "v");
}

TEST(AssetDbOpen, BadFilesFailAndAreLeftUntouched) {
    TempFolder dir;
    // Not an SQLite file: random bytes, and a text file longer than a header.
    std::mt19937 rng(7);
    std::string random(5000, '\0');
    for (char& c : random) c = static_cast<char>(rng());
    const std::string text(4096, 'x');
    // Both contents go to the same path; each ofstream truncates the previous content before
    // writing.
    for (const std::string& content : {random, text}) {
        const fs::path file = dir / "notadb.db";
        {
            std::ofstream out(file, std::ios::binary);
            out << content;
        }
        AssetDb db;
        EXPECT_FALSE(db.Open(file.c_str()));
        EXPECT_FALSE(db.IsOpen());
        // Besides refusing, Open leaves the bytes intact and creates neither a rollback journal
        // nor a WAL file next to it.
        EXPECT_EQ(FileBytes(file), content);
        EXPECT_FALSE(fs::exists(dir / "notadb.db-journal"));
        EXPECT_FALSE(fs::exists(dir / "notadb.db-wal"));
    }
    // A path inside a missing folder creates nothing.
    AssetDb db;
    // Open does not create parent folders, so a path inside a missing folder fails and leaves no
    // folder behind.
    EXPECT_FALSE(db.Open((dir / "missing" / "x.db").c_str()));
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // A folder is not a database file.
    fs::create_directories(dir / "folder.db");
    // A directory is refused even though its name ends in .db.
    EXPECT_FALSE(db.Open((dir / "folder.db").c_str()));
}

// Another application's SQLite file (tables, none of them ours) is refused
// byte for byte untouched: our schema is never added to it. A file that
// already holds our table opens as before.
TEST(AssetDbOpen, RefusesAnotherApplicationsDatabase) {
    TempFolder dir;
    const fs::path foreign = dir / "notes.db";
    // A valid SQLite file holding rows, but with no table named assets.
    Exec(foreign, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES ('hi')");
    const std::string before = FileBytes(foreign);
    AssetDb db;
    EXPECT_FALSE(db.Open(foreign.c_str()));
    // OpenExisting applies the same refusal as Open, not only the check that the file exists.
    EXPECT_FALSE(db.OpenExisting(foreign.c_str()));
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(FileBytes(foreign), before);
    EXPECT_TRUE(Columns(foreign).empty()) << "no assets table was added";

    // Ours, even when it holds only the assets table, and an empty file.
    const fs::path ours = dir / "ours.db";
    // The old ten-column table alone is enough to be recognised as ours; Open then migrates it.
    Exec(ours, "CREATE TABLE assets (id INTEGER PRIMARY KEY, path TEXT UNIQUE NOT NULL, name TEXT NOT NULL, "
               "category TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '', "
               "duration_sec REAL NOT NULL, sample_rate INTEGER NOT NULL, channels INTEGER NOT NULL, "
               "frame_count INTEGER NOT NULL, peaks BLOB)");
    EXPECT_TRUE(db.Open(ours.c_str()));
    db.Close();
    // A zero-byte file is accepted and gets the schema, as a brand-new file would.
    std::ofstream(dir / "empty.db").close();
    EXPECT_TRUE(db.Open((dir / "empty.db").c_str()));
}

// Commands that only read open without creating: a mistyped name leaves
// nothing behind.
TEST(AssetDbOpen, OpenExistingNeverCreatesAFile) {
    TempFolder dir;
    AssetDb db;
    // OpenExisting fails on a missing path rather than creating an empty database there.
    EXPECT_FALSE(db.OpenExisting((dir / "typo.db").c_str()));
    EXPECT_FALSE(fs::exists(dir / "typo.db"));
    ASSERT_TRUE(db.Open((dir / "real.db").c_str()));
    db.Close();
    // The file Open created just before is accepted.
    EXPECT_TRUE(db.OpenExisting((dir / "real.db").c_str()));
}

// Another connection holding the write lock for a moment (as a headless
// import in another process does) delays an import instead of failing it.
TEST(AssetDbOpen, AnImportWaitsOutABriefLockOfAnotherConnection) {
    TempFolder dir;
    const fs::path file = dir / "assets.db";
    AssetDb db;
    ASSERT_TRUE(db.Open(file.c_str()));
    sqlite3* other = nullptr;
    // A second raw connection on the same file takes the write lock with BEGIN EXCLUSIVE before
    // the import starts.
    ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The thread commits after 300 ms, so the import must wait at least that long instead of
    // failing on the busy lock.
    std::thread release([other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    std::string error;
    double ms = 0;
    // NameOnly takes the asset name from the file's stem, which is why the search below finds
    // "rain".
    const bool ok = db.ImportFile("/cloud/x/rain.wav", "", sqed::ImportMode::NameOnly, error, ms);
    // Joined before sqlite3_close, because the thread still uses the other connection to commit.
    release.join();
    sqlite3_close(other);
    EXPECT_TRUE(ok) << error;
    // 200 ms leaves margin below the 300 ms sleep while still showing the import was held up by
    // the lock.
    EXPECT_GE(ms, 200.0) << "the import waited for the lock";
    double searchMs = 0;
    EXPECT_EQ(Names(db.Search("rain", AssetFilter::All, searchMs)), std::vector<std::string>{"rain"});
}

// A default-constructed AssetDb was never opened: readers return false, empty or the fallback,
// writers return false or 0.
TEST(AssetDbClosed, EveryMethodFailsQuietly) {
    AssetDb db;
    Asset a;
    double ms = 5;
    EXPECT_FALSE(db.GetAssetById(1, a));
    EXPECT_TRUE(db.Search("", AssetFilter::All, ms).empty());
    // Search resets ms to 0 even when it does no work, so callers never read a stale time.
    EXPECT_EQ(ms, 0.0);
    EXPECT_FALSE(db.SetAssetPriority(1, 3));
    EXPECT_FALSE(db.RenameAsset(1, "x"));
    EXPECT_EQ(db.GetChain(1), "");
    EXPECT_EQ(db.GetSetting("k", "fb"), "fb");
    EXPECT_FALSE(db.SetSetting("k", "v"));
    EXPECT_EQ(db.DedupeLibrary(), 0);
}

TEST_F(AssetDbTest, UpdatesClampAndStoreWhatTheRowReadsBack) {
    const int64_t id = Insert(file, "/s/a.wav", "a", 0);
    struct Case {
        int priority;
        double loopStart;
        int expectPriority;
        double expectLoopStart;
    };
    // Each case overwrites both fields: priority is clamped to 0..100 (250 to 100, -3 to 0) and
    // loop start is floored at 0 (-5 to 0), while in-range values like 77 and 12.5 are kept.
    const Case cases[] = {{250, -5.0, 100, 0.0}, {-3, 12.5, 0, 12.5}, {77, 0.0, 77, 0.0}};
    for (const Case& c : cases) {
        EXPECT_TRUE(db.SetAssetPriority(id, c.priority));
        EXPECT_TRUE(db.SetAssetLoopStart(id, c.loopStart));
        Asset a;
        ASSERT_TRUE(db.GetAssetById(id, a));
        EXPECT_EQ(a.priority, c.expectPriority) << c.priority;
        EXPECT_DOUBLE_EQ(a.loopStartMs, c.expectLoopStart) << c.loopStart;
    }

    // The flags are looping, streaming and compressed, as read back below; true, false, true shows
    // that the middle value and the last one are not swapped.
    EXPECT_TRUE(db.SetAssetFlags(id, true, false, true));
    EXPECT_TRUE(db.SetAssetBus(id, "sfx"));
    EXPECT_TRUE(db.SetAssetState(id, "area", "cave"));
    EXPECT_TRUE(db.SetAssetVariation(id, "roundrobin"));
    EXPECT_TRUE(db.SetAssetLibrary(id, true));
    EXPECT_TRUE(db.UpdateLufs(id, -14.25));
    // Five billion needs more than 32 bits, so the size must be bound and read as a 64-bit
    // integer.
    EXPECT_TRUE(db.UpdateFileSize(id, 5000000000ull));
    sqed::AudioFileInfo info;
    info.sampleRate = 44100;
    info.channels = 1;
    info.frameCount = 441;
    info.durationSec = 0.01;
    // UpdateProbe replaces the four audio properties probed from the file; the row was inserted
    // with 48000 Hz, stereo, 72000 frames and 1.5 s.
    EXPECT_TRUE(db.UpdateProbe(id, info));
    Asset a;
    ASSERT_TRUE(db.GetAssetById(id, a));
    EXPECT_TRUE(a.looping);
    EXPECT_FALSE(a.streaming);
    EXPECT_TRUE(a.compressed) << "compressed is bound as ?4, the id as ?3";
    EXPECT_EQ(a.bus, "sfx");
    EXPECT_EQ(a.stateGroup, "area");
    EXPECT_EQ(a.stateValue, "cave");
    EXPECT_EQ(a.variation, "roundrobin");
    EXPECT_TRUE(a.library);
    EXPECT_DOUBLE_EQ(a.lufs, -14.25);
    EXPECT_EQ(a.fileSize, 5000000000ull);
    EXPECT_EQ(a.sampleRate, 44100);
    EXPECT_EQ(a.channels, 1);
    EXPECT_EQ(a.frameCount, 441);
    EXPECT_DOUBLE_EQ(a.durationSec, 0.01);

    // Chain text is stored verbatim and read back unchanged; no JSON parsing is involved.
    EXPECT_TRUE(db.SetChain(id, R"([{"db":-6.0,"type":"gain"}])"));
    EXPECT_TRUE(db.SetRtpc(id, "[]"));
    EXPECT_EQ(db.GetChain(id), R"([{"db":-6.0,"type":"gain"}])");
    EXPECT_EQ(db.GetRtpc(id), "[]");
    // An id with no row reads as an empty chain, not as an error.
    EXPECT_EQ(db.GetChain(id + 100), "");

    // An update of an id that does not exist changes nothing and succeeds.
    EXPECT_TRUE(db.UpdateLufs(id + 100, 1.0));
}

TEST_F(AssetDbTest, RenameRefusesEmptyNameAndKeepsTheOld) {
    const int64_t id = Insert(file, "/s/a.wav", "a", 0);
    // An empty name is refused and the stored name is left as it was.
    EXPECT_FALSE(db.RenameAsset(id, ""));
    Asset a;
    ASSERT_TRUE(db.GetAssetById(id, a));
    EXPECT_EQ(a.name, "a");
    EXPECT_TRUE(db.RenameAsset(id, "b"));
    ASSERT_TRUE(db.GetAssetById(id, a));
    EXPECT_EQ(a.name, "b");
}

TEST_F(AssetDbTest, DeleteRemovesOnlyTheRow) {
    const int64_t a = Insert(file, "/s/a.wav", "a", 0);
    const int64_t b = Insert(file, "/s/b.wav", "b", 0);
    // Deleting one row leaves the other row still readable by its id.
    EXPECT_TRUE(db.DeleteAsset(a));
    Asset out;
    EXPECT_FALSE(db.GetAssetById(a, out));
    EXPECT_TRUE(db.GetAssetById(b, out));
}

TEST_F(AssetDbTest, SearchFiltersSortsAndBindsTheQueryAsAValue) {
    Insert(file, "/s/zeta.wav", "Zeta", 1, "ui");
    Insert(file, "/s/alpha.wav", "alpha", 1, "doors");
    Insert(file, "/s/door_1.wav", "door_1", 0, "foley");
    Insert(file, "/s/doorX1.wav", "doorX1", 0, "foley");
    Insert(file, "/s/quote.wav", "it's 100%", 0, "voice");
    // Insert has no description parameter, so the description is set with raw SQL to test matching
    // on that column.
    Exec(file, "UPDATE assets SET description = 'creaky hinge' WHERE name = 'Zeta'");

    struct Case {
        const char* query;
        AssetFilter filter;
        std::vector<std::string> names;
    };
    // Matching is case-insensitive over name, category and description; "doorX1" sorts before
    // "door_1" because 'X' (0x58) is below '_' (0x5F) in binary order, and "DOOR" finds alpha
    // through its category "doors".
    const Case cases[] = {
        // ORDER BY name is SQLite's binary order: upper case sorts first.
        {"", AssetFilter::All, {"Zeta", "alpha", "doorX1", "door_1", "it's 100%"}},
        {"", AssetFilter::Library, {"Zeta", "alpha"}},
        {"", AssetFilter::Project, {"doorX1", "door_1", "it's 100%"}},
        {"DOOR", AssetFilter::All, {"alpha", "doorX1", "door_1"}},  // name or category, any case
        {"door", AssetFilter::Project, {"doorX1", "door_1"}},
        {"hinge", AssetFilter::All, {"Zeta"}},                     // description
        {"door_1", AssetFilter::All, {"doorX1", "door_1"}},        // "_" stays a LIKE wildcard
        {"100%", AssetFilter::All, {"it's 100%"}},
        {"it's", AssetFilter::All, {"it's 100%"}},                 // a quote is data, not SQL
        {"'; DROP TABLE assets; --", AssetFilter::All, {}},
        {"nothing", AssetFilter::All, {}},
    };
    for (const Case& c : cases) {
        double ms = -1;
        EXPECT_EQ(Names(db.Search(c.query, c.filter, ms)), c.names) << c.query;
        // Every search reports a non-negative time, including those that match nothing.
        EXPECT_GE(ms, 0.0);
    }
    double ms = 0;
    // All five rows remain, so the injection-shaped query was only ever bound as a pattern.
    EXPECT_EQ(db.Search("", AssetFilter::All, ms).size(), 5u) << "the table survived";
}

TEST_F(AssetDbTest, SearchListsRowsOfEqualNameInIdOrder) {
    // Paths, categories and library flags are chosen so that no other column orders the rows the
    // way their ids do; only the id breaks the tie.
    const int64_t first = Insert(file, "/s/z/hit.wav", "hit", 1, "zz");
    const int64_t second = Insert(file, "/s/a/hit.wav", "hit", 0, "aa");
    const int64_t third = Insert(file, "/s/m/hit.wav", "hit", 1, "");
    double ms = 0;
    std::vector<int64_t> ids;
    for (const Asset& a : db.Search("hit", AssetFilter::All, ms)) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<int64_t>{first, second, third}));
}

// Results large enough to pass every step of the result buffer's growth
// (256, 1,024 and 16,384 rows) come back whole, in name then id order, with
// every field of every row.
TEST_F(AssetDbTest, LargeSearchesKeepEveryRowInOrder) {
    // 17000 exceeds the last growth step of 16384 rows, so every growth step is passed in the All
    // search.
    const int kRows = 17000;
    // Writes through the db's own connection, in one transaction, so the 17000 inserts commit
    // once.
    sqlite3* h = db.Handle();
    ASSERT_EQ(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h,
                                 "INSERT INTO assets (path, name, category, description, duration_sec, "
                                 "sample_rate, channels, frame_count, library, bus, priority, file_size) "
                                 "VALUES (?1, ?2, 'cat', 'a longer description text', ?3, 48000, 2, ?4, ?5, "
                                 "'sfx', ?6, ?7)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    for (int i = 0; i < kRows; ++i) {
        // Names repeat every 1,000 rows, so equal names must come in id order.
        char name[32];
        // 7919 shares no factor with 1000, so i * 7919 % 1000 runs through all 1000 names in every
        // block of 1000 rows; each name occurs 17 times.
        std::snprintf(name, sizeof name, "snd_%04d", (i * 7919) % 1000);
        const std::string path = "/Volumes/Sounds/some/long/folder/name/" + std::to_string(i) + ".wav";
        sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 3, i / 1000.0);
        // frame_count holds the insert index i, from which the checks below rebuild every expected
        // field.
        sqlite3_bind_int64(st, 4, i);
        // Every third row, starting at i = 0, is a library row: (17000 + 2) / 3 = 5667 of them,
        // leaving 11333 project rows.
        sqlite3_bind_int(st, 5, i % 3 == 0 ? 1 : 0);
        sqlite3_bind_int(st, 6, i % 101);
        sqlite3_bind_int64(st, 7, 1000 + i);
        ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
        // Reset lets the one prepared statement be reused for the next row; every parameter is
        // bound again each pass.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    struct Case {
        AssetFilter filter;
        size_t rows;
    };
    const Case cases[] = {
        {AssetFilter::All, static_cast<size_t>(kRows)},
        {AssetFilter::Project, static_cast<size_t>(kRows - (kRows + 2) / 3)},
        {AssetFilter::Library, static_cast<size_t>((kRows + 2) / 3)},
    };
    for (const Case& c : cases) {
        double ms = -1;
        const std::vector<Asset> rows = db.Search("", c.filter, ms);
        ASSERT_EQ(rows.size(), c.rows) << static_cast<int>(c.filter);
        // Strictly positive: a search over thousands of rows takes measurable time.
        EXPECT_GT(ms, 0.0);
        for (size_t r = 0; r < rows.size(); ++r) {
            const Asset& a = rows[r];
            const int i = static_cast<int>(a.frameCount);  // the row's insert index
            // The table was empty and rows went in one after another, so rowids run 1 to 17000 and
            // id is i + 1.
            ASSERT_EQ(a.id, i + 1);
            if (r > 0) {
                const Asset& prev = rows[r - 1];
                // Sorted by name, then by id among equal names.
                ASSERT_TRUE(prev.name < a.name || (prev.name == a.name && prev.id < a.id)) << r;
            }
            ASSERT_EQ(a.path, "/Volumes/Sounds/some/long/folder/name/" + std::to_string(i) + ".wav");
            ASSERT_EQ(a.library, i % 3 == 0);
            ASSERT_EQ(a.description, "a longer description text");
            ASSERT_EQ(a.category, "cat");
            ASSERT_EQ(a.bus, "sfx");
            ASSERT_EQ(a.priority, i % 101);
            ASSERT_EQ(a.fileSize, static_cast<uint64_t>(1000 + i));
            ASSERT_DOUBLE_EQ(a.durationSec, i / 1000.0);
            // lufs was never inserted, so every row carries the column default 999.
            ASSERT_EQ(a.lufs, 999.0);
        }
    }
}

// Search reads an index that holds every listed column, never the table rows
// with their peak blobs (hundreds of kilobytes each, read through overflow
// pages); project listings use the project rows' own index.
TEST_F(AssetDbTest, SearchPlansNeverReadTheTableRows) {
    // The column list and LIKE conditions of Search's statement, so the plan checked is the one
    // that statement gets.
    const std::string select =
        "EXPLAIN QUERY PLAN SELECT id, path, name, category, description, duration_sec, sample_rate, "
        "channels, frame_count, looping, streaming, compressed, library, variation, bus, loop_start_ms, "
        "state_group, state_value, priority, lufs, file_size FROM assets WHERE (name LIKE ?1 OR "
        "category LIKE ?1 OR description LIKE ?1)";
    const struct {
        const char* filter;
        const char* plan;
    } cases[] = {
        {"", "SCAN assets USING COVERING INDEX idx_assets_search"},
        {" AND library = 1", "SCAN assets USING COVERING INDEX idx_assets_search"},
        {" AND library = 0", "SCAN assets USING COVERING INDEX idx_assets_search_project"},
    };
    for (const auto& c : cases) {
        // ORDER BY name is appended so that the plan must also deliver the sort order from the
        // index, without a separate sort step.
        const std::string sql = select + c.filter + " ORDER BY name";
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), sql.c_str(), -1, &st, nullptr), SQLITE_OK);
        std::vector<std::string> steps;
        while (sqlite3_step(st) == SQLITE_ROW)
            steps.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 3)));
        sqlite3_finalize(st);
        // Exactly one step each: a scan of a covering index, with no table lookups and no
        // temporary sort.
        EXPECT_EQ(steps, std::vector<std::string>{c.plan}) << c.filter;
    }
}

TEST_F(AssetDbTest, SearchKeepsDefaultsWhenLaterColumnsAreNotText) {
    const int64_t id = Insert(file, "/s/a.wav", "a", 0);
    // Rows written by other tools may hold NULL where text is expected: such
    // columns leave the record's defaults in place.
    Exec(file, "CREATE TABLE t AS SELECT * FROM assets; DROP TABLE assets;"
               "CREATE TABLE assets AS SELECT * FROM t; DROP TABLE t;"
               "UPDATE assets SET variation = NULL, bus = NULL, priority = 7, lufs = -20, file_size = 9");
    // The db was opened before the table was replaced under it and still searches the new table.
    double ms = 0;
    const auto rows = db.Search("", AssetFilter::All, ms);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].variation, "");
    // 7, -20 and 9 were written, yet the record reads 50, 999 and 0, the defaults, once variation
    // and bus earlier in the row are NULL.
    EXPECT_EQ(rows[0].priority, 50);
    EXPECT_DOUBLE_EQ(rows[0].lufs, 999.0);
    EXPECT_EQ(rows[0].fileSize, 0u);
}

TEST_F(AssetDbTest, DedupeKeepsTheOldestLibraryRowOfEachNameAndSize) {
    TempFolder files;
    auto makeFile = [&](const std::string& name, size_t bytes) {
        const fs::path p = files / name;
        // The temporary stream is closed at the end of this statement, so the file holds its bytes
        // before its path is inserted.
        std::ofstream(p, std::ios::binary) << std::string(bytes, 'a');
        return p.string();
    };
    // Rows are inserted with file_size 0; DedupeLibrary fills sizes from the files on disk before
    // it groups rows.
    const int64_t oldest = Insert(file, makeFile("a1.wav", 100), "hit", 1);
    const int64_t newer = Insert(file, makeFile("a2.wav", 100), "hit", 1);
    const int64_t otherSize = Insert(file, makeFile("a3.wav", 101), "hit", 1);
    // A project row (library 0) with the same name and size is outside dedupe.
    const int64_t project = Insert(file, makeFile("a4.wav", 100), "hit", 0, "", 100);
    // No file exists at this path, so its size stays 0 and the row is kept.
    const int64_t missing = Insert(file, (files / "gone.wav").string(), "hit", 1);
    const int64_t emptyFile = Insert(file, makeFile("a5.wav", 0), "hit", 1);

    // Only newer goes: it shares the name "hit" and size 100 with the older library row, and the
    // row with the lower id stays.
    EXPECT_EQ(db.DedupeLibrary(), 1);
    Asset a;
    EXPECT_TRUE(db.GetAssetById(oldest, a));
    EXPECT_EQ(a.fileSize, 100u) << "sizes are filled in first";
    EXPECT_FALSE(db.GetAssetById(newer, a));
    EXPECT_TRUE(db.GetAssetById(otherSize, a));
    EXPECT_TRUE(db.GetAssetById(project, a));
    EXPECT_TRUE(db.GetAssetById(missing, a));
    EXPECT_EQ(a.fileSize, 0u);
    // A file of 0 bytes keeps its row, since a size of 0 is not grouped with other rows.
    EXPECT_TRUE(db.GetAssetById(emptyFile, a));
    EXPECT_EQ(db.DedupeLibrary(), 0) << "nothing left to remove";
}

TEST_F(AssetDbTest, SettingsFallBackAndUpsert) {
    EXPECT_EQ(db.GetSetting("language", "en"), "en");
    EXPECT_TRUE(db.SetSetting("language", "ja"));
    // A second set on the same key replaces the value instead of adding a row.
    EXPECT_TRUE(db.SetSetting("language", "de"));
    EXPECT_EQ(db.GetSetting("language", "en"), "de");
    // Quotes in both key and value round-trip, so they are bound as values.
    EXPECT_TRUE(db.SetSetting("quote'key", "it's"));
    EXPECT_EQ(db.GetSetting("quote'key", ""), "it's");
    // A blob literal, not text, stored directly in the settings table.
    Exec(file, "INSERT INTO settings (key, value) VALUES ('num', x'3432')");
    EXPECT_EQ(db.GetSetting("num", "fallback"), "fallback") << "a value that is not text";
}

TEST_F(AssetDbTest, PeaksRoundTripAndNullOrMissingFail) {
    const int64_t id = Insert(file, "/s/a.wav", "a", 0);
    // The same cache is passed to the failing loads and filled only in the round trip below.
    sqed::WaveformCache cache;
    double ms = -1;
    // A fresh row has NULL peaks: the load fails but still reports a time.
    EXPECT_FALSE(db.LoadPeaks(id, cache, ms)) << "NULL peaks";
    EXPECT_GE(ms, 0.0);
    EXPECT_FALSE(db.LoadPeaks(id + 1, cache, ms)) << "no row";

    sqed::WaveformCache::Level level;
    // One level with two min/max pairs; float values survive the round trip exactly.
    level.min = {-0.5f, -0.25f};
    level.max = {0.5f, 0.75f};
    cache.levels.push_back(level);
    ASSERT_TRUE(db.UpdatePeaks(id, cache));
    sqed::WaveformCache back;
    ASSERT_TRUE(db.LoadPeaks(id, back, ms));
    ASSERT_EQ(back.levels.size(), 1u);
    EXPECT_EQ(back.levels[0].min, level.min);
    EXPECT_EQ(back.levels[0].max, level.max);

    // An empty cache is stored as its 8-byte header, which decodes to false.
    ASSERT_TRUE(db.UpdatePeaks(id, sqed::WaveformCache{}));
    EXPECT_FALSE(db.LoadPeaks(id, back, ms));
}
