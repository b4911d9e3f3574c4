// support/ownfile.cpp — opening a predictable name in a shared directory without being led
// anywhere by what another user planted there (see zo_ownfile.h).
#include "zo_ownfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0 when the open file is one we may write without a second thought, else the errno to give.
int why_not_ours(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_nlink != 1) return EMLINK;
  if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return EPERM;
  return 0;
}

int fail_closing(int fd, int err) {
  close(fd);
  errno = err;
  return -1;
}

}  // namespace

int zo_open_own_file(const char *path, unsigned how, unsigned mode) {
  if (path == nullptr || path[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  // Never O_TRUNC here: that would empty whatever a hard link points at before the checks.
  int flags =
      ((how & ZO_OWN_READ) ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (how & ZO_OWN_APPEND) flags |= O_APPEND;
  if (!(how & ZO_OWN_EXISTING)) flags |= O_CREAT;
  int fd = open(path, flags, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  int err = why_not_ours(fd);
  if (err != 0) return fail_closing(fd, err);
  int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) return fail_closing(fd, errno);
  if ((how & ZO_OWN_TRUNCATE) && ftruncate(fd, 0) != 0) return fail_closing(fd, errno);
  return fd;
}
