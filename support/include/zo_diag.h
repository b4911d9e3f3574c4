/* zo_diag.h — diagnostic areas, connection-string editing and cursor names of the SQL value
 * library.
 *
 * A diagnostic header collects error records in the form ODBC reports them and answers the
 * field-by-field read-back calls; the evaluator posts its errors here. The connection-string
 * toolkit splits KEY=value;... texts into a list of pairs, edits them and writes them back.
 * Cursor names are unique among the statements of one connection.
 *
 * Ownership: headers, records, pairs and every text they hold live in the pool the caller
 * names; nothing here keeps memory of its own. No function throws; failures are return values
 * or diagnostic records. */
#ifndef ZO_DIAG_H
#define ZO_DIAG_H

#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include <sql.h>
#include <sqlext.h>

#include "zo_export.h"
#include "zo_memsys.h"

ZO_BEGIN_DECLS

/* Node tags of the records below (the first word of each pool node). */
enum {
  ZO_NODE_ENV = 200,
  ZO_NODE_DBC = 201,
  ZO_NODE_STMT = 202,
  ZO_NODE_DIAG_HEADER = 300,
  ZO_NODE_DIAG_RECORD = 301
};

enum { ZO_DIAG_ORIGIN_ODBC = 1, ZO_DIAG_ORIGIN_ISO = 2 };

/* Room of the formatted message: longer messages are cut, terminated. */
enum { ZO_DIAG_MESSAGE_MAX = 1024 };

#define ZO_DIAG_DEFAULT_CONNECTION "Tandrel ODBC"
#define ZO_DIAG_SERVER_NAME "Tandrel ODBC 3.0"

typedef struct ZoDiagRecord {
  int32_t node_type; /* ZO_NODE_DIAG_RECORD */
  int32_t origin;    /* 1 ODBC, 2 ISO */
  int32_t column_number;
  char *connection_name;
  char *message; /* "[connection name]text" */
  int32_t native_error;
  int64_t row_number; /* SQLLEN wide, as SQL_DIAG_ROW_NUMBER reports it */
  char *sqlstate;     /* five characters */
  char *subclass_origin;
  struct ZoDiagRecord *next;
} ZoDiagRecord;

typedef struct ZoDiagHeader {
  int32_t node_type;     /* ZO_NODE_DIAG_HEADER */
  int32_t function_code; /* dynamic function code, see function_string */
  int32_t return_code;   /* -1 after an error */
  int32_t record_count;
  int32_t odbc_version; /* 3: ODBC 3 states; anything else: ODBC 2 states are posted */
  ZoMemHandle *pool;
  ZoDiagRecord *first; /* oldest first */
  ZoDiagRecord *last;
  int32_t row_count;
} ZoDiagHeader;

/* The leading fields shared by the environment, connection and statement handles of the
 * components that use this library. CreateErrorHeader reads the ODBC version (third field);
 * PostDalError posts into `dbc_errors` for a connection (kind 201) and into `errors` for an
 * environment or a statement (kinds 200 and 202). */
typedef struct ZoDiagHandle {
  int32_t kind;  /* ZO_NODE_ENV, ZO_NODE_DBC or ZO_NODE_STMT */
  int32_t flags; /* the owner's; not read here */
  int32_t odbc_version;
  ZoDiagHeader *dbc_errors;
  ZoDiagHeader *errors;
} ZoDiagHandle;

ZO_EXPORT ZoDiagHeader *CreateErrorHeader(ZoMemHandle *pool, const ZoDiagHandle *owner);
ZO_EXPORT void ClearErrorHeader(ZoDiagHeader *header);
ZO_EXPORT void SetupErrorHeader(ZoDiagHeader *header, int32_t function_code);
ZO_EXPORT void SetReturnCode(ZoDiagHeader *header, int32_t code);
ZO_EXPORT void SetErrorCount(ZoDiagHeader *header, int32_t row_count);
ZO_EXPORT void FreeErrorHeader(ZoDiagHeader *header);

/* Posts one record. `format` is a printf format written by the caller's developer, never
 * data: a message from a driver or a user goes in as PostError(..., "%s", message). A message
 * longer than ZO_DIAG_MESSAGE_MAX - 1 is cut. Without memory nothing is posted. */
ZO_EXPORT void PostError(ZoDiagHeader *header, int32_t origin, int32_t column_number,
                         const char *connection_name, int32_t native_error, int64_t row_number,
                         const char *subclass_origin, const char *sqlstate, const char *format, ...)
    __attribute__((format(printf, 9, 10)));
ZO_EXPORT void PostErrorV(ZoDiagHeader *header, int32_t origin, int32_t column_number,
                          const char *connection_name, int32_t native_error, int64_t row_number,
                          const char *subclass_origin, const char *sqlstate, const char *format,
                          va_list values) __attribute__((format(printf, 9, 0)));

/* Posts an ISO record on the header of a ZoDiagHandle (origin 2, "ISO 9075") and sets its
 * return code to -1; the message is stored as text. Handles of other kinds are left alone. */
ZO_EXPORT void PostDalError(void *handle, const char *connection_name, int32_t native_error,
                            const char *sqlstate, const char *message);

/* The ODBC 2 state posted for an ODBC 3 state, or the state itself when it has none. */
ZO_EXPORT const char *map_odbc2_state(const char *sqlstate);

/* Reads record `record` (1 = oldest). `sqlstate` takes 5 characters and a terminator.
 * Returns SQL_SUCCESS, SQL_SUCCESS_WITH_INFO (message cut), SQL_NO_DATA or SQL_ERROR. */
ZO_EXPORT SQLRETURN GetDiagRec(const ZoDiagHeader *header, SQLSMALLINT record, char *sqlstate,
                               SQLINTEGER *native_error, char *message, SQLSMALLINT buffer_size,
                               SQLSMALLINT *length);

