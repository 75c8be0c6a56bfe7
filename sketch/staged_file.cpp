/*
 * Writes a file through a temporary sibling. Open creates a freshly named file in the target's
 * folder, WriteAll or fd() fill it, Finish fsyncs and closes it, and Commit renames it over the
 * target. Commit refuses until Finish has succeeded. The destructor closes any descriptor still
 * open and removes the temporary file unless Commit succeeded, so an abandoned or failed write
 * leaves the target as it was.
 */
#include "sketch/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace sqed {

namespace {

std::string SystemError(const char* what, int code) { return std::string(what) + ": " + std::strerror(code); }

// A short name of its own: the target's name may already be as long as the
// file system allows.
std::string TemporaryName() {
    // The process id, a salt drawn once per process and an atomic counter make clashing names
    // unlikely. O_EXCL in Open catches the rest.
    static std::atomic<unsigned> counter{0};
    static const unsigned salt = std::random_device{}();
    char name[64];
    std::snprintf(name, sizeof name, ".sq_tmp_%ld_%08x_%u", static_cast<long>(::getpid()), salt, counter++);
    return name;
}

}  // namespace

StagedFile::StagedFile(fs::path target) : target_(std::move(target)) {}

StagedFile::~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

bool StagedFile::Open(std::string& error) {
    // A bare target such as "out.wav" is staged in the current directory, so the rename stays
    // within one folder.
    const fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    // Only EEXIST leads to another name, for up to 16 tries. Any other error fails at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate = folder / TemporaryName();
        // O_EXCL never opens an existing file, and O_NOFOLLOW refuses a link at that name. The
        // 0666 mode is further reduced by the umask.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = candidate;
            return true;
        }
        if (errno != EEXIST) {
            error = "cannot create a file in " + folder.string() + " (" + std::strerror(errno) + ")";
            return false;
        }
    }
    error = "cannot create a file in " + folder.string();
    return false;
}

bool StagedFile::WriteAll(const std::vector<uint8_t>& bytes, std::string& error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that returns 0 is reported as ENOSPC, since errno is not set in that case.
            error = SystemError("write failed", n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool StagedFile::Finish(std::string& error) {
    if (fd_ < 0) {
        error = "no file open";
        return false;
    }
    const bool synced = ::fsync(fd_) == 0;
    // errno is saved after each call because close may overwrite it. When both calls fail, the
    // fsync error is the one reported.
    const int syncError = errno;
    const bool closed = ::close(fd_) == 0;
    const int closeError = errno;
    // The descriptor is marked closed even if close failed, so the destructor never closes it a
    // second time.
    fd_ = -1;
    if (!synced || !closed) {
        error = SystemError("write failed", synced ? closeError : syncError);
        return false;
    }
    finished_ = true;
    return true;
}

bool StagedFile::Commit(std::string& error) {
    if (!finished_) {
        error = "file not complete";
        return false;
    }
    // rename replaces whatever is at the target, including a link, without following it.
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = "cannot write " + target_.string() + " (" + std::strerror(errno) + ")";
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace sqed
