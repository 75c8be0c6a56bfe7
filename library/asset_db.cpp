// AssetDb: schema, migrations, row queries, search, dedupe and settings.
// ImportFile lives with the import code (asset_import.cpp).
#include "library/asset_db.h"

#include "dsp/memory_hint.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

namespace sqed {

namespace {

// Executed as one batch by Open; must stay byte-identical so files written by
// every version agree on the schema.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS assets ("
    "id INTEGER PRIMARY KEY, "
    "path TEXT UNIQUE NOT NULL, "
    "name TEXT NOT NULL, "
    "category TEXT NOT NULL DEFAULT '', "
    "description TEXT NOT NULL DEFAULT '', "
    "duration_sec REAL NOT NULL, "
    "sample_rate INTEGER NOT NULL, "
    "channels INTEGER NOT NULL, "
    "frame_count INTEGER NOT NULL, "
    "peaks BLOB);"
    "CREATE INDEX IF NOT EXISTS idx_assets_name ON assets(name);"
    "CREATE INDEX IF NOT EXISTS idx_assets_category ON assets(category);"
    "CREATE TABLE IF NOT EXISTS settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL);";

// Columns added after the first release, in the order they were added. Run on
// every open; on an up-to-date file each fails with a duplicate column.
constexpr const char* kMigrations[] = {
    "ALTER TABLE assets ADD COLUMN chain TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN looping INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE assets ADD COLUMN streaming INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE assets ADD COLUMN rtpc TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN compressed INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE assets ADD COLUMN library INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE assets ADD COLUMN variation TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN loop_start_ms REAL NOT NULL DEFAULT 0",
    "ALTER TABLE assets ADD COLUMN file_size INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE assets ADD COLUMN lufs REAL NOT NULL DEFAULT 999",
    "ALTER TABLE assets ADD COLUMN priority INTEGER NOT NULL DEFAULT 50",
    "ALTER TABLE assets ADD COLUMN state_group TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN state_value TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE assets ADD COLUMN bus TEXT NOT NULL DEFAULT ''",
};

// Search lists rows in name order with every column but the peaks. An index
// holding exactly those columns answers it without touching the table rows,
// whose peak blobs (stored before the migrated columns, up to 600 KB) would
// otherwise be read through their overflow pages for every row. Its second
// key is the row id, so rows of equal name come in id order. The project
// rows have a partial copy of their own: the project listing runs on every
// keystroke in the search field, and with it the scan skips the library
// rows, usually the great majority. Added after the migrations; older
// versions simply maintain them.
constexpr const char* kSearchIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_assets_search ON assets(name, id, library, category, description, "
    "path, duration_sec, sample_rate, channels, frame_count, looping, streaming, compressed, "
    "variation, bus, loop_start_ms, state_group, state_value, priority, lufs, file_size)",
    "CREATE INDEX IF NOT EXISTS idx_assets_search_project ON assets(name, id, library, category, "
    "description, path, duration_sec, sample_rate, channels, frame_count, looping, streaming, "
    "compressed, variation, bus, loop_start_ms, state_group, state_value, priority, lufs, file_size) "
    "WHERE library = 0",
};

// A lock another connection holds is waited for up to lockWaitMs_ (a minute
// by default). An import in another process commits every few hundred rows,
// so its lock is free again within moments; a minute covers a slow disk's
// commit and a large rebuild, while a process that never lets go still ends
// in an error.
constexpr double kFirstNoticeMs = 1000.0;
constexpr double kNoticeEveryMs = 5000.0;

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr const char* kSelectColumns =
    "SELECT id, path, name, category, description, duration_sec, sample_rate, channels, "
    "frame_count, looping, streaming, compressed, library, variation, bus, loop_start_ms, "
    "state_group, state_value, priority, lufs, file_size FROM assets";

// Owns one prepared statement; finalises it on every path out.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (db && sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    void Bind(int index, const std::string& text) {
        sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    void Bind(int index, int value) { sqlite3_bind_int(stmt_, index, value); }
    void Bind(int index, double value) { sqlite3_bind_double(stmt_, index, value); }

    int Step() { return sqlite3_step(stmt_); }
    bool StepDone() { return Step() == SQLITE_DONE; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

std::string ColumnText(sqlite3_stmt* stmt, int col) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    if (!text) return std::string();
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

// Copies a text column into `out` (empty for NULL) without a temporary.
void AssignText(sqlite3_stmt* stmt, int col, std::string& out) {
    const unsigned char* text = sqlite3_column_text(stmt, col);
    if (!text) {
        out.clear();
        return;
    }
    out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt, col)));
}