/* Reads one field; each is written at its ODBC width (SQLRETURN, SQLINTEGER or SQLLEN) or,
 * for texts, copied into `value` of `buffer_size` bytes. Handle type SQL_HANDLE_STMT (3)
 * also answers the statement-only fields. */
ZO_EXPORT SQLRETURN GetDiagField(SQLSMALLINT handle_type, const ZoDiagHeader *header,
                                 SQLSMALLINT record, SQLSMALLINT field, SQLPOINTER value,
                                 SQLSMALLINT buffer_size, SQLSMALLINT *length);

ZO_EXPORT const char *function_string(int32_t function_code);

/* ---- Statements: time-outs, cancels and cursor names ---- */

enum { ZO_CURSOR_NAME_MAX = 128 };

typedef struct ZoCursorConnection {
  uint32_t counter;   /* drawn by generate_cursor_name */
  ZoList *statements; /* statements bearing names; a slot may be empty (NULL data) */
  ZoMemHandle *pool;
} ZoCursorConnection;

typedef struct ZoStatementContext {
  int32_t state;   /* 2 and 3: executing, subject to the deadline */
  time_t deadline; /* calendar seconds; 0 when none */
  int32_t cancel;  /* set by another party to ask for a cancel */
  ZoDiagHeader *errors;
  char *cursor_name; /* pool text; empty or NULL when none */
  ZoCursorConnection *connection;
} ZoStatementContext;

/* 0, or -1 after posting "HYT00" (deadline passed) or "HY008" (cancel asked). */
ZO_EXPORT int check_timeout(ZoStatementContext *statement);

/* 0, or -1 with a record posted on the statement's header: "3C000" when another statement
 * of the connection bears the name, "34000" for an empty or over-long name, "HY001" without
 * memory. A statement keeps one slot in its connection's list whatever it is renamed to. */
ZO_EXPORT int generate_cursor_name(ZoStatementContext *statement);
ZO_EXPORT int insert_cursor_name(ZoStatementContext *statement, const char *name);
ZO_EXPORT void remove_cursor_name(ZoStatementContext *statement, const char *name);
ZO_EXPORT ZoStatementContext *get_stmt_by_cursor(const ZoStatementContext *statement,
                                                 const char *name);
ZO_EXPORT const char *get_cursor_name(const ZoStatementContext *statement);

/* The library has no threads of its own; these keep the interface of those that do. */
ZO_EXPORT void odbc_thread_init(void);
ZO_EXPORT void thread_term(void);
ZO_EXPORT int odbc_thread_create(void *argument);
ZO_EXPORT int thread_cleanup(void *argument);
ZO_EXPORT int thread_wait_on_semaphore(void *semaphore);
ZO_EXPORT void thread_clear_semaphore(void *semaphore);
ZO_EXPORT void thread_close_semaphore(void *semaphore);
ZO_EXPORT int mutex_entry(void *mutex);
ZO_EXPORT int mutex_exit(void *mutex);
ZO_EXPORT int can_connect_async(void *connection);
ZO_EXPORT int can_statement_async(void *statement);

/* ---- Connection strings ---- */

enum {
  ZO_CONSTR_TERMINATED = -3,   /* length of a NUL-terminated text */
  ZO_CONSTR_NO_DEFAULT_DSN = 1 /* flag: do not add DSN=DEFAULT */
};

typedef struct ZoConnPair {
  char *name; /* upper case as appended */
  char *value;
} ZoConnPair;

typedef struct ZoConnString {
  int32_t count;
  ZoList *pairs; /* of ZoConnPair */
} ZoConnString;

/* Every record starts here; the functions below rely on it. */
ZO_EXPORT void init_con_str(ZoConnString *record);

/* 0; -1 for a negative length other than ZO_CONSTR_TERMINATED (the caller reports "HY090")
 * or when memory runs out. Any value may be braced: "{...}" runs to the closing brace, "}}"
 * inside it standing for one "}"; an unclosed brace runs to the end of the text. */
ZO_EXPORT int parse_connection_string(ZoConnString *record, ZoMemHandle *pool, const char *text,
                                      int32_t length, int32_t flags);
ZO_EXPORT const char *get_attribute_value(const ZoConnString *record, const char *name);
/* 0, or 1 when the value is absent, the name is empty or holds "=", ";", "{" or "}", or
 * memory runs out. Renaming refuses such names too. */
ZO_EXPORT int append_pair(ZoConnString *record, const char *name, const char *value,
                          ZoMemHandle *pool);

/* Both write at most capacity - 1 characters and a terminator, stopping before the first
 * pair that would not fit whole. Values that hold ";", "{", "}", "=" or edge blanks are
 * written braced with "}" doubled, so the text splits back into the same pairs. */
ZO_EXPORT char *generate_connection_string(const ZoConnString *record, char *buffer,
                                           int32_t capacity);
ZO_EXPORT char *generate_connection_string_ex(const ZoConnString *record, char *buffer,
                                              int32_t capacity);

ZO_EXPORT void merge_connection_string(ZoConnString *target, const ZoConnString *source,
                                       ZoMemHandle *pool);
ZO_EXPORT void modify_connection_string(ZoConnString *record, const char *name, const char *value,
                                        ZoMemHandle *pool);
ZO_EXPORT void replace_connection_string(ZoConnString *record, const char *old_name,
                                         const char *new_name, ZoMemHandle *pool);
ZO_EXPORT void change_connection_string(ZoConnString *record, const char *name,
                                        const char *new_name, ZoMemHandle *pool);
ZO_EXPORT void delete_connection_string(ZoConnString *record, const char *name, ZoMemHandle *pool);

ZO_END_DECLS

#endif
