// AssetDb::Search answers from memory; SearchWithSql runs the statement on
// the file. Thousands of generated queries (wildcards, mixed case, non-ASCII
// and malformed UTF-8, every filter) must give identical rows through both,
// also after every kind of write: the AssetDb methods, imports, statements
// on the raw handle, rolled-back transactions, and other connections and
// processes writing the same file.
#include "library/asset_db.h"
#include "library/import_batch.h"
#include "library/like_pattern.h"
#include "tests/temp_folder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using sqed::Asset;
using sqed::AssetDb;
using sqed::AssetFilter;

namespace {

// Memory-backed where there is one: these tests write row by row, and
// waiting for the disk after each write would be most of their time.
class TempDir : public sqtest::TempFolder {
public:
    TempDir() : TempFolder("sq_searchindex", MemoryBacked()) {}

private:
    static fs::path MemoryBacked() {
        std::error_code ec;
        return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    }
};

// Every field of every row, doubles bit for bit.
std::string Dump(const std::vector<Asset>& rows) {
    std::string out;
    char buf[256];
    for (const Asset& a : rows) {
        std::snprintf(buf, sizeof buf, "%lld|%a|%d|%d|%lld|%d%d%d%d|%a|%d|%a|%llu|", static_cast<long long>(a.id),
                      a.durationSec, a.sampleRate, a.channels, static_cast<long long>(a.frameCount), a.looping,
                      a.streaming, a.compressed, a.library, a.loopStartMs, a.priority, a.lufs,
                      static_cast<unsigned long long>(a.fileSize));
        out += buf;
        for (const std::string* s : {&a.path, &a.name, &a.category, &a.description, &a.variation, &a.bus,
                                     &a.stateGroup, &a.stateValue}) {
            out += std::to_string(s->size()) + ":" + *s + "|";
        }
        out += "\n";
    }
    return out;
}

// Pieces of names: ASCII in both cases, LIKE wildcards as data, accented and
// other non-ASCII letters (whose case is never folded), and byte sequences
// SQLite reads in its own way (overlong forms, surrogates, U+FFFE, stray
// continuation bytes, a truncated sequence).
const char* const kPieces[] = {
    "door", "Door", "DOOR", "step", "STEP_01", "wind", "100%", "a_b", "x%y", "é", "É", "Ü", "ü", "straße",
    "STRASSE", "日本語", "音", "🔊", "ทดสอบ", "\xE2\x84\xAA" /* Kelvin sign */, "k", "K", " ", "-", "_", "%",
    "\xC0\x80", "\xE0\x82\x80", "\xC2\x80", "\xFF", "\x80", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xEF\xBF\xBD",
    "\xC3", "\xC3\xA9\xA9", "glass", "Glass", "metal", "z"};
const char* const kCategories[] = {"foley", "UI", "ambience", "Waffen", "éclat", "", "door", "音"};

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::string Piece() { return kPieces[rng_() % std::size(kPieces)]; }

    std::string Text(int minPieces, int maxPieces) {
        const int n = minPieces + static_cast<int>(rng_() % static_cast<unsigned>(maxPieces - minPieces + 1));
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i > 0 && rng_() % 3 == 0) s += ' ';
            s += Piece();
        }
        return s;
    }

    std::string Category() { return kCategories[rng_() % std::size(kCategories)]; }

    // A query as a user might type it, or as a fuzzer would.
    std::string Query(const std::vector<std::string>& texts) {
        switch (rng_() % 8) {
        case 0: return "";
        case 1: return Piece();
        case 2: {
            const char* const wild[] = {"%", "_", "%_%", "__", "%%", "_%_", "d_or", "d%r", "%o%o%", "é_", "_é"};
            return wild[rng_() % std::size(wild)];
        }
        default: break;
        }
        // A slice of a stored text (byte-wise, so it may cut a character),
        // with ASCII case flipped and wildcards put in at random.
        const std::string& t = texts[rng_() % texts.size()];
        if (t.empty()) return t;
        const size_t from = rng_() % t.size();
        const size_t len = 1 + rng_() % std::min<size_t>(8, t.size() - from);
        std::string q = t.substr(from, len);
        for (char& c : q) {
            if (std::isalpha(static_cast<unsigned char>(c)) && rng_() % 2) c ^= 0x20;
            if (rng_() % 12 == 0) c = rng_() % 2 ? '_' : '%';
        }
        return q;
    }

    unsigned Next() { return static_cast<unsigned>(rng_()); }

