// support/longvar.cpp — long value buffers kept in anonymous temporary files.
//
// The temporary name is predictable by design ("blob", process id, counter), so it is only
// ever created with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600: a file or link planted at that
// name makes the open fail and a fresh name is drawn, never followed. The name is removed at
// once, so the data vanishes with the last descriptor.
//
// A buffer reads and writes with pread/pwrite at its own offsets, never through a shared file
// position, so clones read their own data. The file is held by a reference count: every
// buffer that uses it holds one, and the pool block's destructor drops it.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "zo_longbuf.h"

struct ZoLongFile {
  int fd;
  std::atomic<int> holders;
};

namespace {

// One per process, drawn atomically so that threads creating buffers never share a name.
std::atomic<uint32_t> g_blob_counter{0};

constexpr int kNameTries = 100;
// Room for reading the directory setting; anything near it is longer than a path may be.
constexpr size_t kDirMax = 2 * ZO_LONG_PATH_MAX;
constexpr size_t kPieceBytes = 64 * 1024;
constexpr int64_t kNullData = -1;  // SQL_NULL_DATA

ZoLongFile *new_file(int fd) {
  auto *file = new (std::nothrow) ZoLongFile;
  if (!file) return nullptr;
  file->fd = fd;
  file->holders.store(1);
  return file;
}

void hold_file(ZoLongFile *file) {
  if (file) file->holders.fetch_add(1);
}

void drop_file(ZoLongFile *file) {
  if (!file) return;
  if (file->holders.fetch_sub(1) == 1) {
    close(file->fd);
    delete file;
  }
}

void release_buffer(void *ptr) {
  auto *buffer = static_cast<ZoLongBuffer *>(ptr);
  drop_file(buffer->file);
  buffer->file = nullptr;
}

// The directory of the temporary files: "blob_path", else $TMPDIR, else /tmp. False when
// the setting is too long to be used whole: a cut directory would be another directory.
bool temporary_directory(RegistryHandle *profile, char (&dir)[kDirMax]) {
  dir[0] = '\0';
  if (profile) get_default(profile, "blob_path", dir, kDirMax);
  if (dir[0] == '\0') {
    const char *tmpdir = getenv("TMPDIR");
    snprintf(dir, sizeof dir, "%s", (tmpdir && *tmpdir) ? tmpdir : "/tmp");
  }
  return strlen(dir) < kDirMax - 1;
}

// Creates and unlinks a fresh private file; its former name goes to `path` when given.
int create_blob_file(RegistryHandle *profile, char *path) {
  char dir[kDirMax];
  if (!temporary_directory(profile, dir)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  char name[ZO_LONG_PATH_MAX];
  for (int attempt = 0; attempt < kNameTries; attempt++) {
    uint32_t number = g_blob_counter.fetch_add(1);
    int n = snprintf(name, sizeof name, "%s/blob%05x%05x.tmp", dir, unsigned(getpid()), number);
    if (n < 0 || size_t(n) >= sizeof name) {
      errno = ENAMETOOLONG;
      return -1;
    }
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == ELOOP) continue;
      return -1;
    }
    if (unlink(name) != 0) {
      close(fd);
      return -1;
    }
    if (path) memcpy(path, name, size_t(n) + 1);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

bool write_all(int fd, const char *data, size_t length, int64_t offset) {
  while (length > 0) {
    ssize_t n = pwrite(fd, data, length, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= size_t(n);
    offset += n;
  }
  return true;
}

// True only when all `length` bytes were read.
bool read_all(int fd, char *data, size_t length, int64_t offset) {
  while (length > 0) {
    ssize_t n = pread(fd, data, length, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= size_t(n);
    offset += n;
  }
  return true;
}

ZoLongBuffer *new_block(ZoMemHandle *pool) {
  auto *buffer =
      static_cast<ZoLongBuffer *>(zo_mem_alloc_ex(pool, sizeof(ZoLongBuffer), release_buffer));
  if (buffer) memset(buffer, 0, sizeof *buffer);
  return buffer;
}

// Gives a new block its file, or frees the block (and the descriptor) when it cannot have one.
ZoLongBuffer *with_file(ZoLongBuffer *buffer, int fd) {
  if (fd >= 0) buffer->file = new_file(fd);
  if (buffer->file) return buffer;
  if (fd >= 0) close(fd);
  zo_mem_free(buffer->pool, buffer);
  return nullptr;
}

// What one extract call will read: `count` units out of `remaining`, and its result.
struct ExtractPlan {
  int64_t remaining;
  int64_t count;
  int result;
};

// Step common to both extract forms: NULL reporting and how much fits. False when the call
// is already answered (a NULL buffer).
bool plan_extract(ZoLongBuffer *buffer, int64_t room, int64_t *length, int binary,
                  ExtractPlan &plan) {
  if (buffer->is_null) {
    if (length) *length = buffer->null_reported ? 0 : kNullData;
    buffer->null_reported = 1;
    return false;
  }
  plan.remaining = buffer->total_length - buffer->read_position;
  if (plan.remaining < 0) plan.remaining = 0;
  if (length) *length = plan.remaining;
  int64_t fits = binary ? room : room - 1;
  if (room <= 0) {
    plan.count = 0;
    plan.result = plan.remaining > 0 ? 1 : 0;
  } else if (plan.remaining <= fits) {
    plan.count = plan.remaining;
    plan.result = 0;
  } else {
    plan.count = fits;
    plan.result = 1;
  }
  return true;
}

}  // namespace

extern "C" {

FILE *open_buffer(RegistryHandle *profile, char *path) {
  int fd = create_blob_file(profile, path);
  if (fd < 0) return nullptr;
  FILE *file = fdopen(fd, "w+");
  if (!file) close(fd);
  return file;
}

size_t file_read(FILE *file, void *data, size_t length) {
  return file ? fread(data, 1, length, file) : 0;
}

size_t file_write(FILE *file, const void *data, size_t length) {
  return file ? fwrite(data, 1, length, file) : 0;
}

FILE *file_dup(FILE *file) {
  if (!file || fflush(file) != 0) return nullptr;
  int fd = dup(fileno(file));
  if (fd < 0) return nullptr;
  FILE *copy = fdopen(fd, "r+");
  if (!copy) close(fd);
  return copy;
}

int file_close(FILE *file) { return file ? fclose(file) : EOF; }

int file_seek(FILE *file, int64_t offset) {
  return file ? fseeko(file, off_t(offset), SEEK_SET) : -1;
}

ZoLongBuffer *allocate_long_buffer(ZoMemHandle *pool, intptr_t caller_word1, intptr_t caller_word2,
                                   RegistryHandle *profile, int32_t sql_type) {
  if (!pool) return nullptr;
  ZoLongBuffer *buffer = new_block(pool);
  if (!buffer) return nullptr;
  buffer->pool = pool;
  buffer->caller_word1 = caller_word1;
  buffer->caller_word2 = caller_word2;
  buffer->sql_type = sql_type;
  buffer->profile = profile;
  return with_file(buffer, create_blob_file(profile, buffer->path));
}

ZoLongBuffer *clone_long_buffer(ZoLongBuffer *buffer, ZoMemHandle *pool) {
  if (!buffer || !pool) return nullptr;
  ZoLongBuffer *clone = new_block(pool);
  if (!clone) return nullptr;
  *clone = *buffer;
  clone->pool = pool;
  clone->file = nullptr;
  if (pool == buffer->pool) {
    hold_file(buffer->file);
    clone->file = buffer->file;
    return clone;
  }
  // Another pool may outlive this one: the clone gets a descriptor of its own.
  return with_file(clone, buffer->file ? dup(buffer->file->fd) : -1);
}

int append_to_long_buffer(ZoLongBuffer *buffer, const void *data, int64_t length) {
  if (!buffer || !buffer->file) return -1;
  if (length == ZO_LONG_TERMINATED) {
    if (buffer->sql_type == ZO_LONG_BINARY_TYPE || !data) return -1;
    length = int64_t(strlen(static_cast<const char *>(data)));
  }
  if (length < 0 || (length > 0 && !data)) return -1;
  if (length > INT64_MAX - buffer->total_length) return -1;
  if (!write_all(buffer->file->fd, static_cast<const char *>(data), size_t(length),
                 buffer->total_length))
    return -1;
  buffer->total_length += length;
  return 0;
}

int64_t long_buffer_length(const ZoLongBuffer *buffer) { return buffer ? buffer->total_length : 0; }

int rewind_long_buffer(ZoLongBuffer *buffer) {
  if (!buffer || !buffer->file) return -1;
  buffer->read_position = 0;
  buffer->null_reported = 0;
  return lseek(buffer->file->fd, 0, SEEK_SET) == 0 ? 0 : -1;
}

int extract_from_long_buffer(ZoLongBuffer *buffer, void *destination, int64_t room, int64_t *length,
                             int binary) {
  if (!buffer || !buffer->file) return -1;
  ExtractPlan plan;
  if (!plan_extract(buffer, room, length, binary, plan)) return 0;
  if (room <= 0) return plan.result;
  if (!destination) return -1;
  auto *out = static_cast<char *>(destination);
  if (plan.count > 0 && !read_all(buffer->file->fd, out, size_t(plan.count), buffer->read_position))
    return -1;
  buffer->read_position += plan.count;
  if (!binary) out[plan.count] = '\0';
  return plan.result;
}

int extract_from_long_nbuffer(ZoLongBuffer *buffer, uint16_t *destination, int64_t room,
                              int64_t *length, int binary) {
  if (!buffer || !buffer->file) return -1;
  ExtractPlan plan;
  if (!plan_extract(buffer, room, length, binary, plan)) return 0;
  if (room <= 0) return plan.result;
  if (!destination) return -1;
  unsigned char piece[kPieceBytes];
  int64_t done = 0;
  while (done < plan.count) {
    size_t n = size_t(std::min<int64_t>(plan.count - done, int64_t(sizeof piece)));
    if (!read_all(buffer->file->fd, reinterpret_cast<char *>(piece), n,
                  buffer->read_position + done))
      return -1;
    for (size_t i = 0; i < n; i++) destination[done + int64_t(i)] = piece[i];
    done += int64_t(n);
  }
  buffer->read_position += plan.count;
  if (!binary) destination[plan.count] = 0;
  return plan.result;
}

}  // extern "C"
