/* zo_longbuf.h — long value buffers: the data of long character and long binary values.
 *
 * A long buffer keeps its bytes in an anonymous temporary file: created exclusively and
 * privately, removed from its directory at once, written by appending and read back in
 * pieces. The buffer is a pool block; freeing it (or its pool) drops its hold on the file, and
 * the last holder closes it. Each buffer reads at its own position, also after cloning. */
#ifndef ZO_LONGBUF_H
#define ZO_LONGBUF_H

#include <stdint.h>
#include <stdio.h>

#include "zo_export.h"
#include "zo_memsys.h"
#include "zo_registry.h"

ZO_BEGIN_DECLS

enum {
  ZO_LONG_AREA = 1025,
  ZO_LONG_PATH_MAX = 128,
  ZO_LONG_TERMINATED = -3, /* append length of a NUL-terminated text */
  ZO_LONG_BINARY_TYPE = -4 /* SQL_LONGVARBINARY */
};

/* The open temporary file and the number of buffers holding it. */
typedef struct ZoLongFile ZoLongFile;

typedef struct ZoLongBuffer {
  ZoMemHandle *pool;
  intptr_t caller_word1; /* stored at creation, copied on cloning */
  intptr_t caller_word2;
  int64_t read_position;   /* bytes extracted since the last rewind */
  int64_t total_length;    /* bytes appended */
  char area[ZO_LONG_AREA]; /* copied on cloning, otherwise the caller's */
  int32_t is_null;
  ZoLongFile *file;
  intptr_t null_reported; /* 0 until a NULL has been reported since the last rewind */
  int32_t sql_type;
  RegistryHandle *profile; /* "blob_path" is read from here */
  char path[ZO_LONG_PATH_MAX];
} ZoLongBuffer;

/* A new empty buffer in `pool`, or NULL when the block or the file cannot be had. The file
 * goes into the profile's "blob_path", else $TMPDIR, else /tmp. */
ZO_EXPORT ZoLongBuffer *allocate_long_buffer(ZoMemHandle *pool, intptr_t caller_word1,
                                             intptr_t caller_word2, RegistryHandle *profile,
                                             int32_t sql_type);
/* A buffer of `pool` with the same data, at the same read position; NULL without memory. */
ZO_EXPORT ZoLongBuffer *clone_long_buffer(ZoLongBuffer *buffer, ZoMemHandle *pool);

/* 0, or -1 for a bad length (negative other than ZO_LONG_TERMINATED, ZO_LONG_TERMINATED on a
 * binary buffer, or a total beyond INT64_MAX) or a failed write. */
ZO_EXPORT int append_to_long_buffer(ZoLongBuffer *buffer, const void *data, int64_t length);
ZO_EXPORT int64_t long_buffer_length(const ZoLongBuffer *buffer);
ZO_EXPORT int rewind_long_buffer(ZoLongBuffer *buffer);

/* Extracts the next piece: 0 when the rest fitted, 1 when more remains (or room <= 0, which
 * reads nothing), -1 on a read failure. `*length` is what remained before the call, or -1
 * (SQL_NULL_DATA) on the first extract of a NULL buffer. A text extract keeps one unit of
 * room for the terminator. The 16-bit form's room counts characters; each byte becomes one. */
ZO_EXPORT int extract_from_long_buffer(ZoLongBuffer *buffer, void *destination, int64_t room,
                                       int64_t *length, int binary);
ZO_EXPORT int extract_from_long_nbuffer(ZoLongBuffer *buffer, uint16_t *destination, int64_t room,
                                        int64_t *length, int binary);

/* Opens a fresh temporary file "<dir>/blob<pid><counter>.tmp" for update and removes its name;
 * `path` (ZO_LONG_PATH_MAX bytes, or NULL) receives the name it had. NULL on failure. */
ZO_EXPORT FILE *open_buffer(RegistryHandle *profile, char *path);
ZO_EXPORT size_t file_read(FILE *file, void *data, size_t length);
ZO_EXPORT size_t file_write(FILE *file, const void *data, size_t length);
ZO_EXPORT FILE *file_dup(FILE *file);
ZO_EXPORT int file_close(FILE *file);
ZO_EXPORT int file_seek(FILE *file, int64_t offset);

ZO_END_DECLS

#endif
