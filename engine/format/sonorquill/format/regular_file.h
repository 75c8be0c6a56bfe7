// Opening a file that is to be read as a bank (or checked for being one):
// only a regular file is read. The open itself does not block, so a FIFO
// named like a bank cannot hang the caller waiting for a writer; reads on
// the descriptor handed out block as usual.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Sonorquill {

struct OpenedRegularFile {
  int fd = -1;                 // a regular file, open for reading; -1 otherwise
  bool opened = false;         // something at the path could be opened (`status` is its)
  struct stat status {};
};

inline OpenedRegularFile OpenRegularFile(const char* path) {
  OpenedRegularFile out;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return out;
  out.opened = ::fstat(fd, &out.status) == 0;
  const int flags = ::fcntl(fd, F_GETFL);
  if (out.opened && S_ISREG(out.status.st_mode) && out.status.st_size >= 0 && flags >= 0 &&
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
    out.fd = fd;
  } else {
    ::close(fd);
  }
  return out;
}

}  // namespace Sonorquill
