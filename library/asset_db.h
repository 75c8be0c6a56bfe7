// The asset database: one SQLite file with table "assets" (one row per sound,
// referring to its audio file by absolute path) and table "settings" (string
// keys to string values).
//
// Every method prepares its statement, binds numbered parameters (never
// splices text into SQL), steps, finalises and reports success as a bool;
// nothing throws or prints. One connection, used from one thread at a time.
//
// Search answers from an in-memory index of the rows (AssetSearchIndex),
// loaded on first use. Hooks on the connection note every row it writes,
// whoever issues the statement (these methods, the import code, a caller of
// Handle()); a write by another connection or process shows in the file's
// data version, and the index is read again. SearchWithSql is the statement
// the index stands for.
#pragma once

#include "library/asset.h"
#include "library/asset_search_index.h"
#include "library/audio_import.h"
#include "library/waveform_cache.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace sqed {

class AssetDb {
public:
    AssetDb() = default;
    ~AssetDb();
    AssetDb(const AssetDb&) = delete;
    AssetDb& operator=(const AssetDb&) = delete;

    // Opens (creating when missing) and brings the schema up to date. False
    // when already open, or when the file cannot be opened, is not an SQLite
    // database, or is another application's database (it holds tables, but
    // no "assets"); then nothing is left open and the file is untouched.
    // A lock another connection holds is waited for (see kLockWaitMs in the
    // source), with the notice below called while waiting.
    bool Open(const char* path);
    // Open for commands that only read: a file that does not exist is not
    // created (false).
    bool OpenExisting(const char* path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    // The raw connection for the import code (null while closed).
    sqlite3* Handle() const { return db_; }

    // Called (on the waiting thread) when a statement has waited about a
    // second for a lock another process holds, then about every five; the
    // argument is the time waited so far. Set before Open to cover it too.
    using LockWaitNotice = void (*)(void* context, double waitedMs);
    // How long a statement waits for another connection's lock before it
    // fails with "database is locked" (a minute unless set).
    void SetLockWaitMs(double ms) { lockWaitMs_ = ms; }
    void SetLockWaitNotice(LockWaitNotice notice, void* context) {
        lockNotice_ = notice;
        lockNoticeContext_ = context;
    }

    // Every column of one row exactly as stored (NULLs, blobs and columns
    // this version does not know included), so that a removed row can be
    // put back with its id.
    struct RowImage {
        struct Value {
            int type = 5;  // SQLITE_NULL
            int64_t integer = 0;
            double real = 0.0;
            std::string bytes;  // text or blob
        };
        std::vector<std::string> columns;
        std::vector<Value> values;
        bool Empty() const { return columns.empty(); }
    };
    bool ReadRowImage(int64_t id, RowImage& out);

    // Many single-row writes in one transaction (one disk sync instead of
    // one each). BeginWrites is false, and EndWrites(false) does nothing,
    // when a transaction is already open: its owner commits.
    bool BeginWrites();
    void EndWrites(bool began);
    // Many reads in a row as one read transaction: one lock and one check
    // of the journal for all of them instead of one per statement. Same
    // contract as BeginWrites/EndWrites.
    bool BeginReads();
    void EndReads(bool began);
    // Inserts the row as it was; false when its id or path is taken now.
    bool InsertRowImage(const RowImage& row);

    bool GetAssetById(int64_t id, Asset& out);
    // Rows whose name, category or description match LIKE "%query%"
    // (the user's own % and _ keep their LIKE meaning), ordered by name.
    std::vector<Asset> Search(const std::string& query, AssetFilter filter, double& elapsedMs);
    // The same search run as SQL on the file: the reference Search must
    // agree with (tests and benchmarks compare the two).
    std::vector<Asset> SearchWithSql(const std::string& query, AssetFilter filter, double& elapsedMs);
    // The same rows as references into SearchIndex(), valid while its
    // Epoch() stays the same; false (nothing filled) when the index is not
    // in use, and Search then runs the statement.
    bool SearchRefs(const std::string& query, AssetFilter filter, std::vector<AssetSearchIndex::Ref>& out,
                    double& elapsedMs);
    const AssetSearchIndex& SearchIndex() const { return index_; }
    // The names of the rows an empty project search lists, from the index.
    void ProjectNames(std::set<std::string>& out);
    // Brings a copy of ProjectNames taken at `version` up to date, by the
    // names that came and went since where the index knows them.
    void SyncProjectNames(uint64_t& version, std::set<std::string>& names);

    struct SearchIndexStats {
        bool inMemory = false;   // false: Search runs the SQL statement
        size_t rows = 0;
        size_t memoryBytes = 0;  // what the index holds
        size_t textBytes = 0;    // the text of its rows (every text column Search returns)
    };
    SearchIndexStats IndexStats();

    bool SetAssetFlags(int64_t id, bool looping, bool streaming, bool compressed);
    bool RenameAsset(int64_t id, const std::string& name);   // "" is refused
    bool SetAssetBus(int64_t id, const std::string& bus);
    bool SetAssetLoopStart(int64_t id, double ms);            // negative -> 0
    bool SetAssetPriority(int64_t id, int priority);          // clamped to 0..100
    bool UpdateFileSize(int64_t id, uint64_t bytes);
    bool UpdateLufs(int64_t id, double lufs);
    bool SetAssetState(int64_t id, const std::string& group, const std::string& value);
    bool SetAssetVariation(int64_t id, const std::string& variation);
    bool SetAssetLibrary(int64_t id, bool library);
    bool DeleteAsset(int64_t id);                             // the file stays on disk

    bool UpdatePeaks(int64_t id, const WaveformCache& cache);
    bool LoadPeaks(int64_t id, WaveformCache& cache, double& elapsedMs);
    bool UpdateProbe(int64_t id, const AudioFileInfo& info);

    std::string GetRtpc(int64_t id);
    bool SetRtpc(int64_t id, const std::string& json);
    std::string GetChain(int64_t id);
    bool SetChain(int64_t id, const std::string& json);

    std::string GetSetting(const std::string& key, const std::string& fallback);
    bool SetSetting(const std::string& key, const std::string& value);

    // Fills in unknown sizes of library rows, then deletes every library row
    // whose file has the same name, size and bytes as an older row's.
    // Returns the rows deleted.
    int DedupeLibrary();
    // The rows DedupeLibrary deletes (ascending ids), without deleting them;
    // the sizes are filled in all the same.
    std::vector<int64_t> FindLibraryDuplicates();

    // Imports one file in the given mode (defined with the import code).
    bool ImportFile(const std::string& path, const std::string& category, ImportMode mode,
                    std::string& error, double& elapsedMs);

private:
    bool OpenWith(const char* path, bool create);
    // Brings the index in step with the file before it answers.
    void SyncIndex();
    void LoadIndex();
    // About how many rows the assets table holds, for sizing the index.
    size_t ExpectedRows();
    bool ReadVersions(int64_t& data, int64_t& schema);
    static void OnUpdate(void* self, int op, const char* database, const char* table, long long rowid);
    static void OnRollback(void* self);

    static int OnBusy(void* self, int count);

    sqlite3* db_ = nullptr;
    LockWaitNotice lockNotice_ = nullptr;
    void* lockNoticeContext_ = nullptr;
    double lockWaitMs_ = 60000.0;
    int64_t busyStartNs_ = 0;       // steady clock at the start of the current wait
    double busyNextNoticeMs_ = 0.0;
    // ImportFile's upsert, prepared on first use and kept until Close:
    // preparing it costs several times more than the insert itself, which
    // matters for library imports of thousands of files.
    sqlite3_stmt* importStmt_ = nullptr;

    // The search index and what keeps it in step (see SyncIndex).
    AssetSearchIndex index_;
    bool indexLoaded_ = false;    // loaded (or found unusable) since Open
    bool indexUsable_ = false;    // false: Search falls back to SQL
    bool loadedInWrite_ = false;  // loaded inside a transaction of ours not yet ended
    bool rolledBack_ = false;
    bool tooManyChanges_ = false;
    int64_t dataVersion_ = 0;     // other connections' commits
    int64_t schemaVersion_ = 0;   // schema changes by anyone
    int64_t seenChanges_ = 0;     // rows this connection had changed at the last sync
    int64_t hookEvents_ = 0;      // rows the update hook reported since then
    std::vector<int64_t> dirty_;        // asset ids written since the last sync
    std::vector<int64_t> updated_;      // of those, ids reported as updated
    std::vector<int64_t> inserted_;     // and as inserted
    std::vector<int64_t> uncommitted_;  // ids written in the transaction still open
    sqlite3_stmt* versionStmt_ = nullptr;
    sqlite3_stmt* rowStmt_ = nullptr;
};

} // namespace sqed