bool ColumnIsText(sqlite3_stmt* stmt, int col) {
    return sqlite3_column_type(stmt, col) == SQLITE_TEXT;
}

// Fills an Asset from a row of kSelectColumns starting at column `first`.
// Columns 0..12 always; the variation only when it is text; bus and the six
// columns after it only when bus is text, otherwise they keep the record's
// defaults.
void ReadAssetRow(sqlite3_stmt* stmt, Asset& a, int first = 0) {
    const int c = first;
    a.id = sqlite3_column_int64(stmt, c + 0);
    AssignText(stmt, c + 1, a.path);
    AssignText(stmt, c + 2, a.name);
    AssignText(stmt, c + 3, a.category);
    AssignText(stmt, c + 4, a.description);
    a.durationSec = sqlite3_column_double(stmt, c + 5);
    a.sampleRate = sqlite3_column_int(stmt, c + 6);
    a.channels = sqlite3_column_int(stmt, c + 7);
    a.frameCount = sqlite3_column_int64(stmt, c + 8);
    a.looping = sqlite3_column_int64(stmt, c + 9) != 0;
    a.streaming = sqlite3_column_int64(stmt, c + 10) != 0;
    a.compressed = sqlite3_column_int64(stmt, c + 11) != 0;
    a.library = sqlite3_column_int64(stmt, c + 12) != 0;
    if (ColumnIsText(stmt, c + 13)) AssignText(stmt, c + 13, a.variation);
    if (ColumnIsText(stmt, c + 14)) {
        AssignText(stmt, c + 14, a.bus);
        a.loopStartMs = sqlite3_column_double(stmt, c + 15);
        AssignText(stmt, c + 16, a.stateGroup);
        AssignText(stmt, c + 17, a.stateValue);
        a.priority = sqlite3_column_int(stmt, c + 18);
        a.lufs = sqlite3_column_double(stmt, c + 19);
        a.fileSize = static_cast<uint64_t>(sqlite3_column_int64(stmt, c + 20));
    }
}

// Makes room for one more row. Past 1,024 rows the buffer jumps to 16,384
// (5 MB, large enough for 2 MB pages) and doubles from there, so small
// buffers faulted page by page add up to little. A result of 50,000 rows is
// 16 MB of fresh memory; faulted in 4 KB pages it costs more than reading
// the rows (about 10 us a fault on a virtual machine, 50 ms for the lot). The larger buffer is
// allocated and advised before the rows move into it, so the move does not
// fault it in first.
void GrowRows(std::vector<Asset>& rows) {
    if (rows.size() < rows.capacity()) return;
    const size_t capacity = rows.capacity();
    std::vector<Asset> larger;
    larger.reserve(capacity < 256 ? 256 : capacity < 1024 ? 1024 : capacity < 16384 ? 16384 : capacity * 2);
    sqdsp::AdviseHugePages(larger.data(), larger.capacity() * sizeof(Asset));
    for (Asset& a : rows) larger.push_back(std::move(a));
    rows.swap(larger);
}

// Another application's database: it holds tables, none of them "assets".
// Our schema is not added to such a file.
bool IsForeignDatabase(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT COUNT(*), COUNT(CASE WHEN name = 'assets' THEN 1 END) FROM sqlite_schema "
                           "WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                           -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;  // not readable as a database: the schema batch reports it
    }
    bool foreign = false;
    if (sqlite3_step(st) == SQLITE_ROW) foreign = sqlite3_column_int(st, 0) > 0 && sqlite3_column_int(st, 1) == 0;
    sqlite3_finalize(st);
    return foreign;
}

double MsSince(std::chrono::steady_clock::time_point start) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    return static_cast<double>(ns) / 1000000.0;
}

} // namespace

AssetDb::~AssetDb() { Close(); }

bool AssetDb::Open(const char* path) { return OpenWith(path, true); }

bool AssetDb::OpenExisting(const char* path) { return OpenWith(path, false); }

