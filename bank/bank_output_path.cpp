#include "bank/bank_output_path.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bank/report_escape.h"
#include "sonorquill/format/regular_file.h"
#include "sonorquill/format/sqb_format.h"
#include "library/asset_db.h"

namespace sqed {
namespace {

enum class Existing { None, Empty, Bank, Other };

// What is at `path` now, with its identity in `st`. Opened without blocking,
// so a FIFO cannot hang the check; anything but a regular file is "other".
Existing Inspect(const std::string& path, struct stat& st) {
  const Sonorquill::OpenedRegularFile file = Sonorquill::OpenRegularFile(path.c_str());
  if (!file.opened) return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT ? Existing::None : Existing::Other;
  st = file.status;
  if (file.fd < 0) return Existing::Other;
  Existing kind = Existing::Other;
  char magic[4] = {};
  if (st.st_size == 0)
    kind = Existing::Empty;
  else if (::pread(file.fd, magic, 4, 0) == 4 && std::memcmp(magic, Sonorquill::kSqbMagic, 4) == 0)
    kind = Existing::Bank;
  ::close(file.fd);
  return kind;
}

bool IsFile(const char* path, const struct stat& target) {
  struct stat st {};
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && st.st_dev == target.st_dev &&
         st.st_ino == target.st_ino;
}

}  // namespace

bool CheckBankOutputPath(AssetDb& db, const std::string& outPath, std::string& error) {
  struct stat target {};
  const Existing existing = Inspect(outPath, target);
  // Nothing there yet: nothing to lose (a missing asset file stays missing).
  if (existing == Existing::None) return true;
  if (IsFile(db.Handle() != nullptr ? sqlite3_db_filename(db.Handle(), "main") : nullptr, target)) {
    error = "refusing to write the bank over the asset database: " + EscapeForReport(outPath);
    return false;
  }
  double elapsedMs = 0.0;
  for (const Asset& asset : db.Search("", AssetFilter::All, elapsedMs)) {
    if (IsFile(asset.path.c_str(), target)) {
      error = "refusing to write the bank over the audio file of asset '" + EscapeForReport(asset.name) +
              "': " + EscapeForReport(outPath);
      return false;
    }
  }
  if (existing == Existing::Other) {
    error = "refusing to replace " + EscapeForReport(outPath) + ": it is not a bank";
    return false;
  }
  return true;
}

}  // namespace sqed
