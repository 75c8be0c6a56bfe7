// ImportFiles: the import loop of a folder import, committed in short runs.
#include "library/import_batch.h"

#include <sqlite3.h>

#include "library/import_progress.h"

namespace sqed {

namespace {

// Starts a transaction unless one is already open on the connection (then
// the caller's transaction holds the rows and commits them). IMMEDIATE takes
// the write lock at once, where the busy handler waits for another process.
bool BeginOwn(sqlite3* db) {
  return db && sqlite3_get_autocommit(db) != 0 &&
         sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The reason as reported for one file: SQLite's messages do not name it.
std::string Reason(const std::string& file, const std::string& error) {
  if (error.find(file) != std::string::npos) return error;
  return file + ": " + error;
}

}  // namespace

ImportMode ImportModeFor(const std::string& file, bool library) {
  if (!library) return ImportMode::Full;
  return IsICloudPath(file) ? ImportMode::NameOnly : ImportMode::FastScan;
}

ImportBatchResult ImportFiles(AssetDb& db, const std::vector<std::string>& files,
                              const std::string& category, bool library) {
  ImportBatchResult result;
  sqlite3* h = db.Handle();
  const bool joined = h && sqlite3_get_autocommit(h) == 0;
  bool own = false;
  // Rows written inside our own transaction count only once it commits.
  std::vector<const std::string*> pending;
  double pendingMs = 0.0;
  ImportProgress progress = ImportProgress::ForStderr(files.size());
  size_t done = 0;

  auto fail = [&](const std::string& file, const std::string& reason) {
    ++result.failed;
    result.lastError = reason;
    result.failures.push_back({file, Reason(file, reason)});
  };
  auto commit = [&] {
    if (!own) return;
    own = false;
    char* message = nullptr;
    if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string reason = std::string("import failed: ") + (message ? message : sqlite3_errmsg(h));
      if (sqlite3_get_autocommit(h) == 0) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
      for (const std::string* file : pending) fail(*file, reason);
    } else {
      result.imported += static_cast<int>(pending.size());
      result.totalMs += pendingMs;
    }
    sqlite3_free(message);
    pending.clear();
    pendingMs = 0.0;
  };

  for (size_t i = 0; i < files.size(); ++i) {
    const std::string& file = files[i];
    progress.Update(done++);
    if (h && !joined && !own) {
      own = BeginOwn(h);
      if (!own) {
        // The lock stayed taken past the wait (or the file cannot be
        // written): every file left would wait as long and fail alike.
        const std::string reason = std::string("import failed: ") + sqlite3_errmsg(h);
        for (size_t k = i; k < files.size(); ++k) fail(files[k], reason);
        break;
      }
    }
    std::string error;
    double ms = 0.0;
    if (db.ImportFile(file, category, ImportModeFor(file, library), error, ms)) {
      if (own) {
        pending.push_back(&file);
        pendingMs += ms;
        if (static_cast<int>(pending.size()) >= kImportCommitRows) commit();
      } else {
        ++result.imported;
        result.totalMs += ms;
      }
      continue;
    }
    fail(file, error);
    if (own && sqlite3_get_autocommit(h) != 0) {
      // SQLite rolled the whole transaction back (disk full, I/O error):
      // the rows written since the last commit are gone.
      for (const std::string* lost : pending) fail(*lost, error);
      pending.clear();
      pendingMs = 0.0;
      own = false;
    }
  }
  commit();
  progress.Finish(files.size());
  return result;
}

}  // namespace sqed