bool AssetDb::OpenWith(const char* path, bool create) {
    if (db_ || !path) return false;
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec) || ec;
    if (!existed && !create) return false;
    sqlite3* db = nullptr;
    // The flags of sqlite3_open, less SQLite's own per-call locking: the
    // connection is used from one thread at a time, and the lock taken by
    // every column read cost a seventh of a large search.
    int rc = sqlite3_open_v2(path, &db,
                             SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    // An import in another process holds the write lock for moments at a
    // time; wait for it rather than fail (OnBusy).
    if (rc == SQLITE_OK) rc = sqlite3_busy_handler(db, &AssetDb::OnBusy, this);
    if (rc == SQLITE_OK && IsForeignDatabase(db)) rc = SQLITE_CANTOPEN;
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite reads the header before writing, so a file that is not a
        // database is left exactly as it was. A file this call created is
        // removed again so a failed open leaves nothing behind.
        sqlite3_close(db);
        if (!existed) std::filesystem::remove(path, ec);
        return false;
    }
    for (const char* migration : kMigrations) {
        sqlite3_exec(db, migration, nullptr, nullptr, nullptr);  // failures expected
    }
    for (const char* index : kSearchIndexes) {
        sqlite3_exec(db, index, nullptr, nullptr, nullptr);  // speed only; may fail read-only
    }
    db_ = db;
    sqlite3_update_hook(db_, &AssetDb::OnUpdate, this);
    sqlite3_rollback_hook(db_, &AssetDb::OnRollback, this);
    return true;
}

int AssetDb::OnBusy(void* self, int count) {
    auto* db = static_cast<AssetDb*>(self);
    if (count == 0) {
        db->busyStartNs_ = SteadyNs();
        db->busyNextNoticeMs_ = kFirstNoticeMs;
    }
    const double waited = static_cast<double>(SteadyNs() - db->busyStartNs_) / 1e6;
    if (waited >= db->lockWaitMs_) return 0;
    if (waited >= db->busyNextNoticeMs_) {
        db->busyNextNoticeMs_ = waited + kNoticeEveryMs;
        if (db->lockNotice_) db->lockNotice_(db->lockNoticeContext_, waited);
    }
    // Short sleeps first: most locks are a commit of a few milliseconds.
    sqlite3_sleep(count < 10 ? 1 + count : 20);
    return 1;
}

