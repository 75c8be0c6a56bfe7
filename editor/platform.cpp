// Linux forms of the desktop helpers: the desktop's URL opener (xdg-open)
// and folder chooser (zenity), each started with fork/exec and its arguments
// passed as separate strings, so no text ever goes through a shell.
//
// SqSetMacDockIcon lives with the window code (it needs GLFW).

#include "editor/platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sqed {
namespace {

constexpr const char* kFolderPrompt = "Select the game project folder (Xcode project root)";

// Full path of the executable `name` found on PATH, or "" when none. Done
// before fork so the child only calls async-signal-safe functions.
std::string FindOnPath(const char* name) {
    const char* env = getenv("PATH");
    std::string path = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string dir = path.substr(start, end - start);
        start = end + 1;
        if (dir.empty()) continue;  // never look in the current folder by accident
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

std::vector<char*> ArgvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// In a forked child: stdin (and stdout unless `keepStdout`) from /dev/null,
// and no descriptor of the editor beyond the standard three, so a browser
// started through the opener never holds the database or the profiler port.
// `maxFd` is taken before fork for kernels without close_range.
void PrepareChildDescriptors(int devNull, bool keepStdout, int maxFd) {
    if (devNull >= 0) {
        dup2(devNull, STDIN_FILENO);
        if (!keepStdout) dup2(devNull, STDOUT_FILENO);
    }
    if (close_range(3, ~0U, 0) != 0) {
        for (int fd = 3; fd < maxFd; ++fd) close(fd);
    }
}

int DescriptorLimit() {
    const long limit = sysconf(_SC_OPEN_MAX);
    return limit > 0 && limit < 65536 ? static_cast<int>(limit) : 65536;
}

int WaitForChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool IsValidUrl(const std::string& url) {
    // scheme ":" rest, scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
    const size_t colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= url.size()) return false;
    if (!IsAlpha(url[0])) return false;
    for (size_t i = 1; i < colon; ++i) {
        const char c = url[i];
        if (!IsAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
    }
    // Every character must be one a URL may hold; '%' only as an escape.
    static const char kAllowed[] = "-._~:/?#[]@!$&'()*+,;=";
    int hashes = 0;
    for (size_t i = colon + 1; i < url.size(); ++i) {
        const char c = url[i];
        if (c == '%') {
            if (i + 2 >= url.size() || !IsHexDigit(url[i + 1]) || !IsHexDigit(url[i + 2])) return false;
            i += 2;
            continue;
        }
        if (IsAlpha(c) || (c >= '0' && c <= '9')) continue;
        if (c == '\0' || std::strchr(kAllowed, c) == nullptr) return false;
        if (c == '#' && ++hashes > 1) return false;
    }
    return true;
}

void OsOpenUrl(const std::string& url) {
    if (!IsValidUrl(url)) return;
    const std::string program = FindOnPath("xdg-open");
    if (program.empty()) return;

    std::vector<std::string> args = {"xdg-open", url};
    std::vector<char*> argv = ArgvOf(args);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int maxFd = DescriptorLimit();

    // Detach through an intermediate child: the opener may wait for the
    // browser, and the editor's frame must not.
    const pid_t child = fork();
    if (child == 0) {
        if (fork() == 0) {
            PrepareChildDescriptors(devNull, false, maxFd);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        _exit(0);
    }
    if (devNull >= 0) close(devNull);
    if (child > 0) WaitForChild(child);
}

std::string OsPickFolder() {
    const std::string program = FindOnPath("zenity");
    if (program.empty()) return {};

    std::vector<std::string> args = {"zenity", "--file-selection", "--directory", "--title", kFolderPrompt};
    std::vector<char*> argv = ArgvOf(args);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return {};
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int maxFd = DescriptorLimit();

    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        if (devNull >= 0) dup2(devNull, STDERR_FILENO);  // GTK chatter is of no use to the user
        PrepareChildDescriptors(devNull, true, maxFd);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    if (devNull >= 0) close(devNull);
    if (child < 0) {
        close(out[0]);
        return {};
    }

    std::string chosen;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n > 0) {
            chosen.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(out[0]);

    const int status = WaitForChild(child);
    if (status < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};  // cancelled
    // Only the line break is trimmed: a folder name may end in a space.
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    return chosen;
}

}  // namespace sqed
