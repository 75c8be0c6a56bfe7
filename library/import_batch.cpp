// ImportFiles: the import loop of a folder import, in one transaction.
#include "library/import_batch.h"

#include <sqlite3.h>

#include "library/import_progress.h"

namespace sqed {

namespace {

// Starts a transaction unless one is already open on the connection (then
// the caller's transaction holds the rows and commits them).
bool BeginOwn(sqlite3* db) {
  return db && sqlite3_get_autocommit(db) != 0 &&
         sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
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
  bool own = BeginOwn(h);
  // Rows written inside our own transaction count only once it commits.
  int pending = 0;
  double pendingMs = 0.0;
  ImportProgress progress = ImportProgress::ForStderr(files.size());
  size_t done = 0;

  for (const std::string& file : files) {
    progress.Update(done++);
    std::string error;
    double ms = 0.0;
    if (db.ImportFile(file, category, ImportModeFor(file, library), error, ms)) {
      if (own) {
        ++pending;
        pendingMs += ms;
      } else {
        ++result.imported;
        result.totalMs += ms;
      }
      continue;
    }
    ++result.failed;
    result.lastError = error;
    if (own && sqlite3_get_autocommit(h) != 0) {
      // SQLite rolled the whole transaction back (disk full, I/O error):
      // the rows written so far are gone. Carry on in a fresh transaction.
      result.failed += pending;
      pending = 0;
      pendingMs = 0.0;
      own = BeginOwn(h);
    }
  }

  if (own) {
    char* message = nullptr;
    if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, &message) != SQLITE_OK) {
      result.lastError = std::string("import failed: ") + (message ? message : sqlite3_errmsg(h));
      if (sqlite3_get_autocommit(h) == 0) sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
      result.failed += pending;
      pending = 0;
      pendingMs = 0.0;
    }
    sqlite3_free(message);
  }
  result.imported += pending;
  result.totalMs += pendingMs;
  progress.Finish(files.size());
  return result;
}

}  // namespace sqed