private:
    std::mt19937 rng_;
};

// Inserts `count` generated rows through a separate connection (as any
// other writer would), in one transaction.
std::vector<std::string> InsertRows(const std::string& file, Generator& gen, int count, int firstIndex) {
    std::vector<std::string> texts;
    sqlite3* h = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(h,
                                 "INSERT INTO assets (path, name, category, description, duration_sec, sample_rate, "
                                 "channels, frame_count, library, variation, bus, priority, lufs, file_size) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, 48000, 2, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                                 -1, &st, nullptr),
              SQLITE_OK);
    for (int i = 0; i < count; ++i) {
        const int index = firstIndex + i;
        std::string name = gen.Text(1, 3);
        if (gen.Next() % 50 == 0) name += std::string("\0tail", 5);  // a NUL inside: LIKE stops there
        const std::string category = gen.Category();
        const std::string description = gen.Next() % 2 ? gen.Text(0, 4) : "";
        const std::string path = "/s/" + std::to_string(index) + "/" + name + ".wav";
        sqlite3_bind_text(st, 1, path.data(), static_cast<int>(path.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, category.data(), static_cast<int>(category.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, description.data(), static_cast<int>(description.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(st, 5, 0.1 * (index % 50));
        sqlite3_bind_int64(st, 6, index * 100);
        sqlite3_bind_int(st, 7, static_cast<int>(gen.Next() % 2));
        sqlite3_bind_text(st, 8, gen.Next() % 4 == 0 ? "grp" : "", -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 9, gen.Next() % 3 == 0 ? "sfx" : "", -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 10, static_cast<int>(gen.Next() % 101));
        sqlite3_bind_double(st, 11, gen.Next() % 2 ? 999.0 : -23.5);
        sqlite3_bind_int64(st, 12, gen.Next() % 3 == 0 ? 0 : 1000 + index % 7);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_reset(st);
        texts.push_back(name);
        texts.push_back(category);
        texts.push_back(description);
    }
    sqlite3_finalize(st);
    EXPECT_EQ(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(h);
    return texts;
}

// Runs `count` generated queries on every filter through both searches.
void ExpectSameAnswers(AssetDb& db, Generator& gen, const std::vector<std::string>& texts, int count,
                       const char* stage) {
    for (int i = 0; i < count; ++i) {
        const std::string query = gen.Query(texts);
        for (AssetFilter filter : {AssetFilter::All, AssetFilter::Project, AssetFilter::Library}) {
            double indexMs = -1, sqlMs = -1;
            const std::string fromIndex = Dump(db.Search(query, filter, indexMs));
            const std::string fromSql = Dump(db.SearchWithSql(query, filter, sqlMs));
            ASSERT_EQ(fromIndex, fromSql) << stage << ": query '" << query << "' filter " << static_cast<int>(filter);
            ASSERT_GE(indexMs, 0.0);
        }
    }
    ASSERT_TRUE(db.IndexStats().inMemory) << stage;
}

std::vector<int64_t> Ids(AssetDb& db) {
    double ms = 0;
    std::vector<int64_t> ids;
    for (const Asset& a : db.SearchWithSql("", AssetFilter::All, ms)) ids.push_back(a.id);
    return ids;
}

} // namespace

TEST(AssetSearchIndex, AgreesWithTheStatementThroughEveryKindOfWrite) {
    TempDir dir;
    const std::string file = dir.File("assets.db");
    Generator gen(20261216);
    AssetDb db;
    ASSERT_TRUE(db.Open(file.c_str()));
    std::vector<std::string> texts = InsertRows(file, gen, 600, 0);
    ExpectSameAnswers(db, gen, texts, 400, "after loading");

    // The AssetDb methods, each row by row.
    std::vector<int64_t> ids = Ids(db);
    for (int i = 0; i < 60; ++i) {
        const int64_t id = ids[gen.Next() % ids.size()];
        switch (i % 8) {
        case 0: ASSERT_TRUE(db.RenameAsset(id, gen.Text(1, 2))); break;
        case 1: ASSERT_TRUE(db.SetAssetLibrary(id, gen.Next() % 2)); break;
        case 2: ASSERT_TRUE(db.SetAssetVariation(id, gen.Text(1, 1))); break;
        case 3: ASSERT_TRUE(db.SetAssetBus(id, "music")); break;
        case 4: ASSERT_TRUE(db.SetAssetState(id, "area", gen.Text(1, 1))); break;
        case 5: ASSERT_TRUE(db.SetAssetFlags(id, true, gen.Next() % 2, true)); break;
        case 6: ASSERT_TRUE(db.SetAssetPriority(id, 90) && db.SetAssetLoopStart(id, 12.5) && db.UpdateLufs(id, -14)); break;
        case 7: ASSERT_TRUE(db.DeleteAsset(id)); break;
        }
        double ms = 0;
        if (i % 5 == 4) ExpectSameAnswers(db, gen, texts, 10, "after a method");
        (void)db.Search("d", AssetFilter::All, ms);
    }
    ExpectSameAnswers(db, gen, texts, 300, "after the methods");

    // Imports through the batch (a transaction of its own) and one by one.
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) files.push_back("/lib/" + gen.Text(1, 2) + "_" + std::to_string(i) + ".wav");
    // Library paths in the cloud drive are imported by name only.
    for (std::string& f : files) f = "/Users/me/Library/Mobile Documents/x" + f;
    EXPECT_EQ(sqed::ImportFiles(db, files, "imported", true).imported, 40);
    for (const std::string& f : files) texts.push_back(fs::path(f).stem().string());
    std::string error;
    double ms = 0;
    ASSERT_TRUE(db.ImportFile(files[0], "again", sqed::ImportMode::NameOnly, error, ms)) << error;
    ExpectSameAnswers(db, gen, texts, 300, "after imports");

    // Statements on the raw handle, a rolled-back transaction, and dedupe.
    sqlite3* h = db.Handle();
    ASSERT_EQ(sqlite3_exec(h, "UPDATE assets SET name = upper(name) WHERE id % 7 = 0", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "BEGIN; UPDATE assets SET name = 'rolled back' WHERE id % 3 = 0;", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    (void)db.Search("rolled", AssetFilter::All, ms);  // read inside the transaction
    ASSERT_EQ(sqlite3_exec(h, "DELETE FROM assets WHERE id % 11 = 0; ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
    ExpectSameAnswers(db, gen, texts, 200, "after the handle's writes");
    db.DedupeLibrary();
    ExpectSameAnswers(db, gen, texts, 100, "after dedupe");

    // Another connection writes, then the table is emptied and filled again.
    std::vector<std::string> more = InsertRows(file, gen, 300, 10000);
    texts.insert(texts.end(), more.begin(), more.end());
    ExpectSameAnswers(db, gen, texts, 300, "after another connection's rows");
    ASSERT_EQ(sqlite3_exec(h, "DELETE FROM assets", nullptr, nullptr, nullptr), SQLITE_OK);
    ExpectSameAnswers(db, gen, texts, 20, "after emptying");
    more = InsertRows(file, gen, 200, 20000);
    ASSERT_EQ(sqlite3_exec(h, "UPDATE assets SET id = id + 100000 WHERE id % 2 = 0", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ExpectSameAnswers(db, gen, more, 300, "after ids changed");
}

// Rows written by another tool into a table without our constraints: NULL
// texts match nothing, numbers are searched as their text, and a NULL name
// sorts first, as in SQL.
TEST(AssetSearchIndex, AgreesOnNullsAndNumbersInTextColumns) {
    TempDir dir;
    const std::string file = dir.File("assets.db");
    {
        AssetDb db;
        ASSERT_TRUE(db.Open(file.c_str()));
    }
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "CREATE TABLE t AS SELECT * FROM assets; DROP TABLE assets;"
                           "CREATE TABLE assets AS SELECT * FROM t; DROP TABLE t;"
                           "INSERT INTO assets (id, path, name, category, description, library) VALUES"
                           " (1, '/a', NULL, NULL, NULL, 0), (2, '/b', NULL, 'door', NULL, 1),"
                           " (3, '/c', 12.5, 7, NULL, 0), (4, '/d', 'Door', NULL, 'x', 0), (5, '/e', '', '', '', 1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);
    AssetDb db;
    ASSERT_TRUE(db.Open(file.c_str()));
    for (const char* q : {"", "%", "_", "door", "12", "2.5", "7", "x", "__"}) {
        for (AssetFilter filter : {AssetFilter::All, AssetFilter::Project, AssetFilter::Library}) {
            double a = 0, b = 0;
            EXPECT_EQ(Dump(db.Search(q, filter, a)), Dump(db.SearchWithSql(q, filter, b))) << q;
        }
    }
    std::set<std::string> names;
    db.ProjectNames(names);
    EXPECT_EQ(names, (std::set<std::string>{"12.5", "Door"})) << "a row with no text at all is not listed";
}

// A query of one byte (the first letter typed) is answered from each row's
// letter bits: every printable byte, in either case and among extra %, on
// rows with empty texts, NULs inside and malformed UTF-8, before and after
// writes leave dead and appended rows in the index.
TEST(AssetSearchIndex, AgreesOnEveryOneByteQuery) {
    TempDir dir;
    const std::string file = dir.File("assets.db");
    {
        AssetDb db;
        ASSERT_TRUE(db.Open(file.c_str()));
    }
    Generator gen(26);
    InsertRows(file, gen, 400, 0);
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h,
                           "INSERT INTO assets (path, name, category, description, library, duration_sec, sample_rate, channels,"
                           " frame_count) VALUES ('/n1', '', '', '', 0, 1, 48000, 1, 48000),"
                           " ('/n2', '', 'Sand', '', 1, 1, 48000, 1, 48000), ('/n3', 'q', '', 'R', 0, 1, 48000, 1, 48000)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(h);

    AssetDb db;
    ASSERT_TRUE(db.Open(file.c_str()));
    auto expectSame = [&](const char* stage) {
        for (int c = 0x20; c < 0x7f; ++c) {
            const std::string one(1, static_cast<char>(c));
            for (const std::string& q : {one, "%" + one, one + "%%"}) {
                for (AssetFilter filter : {AssetFilter::All, AssetFilter::Project, AssetFilter::Library}) {
                    double a = 0, b = 0;
                    ASSERT_EQ(Dump(db.Search(q, filter, a)), Dump(db.SearchWithSql(q, filter, b)))
                        << stage << ": query '" << q << "' filter " << static_cast<int>(filter);
                }
            }
        }
    };
    expectSame("loaded");
    double ms = 0;
    const std::vector<Asset> rows = db.SearchWithSql("", AssetFilter::All, ms);
    for (size_t i = 0; i < rows.size(); i += 7) db.RenameAsset(rows[i].id, i % 2 ? "Zebra x" : "jump");
    for (size_t i = 3; i < rows.size(); i += 11) db.DeleteAsset(rows[i].id);
    expectSame("after renames and deletions");
}

// Rows are found again by id after a write; ids past 32 bits or below zero
// (any a file may hold) are ordered as well as the usual small ones.
TEST(AssetSearchIndex, FindsRowsOfAnyIdAfterWrites) {
    const std::vector<std::vector<int64_t>> idSets = {
        {3, 70000, 1, 65536, 131071, 2},
        {5, int64_t{1} << 33, -7, 65537, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min() + 1},
    };
    for (const std::vector<int64_t>& ids : idSets) {
        TempDir dir;
        const std::string file = dir.File("assets.db");
        {
            AssetDb db;
            ASSERT_TRUE(db.Open(file.c_str()));
            for (size_t i = 0; i < ids.size(); ++i) {
                const std::string sql = "INSERT INTO assets (id, path, name, duration_sec, sample_rate, channels, "
                                        "frame_count) VALUES (" + std::to_string(ids[i]) + ", '/p" +
                                        std::to_string(i) + "', 'row" + std::to_string(ids.size() - i) +
                                        "', 1, 48000, 1, 48000)";
                ASSERT_EQ(sqlite3_exec(db.Handle(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            }
        }
        AssetDb db;
        ASSERT_TRUE(db.Open(file.c_str()));
        double ms = 0;
        ASSERT_EQ(db.Search("", AssetFilter::All, ms).size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            ASSERT_TRUE(db.RenameAsset(ids[i], "renamed" + std::to_string(i)));
            double a = 0, b = 0;
            ASSERT_EQ(Dump(db.Search("", AssetFilter::All, a)), Dump(db.SearchWithSql("", AssetFilter::All, b)))
                << "after renaming id " << ids[i];
        }
    }
}

// The pattern rules on their own, against SQLite's LIKE on the same bytes.
TEST(LikeMatch, AgreesWithSqliteLike) {
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &h), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT ?2 LIKE ?1", -1, &st, nullptr), SQLITE_OK);
    Generator gen(7);
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) texts.push_back(gen.Text(0, 4));
    int matches = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = texts[gen.Next() % texts.size()];
        std::string pattern = gen.Query(texts);
        if (gen.Next() % 2) pattern = "%" + pattern + "%";
        sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        const bool expected = sqlite3_column_int(st, 0) != 0;
        sqlite3_reset(st);
        ASSERT_EQ(sqed::LikeMatch(pattern.c_str(), text.c_str()), expected) << "'" << text << "' LIKE '" << pattern << "'";
        matches += expected;
    }
    EXPECT_GT(matches, 1000) << "the generated cases match often enough to mean something";
    sqlite3_finalize(st);
    sqlite3_close(h);
}

// An import by another process (the headless editor writing the same file)
// shows on the next search, without reopening.
TEST(AssetSearchIndex, SeesRowsAnotherProcessWrote) {
    TempDir dir;
    const std::string file = dir.File("assets.db");
    AssetDb db;
    ASSERT_TRUE(db.Open(file.c_str()));
    double ms = 0;
    ASSERT_TRUE(db.Search("", AssetFilter::All, ms).empty());

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AssetDb other;
        std::string error;
        double t = 0;
        const bool ok = other.Open(file.c_str()) &&
                        other.ImportFile("/elsewhere/Thunder Roll.wav", "weather", sqed::ImportMode::NameOnly, error, t) &&
                        other.ImportFile("/elsewhere/rain.wav", "weather", sqed::ImportMode::NameOnly, error, t);
        other.Close();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::string> names;
    for (const Asset& a : db.Search("WEATHER", AssetFilter::Library, ms)) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Thunder Roll", "rain"}));
}

namespace {

// Every project name an empty project search lists, as SQL sees them.
std::set<std::string> ProjectNamesBySql(AssetDb& db) {
    double ms = 0;
    std::set<std::string> names;
    for (const Asset& a : db.SearchWithSql("", AssetFilter::Project, ms)) names.insert(a.name);
    return names;
}

} // namespace

// Many small writes, then writes enough to have the index rewritten in
// order, in between searches: the answers and the project names (followed
// from one copy by the changes alone) stay those of the statement.
TEST(AssetSearchIndex, AgreesWhileWritesPileUpAndAfterTheyAreFoldedIn) {
    TempDir dir;
    const std::string file = dir.File("assets.db");
    Generator gen(424242);
    AssetDb db;
    ASSERT_TRUE(db.Open(file.c_str()));
    std::vector<std::string> texts = InsertRows(file, gen, 3000, 0);
    std::set<std::string> names;
    uint64_t version = 0;
    db.SyncProjectNames(version, names);
    EXPECT_EQ(names, ProjectNamesBySql(db));

    std::vector<int64_t> ids = Ids(db);
    sqlite3* h = db.Handle();
    double ms = 0;
    for (int round = 0; round < 12; ++round) {
        // A few hundred renames, moves and deletes per round: some rounds
        // stay below the rewrite, together they pass it more than once.
        ASSERT_EQ(sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        for (int i = 0; i < 150; ++i) {
            const int64_t id = ids[gen.Next() % ids.size()];
            switch (gen.Next() % 4) {
            case 0: db.RenameAsset(id, gen.Text(1, 2)); break;
            case 1: db.SetAssetLibrary(id, gen.Next() % 2); break;
            case 2: db.DeleteAsset(id); break;
            default: db.RenameAsset(id, texts[gen.Next() % texts.size()] + "x"); break;
            }
        }
        ASSERT_EQ(sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        (void)db.Search("a", AssetFilter::All, ms);
        ExpectSameAnswers(db, gen, texts, 15, "while writes pile up");
        db.SyncProjectNames(version, names);
        ASSERT_EQ(names, ProjectNamesBySql(db)) << "round " << round;
        ids = Ids(db);
    }
    // One import batch of more rows than the rewrite waits for.
    std::vector<std::string> files;
    for (int i = 0; i < 1500; ++i) files.push_back("/lib/" + gen.Text(1, 2) + "_" + std::to_string(i) + ".wav");
    for (std::string& f : files) f = "/Users/me/Library/Mobile Documents/x" + f;
    EXPECT_EQ(sqed::ImportFiles(db, files, "imported", true).imported, 1500);
    ExpectSameAnswers(db, gen, texts, 100, "after a large import");
    db.SyncProjectNames(version, names);
    EXPECT_EQ(names, ProjectNamesBySql(db));
}

// A rename does not rewrite the index (the references of the last search
// stay valid), and a reference shows its row as it was when it was found.
TEST(AssetSearchIndex, RowsFoundBeforeAWriteStayReadable) {
    TempDir dir;
    const std::string file = dir.File("assets.db");
    Generator gen(77);
    AssetDb db;
    ASSERT_TRUE(db.Open(file.c_str()));
    InsertRows(file, gen, 200, 0);
    double ms = 0;
    std::vector<sqed::AssetSearchIndex::Ref> refs;
    ASSERT_TRUE(db.SearchRefs("", AssetFilter::All, refs, ms));
    ASSERT_EQ(refs.size(), 200u);
    const sqed::AssetSearchIndex& index = db.SearchIndex();
    const uint64_t epoch = index.Epoch();
    Asset before;
    index.Materialise(refs[10], before);

    ASSERT_TRUE(db.RenameAsset(before.id, "zz renamed"));
    std::vector<sqed::AssetSearchIndex::Ref> after;
    ASSERT_TRUE(db.SearchRefs("zz renamed", AssetFilter::All, after, ms));
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(index.Epoch(), epoch) << "one write leaves the sorted rows where they are";
    EXPECT_EQ(index.NameOf(after[0]), "zz renamed");
    Asset again;
    index.Materialise(refs[10], again);
    EXPECT_EQ(again.name, before.name) << "the reference keeps the row as found";
    sqed::AssetSearchIndex::Ref live = 0;
    ASSERT_TRUE(index.FindLive(before.id, live));
    EXPECT_EQ(live, after[0]);
}
