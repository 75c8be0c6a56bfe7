// sqplay as a user runs it: a looping event plays until Ctrl+C or kill, which
// stop it cleanly; a FIFO named like a bank is refused at once.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "test_bank_writer.h"
#include "tests/fifo_unblocker.h"

namespace sqtest {
namespace {

using namespace std::chrono_literals;

struct Child {
  pid_t pid = -1;
  int out = -1;  // sqplay's standard output and error, merged
};

Child Start(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::dup2(pipeFds[1], 2);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<char*> argv{const_cast<char*>(SQPLAY_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(SQPLAY_PATH, argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  return {pid, pipeFds[0]};
}

// Reads what arrives within `limit` until `want` shows up (or the pipe ends).
bool ReadUntil(int fd, const std::string& want, std::string& text, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (text.find(want) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text.find(want) != std::string::npos;
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Waits up to `limit` for the child; -1 when it is still running (then killed).
int WaitStatus(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

TEST(Sqplay, StopsALoopingEventOnSigintAndSigterm) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "sqplay has no audio device in this build";
#endif
  TestBank bank;
  TestEvent hum{"hum", Constant(4800, 0.25f, 0.25f)};
  hum.looping = true;
  bank.events.push_back(hum);
  const std::string path = TempPath("sqplay_loop.sqb");
  ASSERT_TRUE(bank.Write(path));
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const Child run = Start({path, "hum"});
    ASSERT_GT(run.pid, 0);
    std::string text;
    EXPECT_TRUE(ReadUntil(run.out, "voices   1", text, 10s)) << text;
    ::kill(run.pid, signal);
    const int status = WaitStatus(run.pid, 5s);
    ::close(run.out);
    ASSERT_NE(status, -1) << "sqplay ignored the signal";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
  }
  std::remove(path.c_str());
}

TEST(Sqplay, FifoNamedLikeABankIsRefusedAtOnce) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "sqplay has no audio device in this build";
#endif
  FifoUnblocker fifo(TempPath("sqplay_x.sqb"));
  ASSERT_TRUE(fifo.Ok());
  const auto start = std::chrono::steady_clock::now();
  const Child run = Start({fifo.Path(), "hum"});
  ASSERT_GT(run.pid, 0);
  const int status = WaitStatus(run.pid, 10s);
  std::string text;
  ReadUntil(run.out, "\n", text, 1s);
  ::close(run.out);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.5);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
  EXPECT_NE(text.find("sqplay: cannot load " + fifo.Path()), std::string::npos) << text;
}

// --watch: a bank rebuilt under sqplay is reported once per reload and the
// event plays on (posted again) instead of ending the run; a file that is no
// bank is reported and skipped.
TEST(Sqplay, WatchReportsEachReloadAndKeepsPlaying) {
#if defined(SQ_ENGINE_NO_SDL)
  GTEST_SKIP() << "sqplay has no audio device in this build";
#endif
  TestBank bank;
  bank.events.push_back(TestEvent{"coin", Constant(14400, 0.25f, 0.25f)});  // 0.3 s, not looping
  const std::string path = TempPath("sqplay_watch.sqb");
  const std::string next = path + ".new";
  ASSERT_TRUE(bank.Write(path));
  const Child run = Start({path, "coin", "--watch"});
  ASSERT_GT(run.pid, 0);
  std::string text;
  EXPECT_TRUE(ReadUntil(run.out, "voices   1", text, 10s)) << text;
  bank.events[0].samples = Constant(14400, 0.5f, 0.5f);
  ASSERT_TRUE(bank.Write(next));
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  EXPECT_TRUE(ReadUntil(run.out, "sqplay: bank reloaded: " + path + "\n", text, 10s)) << text;
  std::FILE* notes = std::fopen(next.c_str(), "wb");
  ASSERT_NE(notes, nullptr);
  std::fputs("not a bank", notes);
  std::fclose(notes);
  ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
  EXPECT_TRUE(ReadUntil(run.out, "sqplay: bank skipped, not a complete bank: " + path + "\n", text, 10s)) << text;
  // The one-shot comes round again long after it first ended.
  const std::size_t seen = text.size();
  EXPECT_TRUE(ReadUntil(run.out, "peak 0.500", text, 10s)) << text.substr(seen);
  ::kill(run.pid, SIGINT);
  EXPECT_NE(WaitStatus(run.pid, 5s), -1);
  ::close(run.out);
  std::size_t reloads = 0;
  for (std::size_t at = text.find("bank reloaded"); at != std::string::npos; at = text.find("bank reloaded", at + 1)) {
    ++reloads;
  }
  EXPECT_EQ(reloads, 1u) << text;
  std::remove(path.c_str());
}

}  // namespace
}  // namespace sqtest
