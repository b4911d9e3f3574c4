/* tests/common/loaded_marker.c — a library that says when it has been loaded.
 *
 * Loading it creates the file that the environment variable ZT_LOADED_MARKER names. Tests hand
 * its path to a driver in a connection string (as an extension to load) and then look for the
 * file: the library's constructor runs at dlopen, whatever the driver makes of it afterwards. */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

__attribute__((constructor)) static void mark_loaded(void) {
  const char *path = getenv("ZT_LOADED_MARKER");
  if (path == NULL) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}
