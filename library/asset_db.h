// The asset database: one SQLite file with table "assets" (one row per sound,
// referring to its audio file by absolute path) and table "settings" (string
// keys to string values).
//
// Every method prepares its statement, binds numbered parameters (never
// splices text into SQL), steps, finalises and reports success as a bool;
// nothing throws or prints. One connection, used from one thread at a time.
#pragma once

#include "library/asset.h"
#include "library/audio_import.h"
#include "library/waveform_cache.h"

#include <cstdint>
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
    // when already open, or when the file cannot be opened or is not an
    // SQLite database; then nothing is left open and the file is untouched.
    bool Open(const char* path);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    // The raw connection for the import code (null while closed).
    sqlite3* Handle() const { return db_; }

    bool GetAssetById(int64_t id, Asset& out);
    // Rows whose name, category or description match LIKE "%query%"
    // (the user's own % and _ keep their LIKE meaning), ordered by name.
    std::vector<Asset> Search(const std::string& query, AssetFilter filter, double& elapsedMs);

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
    // whose (name, size) repeats an older one. Returns the rows deleted.
    int DedupeLibrary();

    // Imports one file in the given mode (defined with the import code).
    bool ImportFile(const std::string& path, const std::string& category, ImportMode mode,
                    std::string& error, double& elapsedMs);

private:
    sqlite3* db_ = nullptr;
    // ImportFile's upsert, prepared on first use and kept until Close:
    // preparing it costs several times more than the insert itself, which
    // matters for library imports of thousands of files.
    sqlite3_stmt* importStmt_ = nullptr;
};

} // namespace sqed
