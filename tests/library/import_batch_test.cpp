// ImportFiles: a folder's worth of imports in one transaction. Every good
// file's row is committed even when files in the middle fail, a caller's own
// transaction is joined rather than committed, and a commit that fails is
// reported instead of counted.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "../dsp/test_audio_files.h"
#include "library/asset_db.h"
#include "library/import_batch.h"

using namespace sqed;
using namespace sqtest;

namespace {

// Rows as a second connection sees them: only committed rows count.
int CommittedRows(const std::string& dbPath) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open(dbPath.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM assets", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

// `count` short WAV files; the files at `badIndices` hold text instead.
std::vector<std::string> WriteFiles(const TempFolder& dir, int count, const std::vector<int>& badIndices) {
  const std::vector<float> tone = Tone(480, 1, 48000);
  std::vector<std::string> files;
  for (int i = 0; i < count; ++i) {
    const std::string f = dir.File("s" + std::to_string(i) + ".wav");
    if (std::find(badIndices.begin(), badIndices.end(), i) != badIndices.end())
      WriteText(f, "not audio");
    else
      EXPECT_TRUE(WriteSnd(f, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone, 1, 48000));
    files.push_back(f);
  }
  return files;
}

}  // namespace

TEST(ImportBatch, ModesFollowTheImportKind) {
  const struct {
    const char* file;
    bool library;
    ImportMode mode;
  } cases[] = {
      {"/snd/a.wav", false, ImportMode::Full},
      {"/Users/me/Library/Mobile Documents/com~x/a.wav", false, ImportMode::Full},
      {"/snd/a.wav", true, ImportMode::FastScan},
      {"/Users/me/Library/Mobile Documents/com~x/a.wav", true, ImportMode::NameOnly},
  };
  for (const auto& c : cases) EXPECT_EQ(ImportModeFor(c.file, c.library), c.mode) << c.file << " " << c.library;
}

TEST(ImportBatch, FailingFilesInTheMiddleLoseNoOtherRow) {
  struct Case {
    bool library;
    int count;
    const char* errorPrefix;
  };
  const Case cases[] = {
      {true, 400, "probe failed: "},  // FastScan
      {false, 12, "decode failed: "}, // Full
  };
  for (const Case& c : cases) {
    TempFolder dir(c.library ? "batch_lib" : "batch_full");
    const std::vector<int> bad = {1, c.count / 2, c.count - 2};
    const std::vector<std::string> files = WriteFiles(dir, c.count, bad);
    const std::string dbPath = dir.File("assets.db");
    AssetDb db;
    ASSERT_TRUE(db.Open(dbPath.c_str()));

    const ImportBatchResult r = ImportFiles(db, files, "cat", c.library);
    EXPECT_EQ(r.imported, c.count - 3);
    EXPECT_EQ(r.failed, 3);
    EXPECT_EQ(r.lastError, c.errorPrefix + files[static_cast<size_t>(c.count - 2)]) << "the last failure wins";
    EXPECT_GT(r.totalMs, 0.0);
    EXPECT_NE(sqlite3_get_autocommit(db.Handle()), 0) << "the batch's transaction is closed";
    EXPECT_EQ(CommittedRows(dbPath), c.count - 3);

    double ms = 0;
    const std::vector<Asset> rows = db.Search("", AssetFilter::All, ms);
    ASSERT_EQ(rows.size(), static_cast<size_t>(c.count - 3));
    for (const Asset& a : rows) {
      EXPECT_EQ(a.library, c.library);
      EXPECT_EQ(a.category, "cat");
      EXPECT_EQ(a.frameCount, 480) << a.path;
    }
    // Later work on the connection runs in autocommit again.
    ASSERT_TRUE(db.RenameAsset(rows[0].id, "renamed"));
    db.Close();
    AssetDb again;
    ASSERT_TRUE(again.Open(dbPath.c_str()));
    Asset a;
    ASSERT_TRUE(again.GetAssetById(rows[0].id, a));
    EXPECT_EQ(a.name, "renamed");
  }
}

TEST(ImportBatch, ARowRefusedBySqliteKeepsTheRestOfTheBatch) {
  TempFolder dir("batch_sql");
  const std::vector<std::string> files = WriteFiles(dir, 20, {});
  const std::string dbPath = dir.File("assets.db");
  AssetDb db;
  ASSERT_TRUE(db.Open(dbPath.c_str()));
  // s7 passes the probe but its insert is aborted inside the transaction.
  ASSERT_EQ(sqlite3_exec(db.Handle(),
                         "CREATE TRIGGER refuse BEFORE INSERT ON assets WHEN NEW.name = 's7' "
                         "BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const ImportBatchResult r = ImportFiles(db, files, "", true);
  EXPECT_EQ(r.imported, 19);
  EXPECT_EQ(r.failed, 1);
  EXPECT_EQ(r.lastError, "refused by trigger");
  EXPECT_EQ(CommittedRows(dbPath), 19);
}

TEST(ImportBatch, JoinsTheCallersTransaction) {
  TempFolder dir("batch_join");
  const std::vector<std::string> files = WriteFiles(dir, 5, {});
  const std::string dbPath = dir.File("assets.db");
  AssetDb db;
  ASSERT_TRUE(db.Open(dbPath.c_str()));
  ASSERT_EQ(sqlite3_exec(db.Handle(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  const ImportBatchResult r = ImportFiles(db, files, "", true);
  EXPECT_EQ(r.imported, 5);
  EXPECT_EQ(sqlite3_get_autocommit(db.Handle()), 0) << "the caller's transaction stays open";
  ASSERT_EQ(sqlite3_exec(db.Handle(), "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(CommittedRows(dbPath), 0);
}

TEST(ImportBatch, AFailedCommitIsReportedAndNothingCounts) {
  TempFolder dir("batch_busy");
  const std::vector<std::string> files = WriteFiles(dir, 6, {2});
  const std::string dbPath = dir.File("assets.db");
  AssetDb db;
  ASSERT_TRUE(db.Open(dbPath.c_str()));

  // Another connection in the middle of a read holds a shared lock, so the
  // commit cannot take the file for longer than the connection waits (2 s).
  db.SetLockWaitMs(2000.0);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(dbPath.c_str(), &reader), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader, "SELECT name FROM sqlite_schema", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);

  const ImportBatchResult r = ImportFiles(db, files, "", true);
  sqlite3_finalize(st);
  sqlite3_close(reader);

  EXPECT_EQ(r.imported, 0);
  EXPECT_EQ(r.totalMs, 0.0);
  EXPECT_EQ(r.failed, 6);
  EXPECT_EQ(r.lastError, "import failed: database is locked");
  EXPECT_NE(sqlite3_get_autocommit(db.Handle()), 0) << "rolled back, not left open";
  EXPECT_EQ(CommittedRows(dbPath), 0);

  // The same batch goes through once the file is free again.
  EXPECT_EQ(ImportFiles(db, files, "", true).imported, 5);
  EXPECT_EQ(CommittedRows(dbPath), 5);
}

TEST(ImportBatch, ClosedDatabaseFailsEveryFile) {
  AssetDb db;
  const ImportBatchResult r = ImportFiles(db, {"/a.wav", "/b.wav"}, "", false);
  EXPECT_EQ(r.imported, 0);
  EXPECT_EQ(r.failed, 2);
  EXPECT_EQ(r.lastError, "database not open");
}

// A long import commits every few hundred rows, so another process is never
// locked out of the database for the whole import.
TEST(ImportBatch, LongImportsCommitInShortRuns) {
  TempFolder dir("batch_runs");
  const std::string dbPath = dir.File("assets.db");
  AssetDb db;
  ASSERT_TRUE(db.Open(dbPath.c_str()));
  // Paths in the cloud drive are imported by name only: nothing is read.
  std::vector<std::string> files;
  for (int i = 0; i < 700; ++i)
    files.push_back(dir.File("Mobile Documents/com~x/s" + std::to_string(i) + ".wav"));
  int commits = 0;
  sqlite3_commit_hook(
      db.Handle(),
      [](void* n) {
        ++*static_cast<int*>(n);
        return 0;
      },
      &commits);
  const ImportBatchResult r = ImportFiles(db, files, "", true);
  sqlite3_commit_hook(db.Handle(), nullptr, nullptr);
  EXPECT_EQ(r.imported, 700);
  EXPECT_EQ(commits, (700 + kImportCommitRows - 1) / kImportCommitRows);
  EXPECT_LE(kImportCommitRows, 500);
  EXPECT_EQ(CommittedRows(dbPath), 700);
}

namespace {

// Another connection takes the database's lock ("BEGIN IMMEDIATE" lets
// others read, "BEGIN EXCLUSIVE" does not) and lets go after `holdMs`.
class LockHolder {
 public:
  LockHolder(const std::string& dbPath, const char* begin, int holdMs) {
    EXPECT_EQ(sqlite3_open(dbPath.c_str(), &db_), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, begin, nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db_, "INSERT OR REPLACE INTO settings (key, value) VALUES ('other', 'process')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    thread_ = std::thread([this, holdMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    });
  }
  ~LockHolder() {
    thread_.join();
    sqlite3_close(db_);
  }

 private:
  sqlite3* db_ = nullptr;
  std::thread thread_;
};

void CountNotice(void* context, double) { ++*static_cast<int*>(context); }

}  // namespace

// A second process that meets the lock for longer than a moment waits for
// it (and says so) instead of failing files or the open.
TEST(ImportBatch, AnImportOrAnOpenWaitsForAnotherProcesssLock) {
  TempFolder dir("batch_lock");
  const std::vector<std::string> files = WriteFiles(dir, 4, {});
  const std::string dbPath = dir.File("assets.db");
  {
    AssetDb create;
    ASSERT_TRUE(create.Open(dbPath.c_str()));
  }
  {
    AssetDb db;
    int notices = 0;
    db.SetLockWaitNotice(&CountNotice, &notices);
    ASSERT_TRUE(db.Open(dbPath.c_str()));
    LockHolder other(dbPath, "BEGIN IMMEDIATE", 3000);
    const ImportBatchResult r = ImportFiles(db, files, "", true);
    EXPECT_EQ(r.imported, 4);
    EXPECT_EQ(r.failed, 0) << r.lastError;
    EXPECT_GE(notices, 1) << "the wait was announced";
  }
  EXPECT_EQ(CommittedRows(dbPath), 4);
  {
    LockHolder other(dbPath, "BEGIN EXCLUSIVE", 3000);
    AssetDb db;
    EXPECT_TRUE(db.Open(dbPath.c_str())) << "a good file opens once the lock is free";
  }
}
