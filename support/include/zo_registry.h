/* zo_registry.h — ini-style profile files: sections of name=value lines.
 *
 * Every read and every write opens the file, does its work and closes it again, so a change
 * on disk is seen at the next read. A handle holds names and the last error text, never an
 * open file. Section kinds choose the header brackets: 0 {name}, 1 (name), 2 and any other
 * value [name]. */
#ifndef ZO_REGISTRY_H
#define ZO_REGISTRY_H

#include "zo_export.h"

ZO_BEGIN_DECLS

/* Reads a value of a square-bracket section in place of the file; the argument order of the
 * ODBC installer's private-profile read: section, key, default, buffer, buffer length, file. */
typedef int (*zo_ini_reader)(const char *section, const char *key, const char *def, char *buffer,
                             int buffer_length, const char *file_name);

enum { ZO_REG_NAME_MAX = 256, ZO_REG_ERROR_MAX = 512 };

typedef struct RegistryHandle {
  char file_name[ZO_REG_NAME_MAX];   /* "odbc.ini" until set_config */
  char dsn[ZO_REG_NAME_MAX];         /* section of get_default; empty means "default" */
  zo_ini_reader ini_reader;          /* answers kind-2 reads when set */
  char last_error[ZO_REG_ERROR_MAX]; /* "Unknown error" or the last failure */
} RegistryHandle;

ZO_EXPORT RegistryHandle *open_registry(void);
ZO_EXPORT void close_registry(RegistryHandle *handle);
ZO_EXPORT void set_config(RegistryHandle *handle, const char *file_name);
ZO_EXPORT void set_dsn(RegistryHandle *handle, const char *dsn);
ZO_EXPORT void set_ini_function(RegistryHandle *handle, zo_ini_reader reader);

/* 0 whether or not the key was found (the buffer then holds the default), -1 when the file
 * cannot be opened. The buffer always ends up holding a terminated text. */
ZO_EXPORT int get_profile_string(RegistryHandle *handle, int kind, const char *section,
                                 const char *key, const char *def, char *buffer, int buffer_length);

/* 0 when the file was rewritten with the key set, -1 on failure (see registry_error). The key
 * replaces the first line of the section that names it, or joins the end of the section; a
 * missing section is added at the end of the file. The file must exist. The new file replaces
 * the old one whole, keeping its mode; the previous version stays under the name with "~"
 * appended. Refused with -1, file untouched: a key line "key = value" longer than 255
 * characters, a line break in the section, key or value, an "=" in the key, an empty key, a key
 * beginning with "#" or a bracket or with white space at either end, a section name holding its
 * closing bracket or longer than 253 characters, a file in which the section's header stands
 * twice. */
ZO_EXPORT int set_profile_string(RegistryHandle *handle, int kind, const char *section,
                                 const char *key, const char *value);

ZO_EXPORT char *get_default(RegistryHandle *handle, const char *key, char *buffer,
                            int buffer_length);
ZO_EXPORT const char *registry_error(RegistryHandle *handle);

ZO_END_DECLS

#endif
