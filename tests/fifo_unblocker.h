// A FIFO for tests of readers that must refuse one without blocking. Should
// a reader block on it anyway, a watchdog opens the writing end after a few
// seconds, so the test fails on its timing instead of hanging forever.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace sqtest {

class FifoUnblocker {
 public:
  explicit FifoUnblocker(std::string path) : path_(std::move(path)) {
    ::unlink(path_.c_str());
    ok_ = ::mkfifo(path_.c_str(), 0600) == 0;
    watchdog_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!done_) {
        if (cv_.wait_for(lock, std::chrono::seconds(3)) == std::cv_status::timeout && !done_) {
          // Succeeds only while a reader waits in open(); the close gives it end of file.
          const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
          if (fd >= 0) ::close(fd);
        }
      }
    });
  }
  ~FifoUnblocker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
    ::unlink(path_.c_str());
  }
  bool Ok() const { return ok_; }
  const std::string& Path() const { return path_; }

  // Seconds `call` takes.
  template <typename Call>
  static double Seconds(Call&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  std::string path_;
  bool ok_ = false;
  bool done_ = false;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread watchdog_;
};

}  // namespace sqtest
