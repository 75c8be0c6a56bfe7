// A batch of file imports in database transactions of a few hundred rows.
//
// Outside a transaction every row is its own transaction and waits for the
// disk sync (tens of milliseconds each), so folder imports of thousands of
// library files would run at tens of files per second. One transaction for
// the whole import would lock every other process out of the database for
// minutes, so the rows are committed every kImportCommitRows. ImportFiles is
// the loop the editor's import action runs; the import benchmark runs it too.
#pragma once

#include <string>
#include <vector>

#include "library/asset_db.h"

namespace sqed {

// Rows written between two commits of a batch the import owns.
constexpr int kImportCommitRows = 256;

struct ImportFailure {
  std::string path;
  std::string reason;  // names the file
};

struct ImportBatchResult {
  int imported = 0;        // rows written and committed
  double totalMs = 0.0;    // sum of the ImportFile times of those rows
  int failed = 0;          // files not imported (including rows lost by a failed commit)
  std::string lastError;   // the last failure's text ("" when none)
  std::vector<ImportFailure> failures;  // one per failed file, in import order
};

// The mode a file gets: Full for a project import; for a library import
// NameOnly in the cloud drive (reading would download it), FastScan elsewhere.
ImportMode ImportModeFor(const std::string& file, bool library);

// Imports `files` in order with ImportFile, in transactions of
// kImportCommitRows rows (each begun IMMEDIATE, so waiting for another
// process's lock happens there). A file that fails writes nothing and the
// others still commit. If SQLite abandons a transaction midway (disk full,
// I/O error), the rows it took with it are counted as failed and the rest
// continue in a new transaction; if a COMMIT fails, it is rolled back and
// the rows since the previous commit count as failed ("import failed: " +
// SQLite's message). Inside a transaction the caller opened, the batch joins
// it and leaves the commit to the caller.
// A batch that runs long shows its progress on standard error when that is a
// terminal (ImportProgress).
ImportBatchResult ImportFiles(AssetDb& db, const std::vector<std::string>& files,
                              const std::string& category, bool library);

}  // namespace sqed
