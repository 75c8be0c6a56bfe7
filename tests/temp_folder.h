// A fresh folder for one test's files, removed with its contents when the
// object goes. The name carries a tag, the process and random bits, so tests
// running in parallel (ctest -j, several build trees) never share a folder.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace sqtest {

class TempFolder {
 public:
  explicit TempFolder(const std::string& tag = "sq_test",
                      const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::random_device rd;
    path_ = std::filesystem::weakly_canonical(base) /
            (tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    // A test may have taken the folder's own permissions away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The same folder for tests that name their files as strings: `folder / "x"`
// is a std::string.
class StringTempFolder : public TempFolder {
 public:
  using TempFolder::TempFolder;
  std::string operator/(const std::string& name) const { return File(name); }
};

}  // namespace sqtest