void AssetDb::Close() {
    // A statement left open would keep the connection open.
    for (sqlite3_stmt** st : {&importStmt_, &versionStmt_, &rowStmt_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    index_.Clear();
    indexLoaded_ = indexUsable_ = loadedInWrite_ = rolledBack_ = tooManyChanges_ = false;
    dirty_.clear();
    updated_.clear();
    inserted_.clear();
    uncommitted_.clear();
    if (db_) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

bool AssetDb::GetAssetById(int64_t id, Asset& out) {
    const std::string sql = std::string(kSelectColumns) + " WHERE id = ?1";
    Statement st(db_, sql.c_str());
    if (!st) return false;
    st.Bind(1, id);
    if (st.Step() != SQLITE_ROW) return false;
    Asset a;
    ReadAssetRow(st.get(), a);
    out = std::move(a);
    return true;
}

std::vector<Asset> AssetDb::Search(const std::string& query, AssetFilter filter, double& elapsedMs) {
    if (!db_) {
        elapsedMs = 0.0;
        return {};
    }
    const auto start = std::chrono::steady_clock::now();
    SyncIndex();
    if (!indexUsable_) return SearchWithSql(query, filter, elapsedMs);
    std::vector<Asset> rows = index_.Search(query, filter);
    elapsedMs = MsSince(start);
    return rows;
}

bool AssetDb::SearchRefs(const std::string& query, AssetFilter filter, std::vector<AssetSearchIndex::Ref>& out,
                         double& elapsedMs) {
    out.clear();
    elapsedMs = 0.0;
    if (!db_) return false;
    const auto start = std::chrono::steady_clock::now();
    SyncIndex();
    if (!indexUsable_) return false;
    index_.SearchRefs(query, filter, out);
    elapsedMs = MsSince(start);
    return true;
}

void AssetDb::SyncProjectNames(uint64_t& version, std::set<std::string>& names) {
    if (!db_) {
        names.clear();
        version = 0;
        return;
    }
    SyncIndex();
    if (indexUsable_) {
        index_.SyncProjectNames(version, names);
        return;
    }
    version = 0;  // nothing to follow: read them all again next time
    ProjectNames(names);
}

void AssetDb::ProjectNames(std::set<std::string>& out) {
    out.clear();
    if (!db_) return;
    SyncIndex();
    if (indexUsable_) {
        index_.ProjectNames(out);
        return;
    }
    double ms = 0.0;
    for (const Asset& a : SearchWithSql("", AssetFilter::Project, ms)) out.insert(a.name);
}

AssetDb::SearchIndexStats AssetDb::IndexStats() {
    SearchIndexStats stats;
    if (!db_) return stats;
    SyncIndex();
    stats.inMemory = indexUsable_;
    stats.rows = index_.Size();
    stats.memoryBytes = index_.MemoryBytes();
    stats.textBytes = index_.TextBytes();
    return stats;
}

std::vector<Asset> AssetDb::SearchWithSql(const std::string& query, AssetFilter filter, double& elapsedMs) {
    std::vector<Asset> rows;
    if (!db_) {
        elapsedMs = 0.0;
        return rows;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string sql = std::string(kSelectColumns) +
                      " WHERE (name LIKE ?1 OR category LIKE ?1 OR description LIKE ?1)";
    if (filter == AssetFilter::Project) sql += " AND library = 0";
    else if (filter == AssetFilter::Library) sql += " AND library = 1";
    sql += " ORDER BY name";

    Statement st(db_, sql.c_str());
    if (!st) {
        elapsedMs = MsSince(start);
        return rows;
    }
    st.Bind(1, "%" + query + "%");
    while (st.Step() == SQLITE_ROW) {
        GrowRows(rows);
        rows.emplace_back();
        ReadAssetRow(st.get(), rows.back());
    }
    elapsedMs = MsSince(start);
    return rows;
}

bool AssetDb::SetAssetFlags(int64_t id, bool looping, bool streaming, bool compressed) {
    Statement st(db_, "UPDATE assets SET looping = ?1, streaming = ?2, compressed = ?4 WHERE id = ?3");
    if (!st) return false;
    st.Bind(1, looping ? 1 : 0);
    st.Bind(2, streaming ? 1 : 0);
    st.Bind(3, id);
    st.Bind(4, compressed ? 1 : 0);
    return st.StepDone();
}

namespace {
// Runs a one-row update whose statement binds the value as ?1 and the id as ?2.
template <typename T>
bool UpdateById(sqlite3* db, const char* sql, const T& value, int64_t id) {
    Statement st(db, sql);
    if (!st) return false;
    st.Bind(1, value);
    st.Bind(2, id);
    return st.StepDone();
}
} // namespace

bool AssetDb::RenameAsset(int64_t id, const std::string& name) {
    if (name.empty()) return false;
    return UpdateById(db_, "UPDATE assets SET name = ?1 WHERE id = ?2", name, id);
}

bool AssetDb::SetAssetBus(int64_t id, const std::string& bus) {
    return UpdateById(db_, "UPDATE assets SET bus = ?1 WHERE id = ?2", bus, id);
}

bool AssetDb::SetAssetLoopStart(int64_t id, double ms) {
    return UpdateById(db_, "UPDATE assets SET loop_start_ms = ?1 WHERE id = ?2", ms < 0.0 ? 0.0 : ms, id);
}

bool AssetDb::SetAssetPriority(int64_t id, int priority) {
    return UpdateById(db_, "UPDATE assets SET priority = ?1 WHERE id = ?2", std::clamp(priority, 0, 100), id);
}

bool AssetDb::UpdateFileSize(int64_t id, uint64_t bytes) {
    return UpdateById(db_, "UPDATE assets SET file_size = ?1 WHERE id = ?2", static_cast<int64_t>(bytes), id);
}

bool AssetDb::UpdateLufs(int64_t id, double lufs) {
    return UpdateById(db_, "UPDATE assets SET lufs = ?1 WHERE id = ?2", lufs, id);
}

bool AssetDb::SetAssetState(int64_t id, const std::string& group, const std::string& value) {
    Statement st(db_, "UPDATE assets SET state_group = ?1, state_value = ?2 WHERE id = ?3");
    if (!st) return false;
    st.Bind(1, group);
    st.Bind(2, value);
    st.Bind(3, id);
    return st.StepDone();
}

bool AssetDb::SetAssetVariation(int64_t id, const std::string& variation) {
    return UpdateById(db_, "UPDATE assets SET variation = ?1 WHERE id = ?2", variation, id);
}

bool AssetDb::SetAssetLibrary(int64_t id, bool library) {
    return UpdateById(db_, "UPDATE assets SET library = ?1 WHERE id = ?2", library ? 1 : 0, id);
}

bool AssetDb::DeleteAsset(int64_t id) {
    Statement st(db_, "DELETE FROM assets WHERE id = ?1");
    if (!st) return false;
    st.Bind(1, id);
    return st.StepDone();
}

bool AssetDb::ReadRowImage(int64_t id, RowImage& out) {
    Statement st(db_, "SELECT * FROM assets WHERE id = ?1");
    if (!st) return false;
    st.Bind(1, id);
    if (st.Step() != SQLITE_ROW) return false;
    RowImage image;
    const int n = sqlite3_column_count(st.get());
    for (int c = 0; c < n; ++c) {
        image.columns.emplace_back(sqlite3_column_name(st.get(), c));
        RowImage::Value v;
        v.type = sqlite3_column_type(st.get(), c);
        switch (v.type) {
        case SQLITE_INTEGER: v.integer = sqlite3_column_int64(st.get(), c); break;
        case SQLITE_FLOAT: v.real = sqlite3_column_double(st.get(), c); break;
        case SQLITE_TEXT: AssignText(st.get(), c, v.bytes); break;
        case SQLITE_BLOB: {
            const auto* data = static_cast<const char*>(sqlite3_column_blob(st.get(), c));
            v.bytes.assign(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(st.get(), c)));
            break;
        }
        default: break;
        }
        image.values.push_back(std::move(v));
    }
    out = std::move(image);
    return true;
}

bool AssetDb::BeginWrites() {
    return db_ && sqlite3_get_autocommit(db_) != 0 &&
           sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void AssetDb::EndWrites(bool began) {
    if (!began || !db_) return;
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK && sqlite3_get_autocommit(db_) == 0)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool AssetDb::BeginReads() {
    return db_ && sqlite3_get_autocommit(db_) != 0 && sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

void AssetDb::EndReads(bool began) {
    if (began && db_ && sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
}

bool AssetDb::InsertRowImage(const RowImage& row) {
    if (row.Empty() || row.columns.size() != row.values.size()) return false;
    // Column names come from the file's own schema; quoted all the same.
    std::string names, params;
    for (size_t c = 0; c < row.columns.size(); ++c) {
        if (c > 0) {
            names += ", ";
            params += ", ";
        }
        names += '"';
        for (char ch : row.columns[c]) names += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        names += '"';
        params += "?" + std::to_string(c + 1);
    }
    const std::string sql = "INSERT INTO assets (" + names + ") VALUES (" + params + ")";
    Statement st(db_, sql.c_str());
    if (!st) return false;
    for (size_t c = 0; c < row.values.size(); ++c) {
        const RowImage::Value& v = row.values[c];
        const int index = static_cast<int>(c + 1);
        switch (v.type) {
        case SQLITE_INTEGER: sqlite3_bind_int64(st.get(), index, v.integer); break;
        case SQLITE_FLOAT: sqlite3_bind_double(st.get(), index, v.real); break;
        case SQLITE_TEXT: st.Bind(index, v.bytes); break;
        case SQLITE_BLOB:
            sqlite3_bind_blob(st.get(), index, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
            break;
        default: sqlite3_bind_null(st.get(), index); break;
        }
    }
    return st.StepDone();
}

bool AssetDb::UpdatePeaks(int64_t id, const WaveformCache& cache) {
    Statement st(db_, "UPDATE assets SET peaks = ?1 WHERE id = ?2");
    if (!st) return false;
    const std::vector<uint8_t> blob = cache.Encode();
    sqlite3_bind_blob(st.get(), 1, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
    st.Bind(2, id);
    return st.StepDone();
}

bool AssetDb::LoadPeaks(int64_t id, WaveformCache& cache, double& elapsedMs) {
    const auto start = std::chrono::steady_clock::now();
    Statement st(db_, "SELECT peaks FROM assets WHERE id = ?1");
    if (!st) return false;
    st.Bind(1, id);
    bool ok = false;
    if (st.Step() == SQLITE_ROW && sqlite3_column_type(st.get(), 0) == SQLITE_BLOB) {
        const void* data = sqlite3_column_blob(st.get(), 0);
        const int size = sqlite3_column_bytes(st.get(), 0);
        ok = WaveformCache::Decode(data, static_cast<size_t>(size), cache);
    }
    elapsedMs = MsSince(start);
    return ok;
}

bool AssetDb::UpdateProbe(int64_t id, const AudioFileInfo& info) {
    Statement st(db_,
                 "UPDATE assets SET duration_sec = ?1, sample_rate = ?2, channels = ?3, "
                 "frame_count = ?4 WHERE id = ?5");
    if (!st) return false;
    st.Bind(1, info.durationSec);
    st.Bind(2, static_cast<int>(info.sampleRate));
    st.Bind(3, static_cast<int>(info.channels));
    st.Bind(4, static_cast<int64_t>(info.frameCount));
    st.Bind(5, id);
    return st.StepDone();
}

namespace {
// The text of a one-column, one-row query by id; "" when absent or not text.
std::string TextById(sqlite3* db, const char* sql, int64_t id) {
    Statement st(db, sql);
    if (!st) return std::string();
    st.Bind(1, id);
    if (st.Step() != SQLITE_ROW || !ColumnIsText(st.get(), 0)) return std::string();
    return ColumnText(st.get(), 0);
}
} // namespace

std::string AssetDb::GetRtpc(int64_t id) {
    return TextById(db_, "SELECT rtpc FROM assets WHERE id = ?1", id);
}

bool AssetDb::SetRtpc(int64_t id, const std::string& json) {
    return UpdateById(db_, "UPDATE assets SET rtpc = ?1 WHERE id = ?2", json, id);
}

std::string AssetDb::GetChain(int64_t id) {
    return TextById(db_, "SELECT chain FROM assets WHERE id = ?1", id);
}

bool AssetDb::SetChain(int64_t id, const std::string& json) {
    return UpdateById(db_, "UPDATE assets SET chain = ?1 WHERE id = ?2", json, id);
}

std::string AssetDb::GetSetting(const std::string& key, const std::string& fallback) {
    Statement st(db_, "SELECT value FROM settings WHERE key = ?1");
    if (!st) return fallback;
    st.Bind(1, key);
    if (st.Step() != SQLITE_ROW || !ColumnIsText(st.get(), 0)) return fallback;
    return ColumnText(st.get(), 0);
}

bool AssetDb::SetSetting(const std::string& key, const std::string& value) {
    Statement st(db_,
                 "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                 "ON CONFLICT(key) DO UPDATE SET value=?2");
    if (!st) return false;
    st.Bind(1, key);
    st.Bind(2, value);
    return st.StepDone();
}

namespace {

// 64-bit FNV-1a over the file's bytes; false when it cannot be read whole.
bool HashFile(const std::string& path, uint64_t& hash) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint64_t h = 1469598103934665603ull;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            h ^= static_cast<unsigned char>(buffer[i]);
            h *= 1099511628211ull;
        }
    }
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    hash = h;
    return ok;
}

// True when both files can be read and hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
    std::FILE* fa = std::fopen(a.c_str(), "rb");
    std::FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    char ba[1 << 15], bb[1 << 15];
    while (same) {
        const size_t na = std::fread(ba, 1, sizeof ba, fa);
        const size_t nb = std::fread(bb, 1, sizeof bb, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0) same = false;
        if (na == 0) break;
    }
    if (same) same = std::ferror(fa) == 0 && std::ferror(fb) == 0;
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return same;
}

} // namespace

std::vector<int64_t> AssetDb::FindLibraryDuplicates() {
    std::vector<int64_t> out;
    if (!db_) return out;
    // Sizes first: only rows of equal name and size can hold the same file,
    // so library rows imported without a size get one when their file is
    // present.
    std::vector<std::pair<int64_t, uint64_t>> sizes;
    {
        Statement st(db_, "SELECT id, path FROM assets WHERE library = 1 AND file_size = 0");
        if (st) {
            while (st.Step() == SQLITE_ROW) {
                const int64_t id = sqlite3_column_int64(st.get(), 0);
                const std::string path = ColumnText(st.get(), 1);
                std::error_code ec;
                const uintmax_t size = std::filesystem::file_size(path, ec);
                if (!ec && size != 0) sizes.emplace_back(id, static_cast<uint64_t>(size));
            }
        }
    }
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (const auto& [id, size] : sizes) UpdateFileSize(id, size);  // a single failed update is not fatal
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);

    // Rows sharing a name and a size, oldest first within each pair. Equal
    // name and size is only a hint: two packs may hold different hit.wav
    // files of one length. The bytes decide, hashed only for these rows.
    Statement st(db_,
                 "SELECT id, path, name, file_size FROM assets a WHERE library = 1 AND file_size > 0 AND EXISTS ("
                 " SELECT 1 FROM assets b WHERE b.library = 1 AND b.name = a.name AND b.file_size = a.file_size"
                 " AND b.id <> a.id) ORDER BY name, file_size, id");
    if (!st) return out;
    struct Kept {
        uint64_t hash;
        std::string path;
    };
    std::vector<Kept> kept;  // distinct contents of the current (name, size)
    std::string groupName;
    int64_t groupSize = -1;
    while (st.Step() == SQLITE_ROW) {
        const int64_t id = sqlite3_column_int64(st.get(), 0);
        const std::string path = ColumnText(st.get(), 1);
        const std::string name = ColumnText(st.get(), 2);
        const int64_t size = sqlite3_column_int64(st.get(), 3);
        if (name != groupName || size != groupSize) {
            kept.clear();
            groupName = name;
            groupSize = size;
        }
        uint64_t hash = 0;
        if (!HashFile(path, hash)) continue;  // unreadable: nothing proves it a copy
        std::error_code ec;
        if (std::filesystem::file_size(path, ec) != static_cast<uintmax_t>(size) || ec) continue;  // changed since
        bool duplicate = false;
        for (const Kept& k : kept) {
            if (k.hash == hash && SameBytes(k.path, path)) {
                duplicate = true;
                break;
            }
        }
        if (duplicate) out.push_back(id);
        else kept.push_back({hash, path});
    }
    std::sort(out.begin(), out.end());
    return out;
}

int AssetDb::DedupeLibrary() {
    if (!db_) return 0;
    const std::vector<int64_t> ids = FindLibraryDuplicates();
    int removed = 0;
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    for (int64_t id : ids) {
        if (DeleteAsset(id) && sqlite3_changes(db_) > 0) ++removed;
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return 0;
    }
    return removed;
}

// ---------------------------------------------------------------------------
// Keeping the search index in step with the file.
//
// Rows this connection writes are reported by the update hook, whoever runs
// the statement; their ids are read again at the next sync. A rollback puts
// back every row written in the transaction, so those ids are read again
// too. Writes the hook does not report (a DELETE without WHERE empties the
// table without reporting rows) show as more changed rows than reported ones,
// and writes by any other connection or process as a new data version; a
// schema change as a new schema version. Each of these reloads the index.

void AssetDb::OnUpdate(void* self, int op, const char* database, const char* table, long long rowid) {
    auto* db = static_cast<AssetDb*>(self);
    ++db->hookEvents_;
    if (!db->indexLoaded_ || db->tooManyChanges_) return;
    if (std::strcmp(database, "main") != 0 || std::strcmp(table, "assets") != 0) return;
    // Past a quarter of the rows, reading the whole table is cheaper.
    if (db->dirty_.size() > 4096 && db->dirty_.size() * 4 > db->index_.Size()) {
        db->tooManyChanges_ = true;
        return;
    }
    db->dirty_.push_back(rowid);
    if (op == SQLITE_UPDATE) db->updated_.push_back(rowid);
    else if (op == SQLITE_INSERT) db->inserted_.push_back(rowid);
}

void AssetDb::OnRollback(void* self) { static_cast<AssetDb*>(self)->rolledBack_ = true; }

bool AssetDb::ReadVersions(int64_t& data, int64_t& schema) {
    if (!versionStmt_ && sqlite3_prepare_v2(db_, "SELECT * FROM pragma_data_version, pragma_schema_version", -1,
                                            &versionStmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(versionStmt_);
        versionStmt_ = nullptr;
        return false;
    }
    const bool ok = sqlite3_step(versionStmt_) == SQLITE_ROW;
    if (ok) {
        data = sqlite3_column_int64(versionStmt_, 0);
        schema = sqlite3_column_int64(versionStmt_, 1);
    }
    sqlite3_reset(versionStmt_);  // ends the read at once
    return ok;
}

void AssetDb::LoadIndex() {
    index_.Clear();
    indexLoaded_ = true;
    indexUsable_ = false;
    rolledBack_ = tooManyChanges_ = false;
    dirty_.clear();
    updated_.clear();
    inserted_.clear();
    uncommitted_.clear();
    loadedInWrite_ = sqlite3_get_autocommit(db_) == 0;
    // Versions first: a commit landing during the load is then seen at the
    // next sync and read again.
    if (!ReadVersions(dataVersion_, schemaVersion_)) return;
    seenChanges_ = sqlite3_total_changes64(db_);
    hookEvents_ = 0;

    // One pass over the covering index, each text copied once: straight
    // from SQLite's row into the index's buffers. A NULL column is told by
    // its type, read before the text (reading converts it).
    const std::string sql = std::string(kSelectColumns) + " ORDER BY name, id";
    Statement st(db_, sql.c_str());
    if (!st) return;  // no assets table: Search runs its statement (and finds nothing)
    index_.BeginLoad(ExpectedRows());
    sqlite3_stmt* row = st.get();
    auto text = [row](int col) {
        const unsigned char* t = sqlite3_column_text(row, col);
        if (!t) return std::string_view();
        return std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(row, col)));
    };
    AssetSearchIndex::RowView v;
    int rc;
    while ((rc = st.Step()) == SQLITE_ROW) {
        v = AssetSearchIndex::RowView();
        v.nameNull = sqlite3_column_type(row, 2) == SQLITE_NULL;
        v.categoryNull = sqlite3_column_type(row, 3) == SQLITE_NULL;
        v.descriptionNull = sqlite3_column_type(row, 4) == SQLITE_NULL;
        // The columns as ReadAssetRow reads them.
        v.id = sqlite3_column_int64(row, 0);
        v.path = text(1);
        v.name = text(2);
        v.category = text(3);
        v.description = text(4);
        v.durationSec = sqlite3_column_double(row, 5);
        v.sampleRate = sqlite3_column_int(row, 6);
        v.channels = sqlite3_column_int(row, 7);
        v.frameCount = sqlite3_column_int64(row, 8);
        v.looping = sqlite3_column_int64(row, 9) != 0;
        v.streaming = sqlite3_column_int64(row, 10) != 0;
        v.compressed = sqlite3_column_int64(row, 11) != 0;
        v.library = sqlite3_column_int64(row, 12) != 0;
        if (ColumnIsText(row, 13)) v.variation = text(13);
        if (ColumnIsText(row, 14)) {
            v.bus = text(14);
            v.loopStartMs = sqlite3_column_double(row, 15);
            v.stateGroup = text(16);
            v.stateValue = text(17);
            v.priority = sqlite3_column_int(row, 18);
            v.lufs = sqlite3_column_double(row, 19);
            v.fileSize = static_cast<uint64_t>(sqlite3_column_int64(row, 20));
        }
        if (!index_.Add(v)) return;
    }
    if (rc != SQLITE_DONE) {
        index_.Clear();
        return;
    }
    indexUsable_ = index_.FinishLoad();
}

size_t AssetDb::ExpectedRows() {
    // The largest id, read from the end of the table at once, is the row
    // count where rows were only added; a file with many rows deleted is
    // overestimated, so past a couple of million the index grows as it goes.
    Statement st(db_, "SELECT max(id) FROM assets");
    if (!st || st.Step() != SQLITE_ROW) return 0;
    const int64_t maxId = sqlite3_column_int64(st.get(), 0);
    return static_cast<size_t>(std::clamp<int64_t>(maxId, 0, 2000000));
}

void AssetDb::SyncIndex() {
    if (!indexLoaded_) {
        LoadIndex();
        return;
    }
    int64_t data = 0, schema = 0;
    if (!ReadVersions(data, schema) || data != dataVersion_ || schema != schemaVersion_) {
        LoadIndex();
        return;
    }
    const int64_t changes = sqlite3_total_changes64(db_);
    if (changes - seenChanges_ > hookEvents_ || tooManyChanges_ || (rolledBack_ && loadedInWrite_)) {
        LoadIndex();
        return;
    }
    if (rolledBack_) dirty_.insert(dirty_.end(), uncommitted_.begin(), uncommitted_.end());
    rolledBack_ = false;
    if (!dirty_.empty() && indexUsable_) {
        auto sortUnique = [](std::vector<int64_t>& v) {
            std::sort(v.begin(), v.end());
            v.erase(std::unique(v.begin(), v.end()), v.end());
        };
        sortUnique(dirty_);
        sortUnique(updated_);
        sortUnique(inserted_);
        if (!rowStmt_) {
            const std::string sql = std::string(kSelectColumns).insert(
                                        std::strlen("SELECT "), "name IS NULL, category IS NULL, description IS NULL, ") +
                                    " WHERE id = ?1";
            if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &rowStmt_, nullptr) != SQLITE_OK) {
                sqlite3_finalize(rowStmt_);
                rowStmt_ = nullptr;
                LoadIndex();
                return;
            }
        }
        std::vector<AssetSearchIndex::Entry> fresh;
        for (int64_t id : dirty_) {
            sqlite3_bind_int64(rowStmt_, 1, id);
            const int rc = sqlite3_step(rowStmt_);
            if (rc == SQLITE_ROW) {
                fresh.emplace_back();
                AssetSearchIndex::Entry& e = fresh.back();
                e.nameNull = sqlite3_column_int(rowStmt_, 0) != 0;
                e.categoryNull = sqlite3_column_int(rowStmt_, 1) != 0;
                e.descriptionNull = sqlite3_column_int(rowStmt_, 2) != 0;
                ReadAssetRow(rowStmt_, e.asset, 3);
            }
            sqlite3_reset(rowStmt_);
            if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
                LoadIndex();
                return;
            }
        }
        std::vector<int64_t> missing;
        if (!index_.Replace(dirty_, fresh, missing)) {
            indexUsable_ = false;
            LoadIndex();
            return;
        }
        // An id reported only as updated but not in the index was given by
        // an UPDATE of the id itself; its old id was not reported.
        for (int64_t id : missing) {
            if (std::binary_search(updated_.begin(), updated_.end(), id) &&
                !std::binary_search(inserted_.begin(), inserted_.end(), id)) {
                LoadIndex();
                return;
            }
        }
    }
    if (sqlite3_get_autocommit(db_) != 0) {
        uncommitted_.clear();
        loadedInWrite_ = false;
    } else {
        uncommitted_.insert(uncommitted_.end(), dirty_.begin(), dirty_.end());
    }
    dirty_.clear();
    updated_.clear();
    inserted_.clear();
    seenChanges_ = changes;
    hookEvents_ = 0;
}

} // namespace sqed
