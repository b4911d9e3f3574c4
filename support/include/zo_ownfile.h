/* zo_ownfile.h — opening a file by a predictable name in a directory that others may write to.
 *
 * The server writes logs, traces and a key file below /tmp and other shared directories while
 * it may still run as the superuser. Any local user can plant something at such a name before
 * the server gets there: a symbolic or hard link to a file they want overwritten, a FIFO that
 * blocks the open (and with it the whole process), or a file of their own that the server
 * would then trust. zo_open_own_file is the one way the server opens such a name:
 *   - never through a symbolic link, never blocking (O_NOFOLLOW, O_NONBLOCK);
 *   - kept only when what was opened is a regular file with a single link, owned by the
 *     effective user and writable by nobody else;
 *   - then switched back to blocking writes, and emptied only after those checks.
 * It calls nothing but system calls, so a signal handler may use it.
 *
 * libzorpc carries a private copy, like the hash tables, so that it links nothing of
 * libzosupp. */
#ifndef ZO_OWNFILE_H
#define ZO_OWNFILE_H

#include "zo_export.h"

#ifdef ZO_OWNFILE_PRIVATE_COPY
#define ZO_OWNFILE_API __attribute__((visibility("hidden")))
#else
#define ZO_OWNFILE_API ZO_EXPORT
#endif

ZO_BEGIN_DECLS

enum {
  ZO_OWN_APPEND = 0x1,   /* every write goes to the end of the file */
  ZO_OWN_TRUNCATE = 0x2, /* emptied once it is known to be ours */
  ZO_OWN_EXISTING = 0x4, /* never created: only a file that is already there is used */
  ZO_OWN_READ = 0x8      /* opened for reading as well as writing */
};

/* Opens `path` for writing as described above, creating it with `mode` (before the umask)
 * unless ZO_OWN_EXISTING is given. The descriptor (close-on-exec), or -1 with errno: ELOOP
 * for a symbolic link, ENXIO for a FIFO nobody reads, EINVAL for anything but a regular file,
 * EMLINK for a file with other links, EPERM for a file of another user or one that others
 * may write, or the error of the open itself. */
ZO_OWNFILE_API int zo_open_own_file(const char *path, unsigned how, unsigned mode);

ZO_END_DECLS

#endif
