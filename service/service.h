// service/service.h — the records behind the data-access service and the helpers every
// service function shares.
//
// A client conversation owns sessions (SessionRecord); a session owns its ODBC environment,
// its connections, its statements and its warnings. Clients name sessions and statements by
// 32-bit handles that are looked up in one table of (kind, record, session) — never cast —
// so a value that was never issued, was closed, or names the wrong kind gives -2 and touches
// nothing. Each conversation runs in a child process of its own; a second thread only ever
// reads row blocks ahead (readahead.h), never while a service function runs.
#ifndef ZOTAV_SERVICE_H
#define ZOTAV_SERVICE_H

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service_table.h"
#include "settings_table.h"
#include "zorpc.h"

// ---------------------------------------------------------------------------------------------
// Warnings

constexpr int WARNING_SLOTS = 101;
constexpr size_t WARNING_TEXT = 256;  // message and SQLSTATE, each with its NUL

struct WarningRecord {
  char message[WARNING_TEXT];
  char sqlstate[WARNING_TEXT];
  int32_t native;
};

// ---------------------------------------------------------------------------------------------
// Handle lists: sorted record handles ending in a sentinel above every handle value.

constexpr int32_t HANDLE_SENTINEL = 1234567891;

struct HandleNode {
  int32_t value;
  HandleNode *next;
};

struct HandleList {
  HandleNode *head;  // never null once made: at least the sentinel
};

HandleList sll_new();  // one sentinel node; head null when out of memory
int sll_insert(HandleList &list, int32_t value);
int32_t sll_pop(HandleList &list);
int sll_remove(HandleList &list, int32_t value);
int sll_map(const HandleList &list, int (*operation)(int32_t value, void *arg), void *arg);
bool sll_contains(const HandleList &list, int32_t value);
void sll_free(HandleList &list);

// ---------------------------------------------------------------------------------------------
// Records

struct SessionRecord;

struct ConnectionRecord {
  SQLHDBC dbc;
  SessionRecord *session;
  bool connected;     // SQLDriverConnect (or a browse) succeeded on this handle
  int32_t handle;     // internal value, kept in the session's connection list
  bool work_pending;  // a statement ran since the last commit or rollback
};

// The rowset a bulk read fetches into bound column arrays (block_cursor.cpp).
struct BlockCursor;
struct BlockCursorFree {
  void operator()(BlockCursor *cursor) const;
};

// Per-result column state of a statement (block fetch and bound fetch).
constexpr size_t FETCH_AREA = 5264;
constexpr size_t VALUE_BUFFER = 256;

struct ColumnBuffers {
  int16_t column_count = -1;  // -1 until the result has been described
  std::vector<int16_t> transfer_types;
  std::vector<int32_t> buffer_sizes;
  std::vector<int32_t> buffer_offsets;
  std::vector<uint8_t> row_buffer;
  std::vector<SQLLEN> row_indicators;  // bound fetch: one indicator per column
  int8_t read_ahead = -1;  // whether row blocks may be read ahead: -1 not yet asked, 0 no, 1 yes
  std::unique_ptr<BlockCursor, BlockCursorFree> block_cursor;  // null: rows come from SQLFetch
  alignas(16) uint8_t fetch_area[FETCH_AREA];
};

// One column of a result as gathered for positioned updates.
struct ColumnDescription {
  std::string name;
  uint16_t number;
  SQLSMALLINT sql_type;
  SQLULEN size;
  SQLSMALLINT decimal_digits;
  SQLSMALLINT nullable;
  int32_t described;
  int32_t auto_increment;
  int32_t case_sensitive;
  int32_t display_size;
  std::string label;
  int32_t length;
  int32_t cell_offset;       // offset of the column's cell in the update row
  int32_t indicator_offset;  // offset of the column's indicator cell
};

constexpr uint16_t NO_UPDATE_ROW = 65535;

// A value a positioned update wrote through a driver that goes on serving the row as it was
// first fetched (SQLite's static cursor), so that a later update of that row keeps it.
struct WrittenCell {
  uint16_t column;
  SQLLEN indicator;
  std::string value;
};

struct WrittenRow {
  std::string fetched;  // the row as the driver serves it: each column's indicator and bytes
  std::vector<WrittenCell> cells;
};

struct CursorState {
  int32_t rowset_size = 0;
  std::vector<uint8_t> row_buffer;  // one zero-filled update row per row of the rowset
  int32_t row_length = 0;
  uint16_t column_count = NO_UPDATE_ROW;  // NO_UPDATE_ROW while no update row is prepared
  std::vector<ColumnDescription> columns;
  std::vector<SQLUSMALLINT> row_status;
  std::vector<WrittenRow> written_rows;  // until the result ends
  size_t written_bytes = 0;
};

struct ParameterEntry {
  std::unique_ptr<uint8_t[]> value;  // the bound buffer; never moved or freed while bound
  int16_t direction = 0;             // 0 unbound, SQL_PARAM_INPUT, _INPUT_OUTPUT, _OUTPUT
  SQLLEN indicator = 0;              // the StrLen_or_Ind cell bound with the buffer
  int32_t value_length = 0;
  int32_t buffer_length = 0;
  SQLSMALLINT described_type = 0;
  SQLSMALLINT c_type = 0;
  SQLULEN described_size = 0;
  SQLSMALLINT described_digits = 0;
  SQLSMALLINT described_nullable = 0;
};

constexpr int MAX_UPDATE_CELLS = 999;

struct StatementRecord {
  SQLHSTMT stmt = SQL_NULL_HSTMT;          // SQL_NULL_HSTMT once dropped (a pooled statement)
  ConnectionRecord *connection = nullptr;  // fixed for the record's life, also when pooled
  int32_t handle = 0;                      // the value the client holds
  SessionRecord *session = nullptr;
  int16_t parameter_count = 0;
  // Entries 1..parameter_count; entry 0 is unused. Entries are separately allocated so that
  // the cells bound to the driver never move when the array grows.
  std::vector<std::unique_ptr<ParameterEntry>> parameters;
  uint16_t not_null = 0;  // 1 when the last single value read was not NULL
  ColumnBuffers columns;
  CursorState cursor;
  const char *const *name_override = nullptr;  // column names replacing the driver's
  int name_override_limit = 0;
  int32_t update_cell_lengths[MAX_UPDATE_CELLS] = {};
  uint64_t last_block_call = 0;  // the number of the last tav_getNewBlock call on it
  bool cursor_named = false;     // the client set or read the cursor's name
};

constexpr size_t CONNECTION_STRING_MAX = 1024;

struct SessionRecord {
  SQLHENV env = SQL_NULL_HENV;
  ConnectionRecord *current = nullptr;
  WarningRecord recent = {};  // a copy of the newest warning, kept whatever the list holds
  HandleList connections = {};
  HandleList active = {};
  HandleList pooled = {};
  WarningRecord *warnings[WARNING_SLOTS] = {};
  char connection_string[CONNECTION_STRING_MAX] = {};  // the completed string of the last connect
  char admitted_request[CONNECTION_STRING_MAX] = {};   // the request that last connected
  int16_t connection_count = 0;
  int16_t first_connection_statements = 0;
  uint16_t statement_limit = 0;
  uint16_t connection_limit = 0;
  int32_t warning_count = 0;
  int32_t warning_read = 0;
  int16_t unicode = 0;
  int32_t handle = 0;
  // A connection of the session reported a communication failure (SQLSTATE class 08, or
  // 57P01): the database may have lost the open transaction, so no commit is reported as done
  // until the session is closed or connected again.
  bool link_failed = false;
};

// ---------------------------------------------------------------------------------------------
// Handle table

enum class HandleKind : uint8_t { session, statement, connection };

// Issues a fresh handle value (distinct, non-zero, below HANDLE_SENTINEL, never reused within
// the process) for a record; 0 when the table is exhausted.
int32_t handle_issue(HandleKind kind, void *record, SessionRecord *session);
void handle_release(int32_t handle);
// Numbers the next conversation's handles from the start again, as a fresh child would. Only a
// process that runs conversations one after another (the fuzzers) needs it; with any handle
// still live it does nothing, so no value is ever issued twice while the first is in use.
void handle_restart_numbering();
SessionRecord *session_from_handle(int32_t handle);
StatementRecord *statement_from_handle(int32_t handle);
ConnectionRecord *connection_from_handle(int32_t handle);
// Every live session of this process, oldest first (the conversation's end destroys them all).
std::vector<SessionRecord *> live_sessions();
// The session that a session or statement handle belongs to; null for any other value.
SessionRecord *session_of_any(int32_t handle);

extern SessionRecord *tav_global_handle;

// ---------------------------------------------------------------------------------------------
// Warnings and diagnostics

void record_warning(SessionRecord *session, std::string_view message, std::string_view sqlstate,
                    int32_t native);
void record_warning(SessionRecord *session, const char *message, const char *sqlstate,
                    int32_t native);
void record_warningf(SessionRecord *session, const char *sqlstate, int32_t native,
                     const char *format, ...) __attribute__((format(printf, 4, 5)));
void extract_error(SessionRecord *session, SQLHANDLE handle, SQLSMALLINT handle_type);
void internal_error(SessionRecord *session, std::string_view text);
void clear_warnings(SessionRecord *session);
// The session's warning list put aside, so that the records made meanwhile can be told apart:
// put_warnings_back restores the list as it stood and moves those records, in order, into
// *recorded (none when there is no memory for them; the session's own are never lost).
struct WarningsAside {
  WarningRecord *warnings[WARNING_SLOTS];
  int32_t count, read;
  WarningRecord recent;
};
void set_warnings_aside(SessionRecord *session, WarningsAside &kept);
void put_warnings_back(SessionRecord *session, const WarningsAside &kept,
                       std::vector<WarningRecord> *recorded);

// ---------------------------------------------------------------------------------------------
// Texts and out values

// A text argument: its bytes up to the first NUL or the end of the block. `present` is false
// for a length-0 block (absent text); `text` is always NUL-terminated.
struct InText {
  std::string text;
  bool present;
};
InText in_text(int32_t length, const char *data);

// The one writer of out texts: capacity <= 0 writes nothing; otherwise at most capacity - 1
// bytes and a NUL. *out_length becomes the bytes written (without the NUL). Returns true when
// the text was cut; callers then record "01004" where their function reports truncation.
bool put_out_text(int32_t *out_length, char *out, std::string_view text);
// Copies raw bytes (no NUL added): at most capacity bytes; returns true when cut.
bool put_out_bytes(int32_t *out_length, char *out, std::span<const uint8_t> bytes);

// Clamps an ODBC length or count into the 32-bit field of a reply.
int32_t clamp_i32(SQLLEN value);
int16_t clamp_i16(SQLLEN value);

// ---------------------------------------------------------------------------------------------
// Lifecycle of records (sessions.cpp and connect.cpp)

// A new current connection of the session, or null after recording why ("HY014" at the limit).
ConnectionRecord *tav_allocate_connection(SessionRecord *session);
SQLRETURN tav_free_dbc(ConnectionRecord *connection);
SQLRETURN tav_free_stmt(StatementRecord *statement);  // also releases the statement's handle
int tav_free_params(StatementRecord *statement);
int tav_reset_bc(StatementRecord *statement);  // frees the column buffers, count back to -1
int16_t tav_close(SessionRecord *session);
int16_t tav_cleanup(SessionRecord *session);
// The session's current connection, or null after recording "Connection not open" / "08003".
ConnectionRecord *require_connection(SessionRecord *session);
// True once a logon of this conversation succeeded, or when logons are switched off; then a
// process that serves a client (see set_run_as_without_logon) has first become the RunAs
// account, and false when it could not.
bool logon_satisfied();

// Releases the session's ODBC environment; on failure the environment stays and its result
// is returned.
SQLRETURN tav_free_env(SessionRecord *session);
// Destroys every live session of the process (the conversation's terminate function).
void tav_end_conversation(void *unused);
// Makes the session the global one and gives it a current connection that is not connected:
// the unconnected current record when there is one, else a new one. 0, or -1 after recording.
int16_t tav_preConnect(SessionRecord *session);

// The scrambled form of texts. direction FAZE_SCRAMBLE turns each character into a (byte,
// filler) pair; FAZE_DESCRAMBLE undoes it. The key stream cycles through FAZE_MASKS, starting
// at the first for every text; the client must use the same seven values.
constexpr int FAZE_DESCRAMBLE = 0;
constexpr int FAZE_SCRAMBLE = 1;
inline constexpr uint8_t FAZE_MASKS[7] = {0x5a, 0x3c, 0x71, 0x0f, 0x66, 0x2b, 0x49};
std::string faze(std::string_view text, int direction);

// Whether a connection string may be used. With a non-empty allowed_dsn only
// "DSN=<allowed_dsn>" (first, unbraced) followed by UID and PWD at most; a DRIVER, FILEDSN or
// SAVEFILE naming a path never. The text is parsed into its attributes, braces honoured;
// forms that another parser might read differently (an unbalanced or doubled brace, text after
// a closing brace) are refused rather than guessed at.
enum class ConnectRefusal : uint8_t { none, restricted, driver_path, malformed };
ConnectRefusal connection_string_refusal(std::string_view text, std::string_view allowed_dsn);
// Connects the session's current connection as an extra connection: under the restriction with
// the request that last connected, otherwise with the completed string, either checked again
// as a client's request is. The result of the connect, or -1 after recording the refusal.
SQLRETURN tav_connect_again(SessionRecord *session);
// True when the setting SingleStatement is exactly "Y" or "y": no extra connections then.
bool single_statement_setting();
// Reads the connect settings (DSN, SingleStatement) while the process may still read the
// settings file; the logon calls it before dropping privileges.
void remember_connect_settings();

// Logons (logon.cpp). A refused account check is recorded on tav_global_handle.
constexpr int LOGON_ATTEMPTS = 3;            // the third failed logon ends the conversation
constexpr int LOGON_LIMIT_EXIT_STATUS = 28;  // the child's exit status when it does

// ---------------------------------------------------------------------------------------------
// What one client may make its child hold (limits.cpp)

constexpr uint32_t DEFAULT_BLOCK_BEFORE_LOGON =
    setting_default_number(SETTING_MAX_REQUEST_BEFORE_LOGON);
constexpr uint32_t DEFAULT_BLOCK_AFTER_LOGON = setting_default_number(SETTING_MAX_REQUEST);
constexpr uint32_t DEFAULT_MAX_STATEMENTS = setting_default_number(SETTING_MAX_STATEMENTS);
constexpr uint32_t DEFAULT_CALL_TIMEOUT = setting_default_number(SETTING_CALL_TIMEOUT);  // seconds

struct ServiceLimits {
  uint32_t block_before_logon = DEFAULT_BLOCK_BEFORE_LOGON;  // 0: the runtime's largest
  uint32_t block_after_logon = DEFAULT_BLOCK_AFTER_LOGON;    // 0: the runtime's largest
  uint32_t max_statements = DEFAULT_MAX_STATEMENTS;          // open per session; 0: no limit
  uint32_t call_timeout = DEFAULT_CALL_TIMEOUT;              // seconds; 0: no limit
  bool logged_on = false;                                    // the larger block limit applies
};

const ServiceLimits &service_limits();
// read_service_limits, start_call_watch and call_watch_begin: service_table.h.
uint32_t current_block_limit();
void raise_block_limit_after_logon();
void call_watch_end(size_t request_bytes);
// Gives a new ODBC statement CallTimeout as its query time-out, where the driver takes one.
void set_query_timeout(SQLHSTMT stmt);
// True, with "HY014" recorded, when the session holds MaxStatements open statements.
bool statement_limit_reached(SessionRecord *session);
// Records why a call whose request block was over the limit is answered with -1, on the session
// `handle` belongs to (the global session when none).
void refuse_large_request(int32_t handle);

// ---------------------------------------------------------------------------------------------
// Statements (statements.cpp)

// A new statement on the session (on an extra connection when the driver limits active
// statements), registered in the active list with a fresh handle; null after recording why.
StatementRecord *tav_allocate_statement(SessionRecord *session);
// Ends the statement's current result: closes the cursor, unbinds columns, frees the column
// buffers, the name override and the update row. Every path that starts a new result uses it.
void tav_reset_result(StatementRecord *statement);
// Readies a statement for a new direct execution: ends its result (recording the statement's
// diagnostics when the cursor could not be closed), frees its parameters and gives a statement
// without an ODBC handle a new one on its own connection. 0, or the failing ODBC result.
SQLRETURN tav_reuse_statement(StatementRecord *statement);
// A statement is about to run on its connection: a close then reports the rollback of its
// work unless a commit or rollback came first.
void note_work(StatementRecord *statement);
// The statement a client value names, only while it is in its session's active list (a pooled
// statement is reachable by no client value); null otherwise.
StatementRecord *active_statement_from_handle(int32_t handle);

// ---------------------------------------------------------------------------------------------
// Results (results.cpp)

// Describes the statement's result columns into its column buffers (transfer types); returns
// the ODBC result, or SQL_ERROR after recording why.
SQLRETURN tav_setupResultSet(StatementRecord *statement);

// The statement a handle names while it has a live ODBC statement; null otherwise (the
// service function then returns SQL_INVALID_HANDLE).
StatementRecord *live_statement(int32_t hStmt);

// Every column of the statement's result, as positioned updates need them. Each attribute is
// read on its own (0 when the driver lacks it); a column whose description fails is kept with
// described 0. Fails, with a count of 0 and no columns, only when nothing could be described.
SQLRETURN GetColDescriptions(StatementRecord *statement, uint16_t *column_count,
                             std::vector<ColumnDescription> &columns);

// Row functions (rows.cpp). The buffer size of a bound column of the given display size, and
// the C and SQL type codes used for binding (ODBC 3 date and time codes become ODBC 2 ones).
int32_t ALIGNBUF(SQLLEN size);
SQLSMALLINT map_bind_ctype(SQLSMALLINT type);
SQLSMALLINT map_bind_sqltype(SQLSMALLINT type);

// ---------------------------------------------------------------------------------------------
// Attributes (catalog.cpp)

// Sets a connection attribute on `connection` and then on every other connection of its
// session, recording each failing connection's diagnostics. `value` and `length` are passed to
// SQLSetConnectAttr as they stand. The result is -1 when any connection failed, else 1 when any
// answered with information, else 0. *only_unsupported (when given) tells whether every failure
// was an optional feature the driver lacks ("HYC00" or "S1C00").
SQLRETURN tav_replicate_con_attr(ConnectionRecord *connection, SQLINTEGER attribute,
                                 SQLPOINTER value, SQLINTEGER length,
                                 bool *only_unsupported = nullptr);
// Gives a new connection of the session the time-out and the current catalog of `from`; a
// catalog the driver does not report is left out. Nothing happens when the session has no
// statement limit. The worst result of the attributes copied.
SQLRETURN tav_replicate_all_con_attr(ConnectionRecord *from, ConnectionRecord *to);
// True when the diagnostics of an ODBC handle name an optional feature the driver lacks
// ("HYC00", or "S1C00" from an ODBC 2 driver). Reads the records without taking them.
bool diagnostics_name_unsupported(SQLHANDLE handle, SQLSMALLINT handle_type);

// ---------------------------------------------------------------------------------------------
// Parameters (params.cpp; the parameter-set blocks in param_sets.cpp)

// One record of a parameter-set block; `value` points into the block.
struct ParameterSetRecord {
  int32_t number;
  int32_t type;
  bool is_output;
  std::span<const uint8_t> value;
};
// Reads a whole parameter-set block (count, then records of number, type, output flag, length
// and value, integers 32-bit little-endian). False, with the reason in `why`, when the count,
// a header or a length runs past the block or a parameter number is outside 1..32767.
bool parse_parameter_set(std::span<const uint8_t> block, std::vector<ParameterSetRecord> &records,
                         std::string &why);
// Sets one value of a parameter-set record by its type; `room` is the least buffer space.
SQLRETURN tav_setParamNew(StatementRecord *statement, int32_t number, int32_t type,
                          std::span<const uint8_t> value, SQLSMALLINT direction, size_t room);
// Registrations. An SQL type outside the tables records "Internal TAV Error: ..." (HY000) and
// gives -1; the entry then stays as it was.
SQLRETURN jdbc_registerParameter_with_len(StatementRecord *statement, int32_t number, int32_t type,
                                          int16_t digits, int16_t direction, int32_t length);
SQLRETURN jdbc_registerParameterX(StatementRecord *statement, int32_t number, int32_t type,
                                  int16_t digits, int16_t direction, int32_t length);
// Prepares `sql` on the statement: frees its parameters, SQLPrepare (whose result lands in
// *prepare_result), then one described entry per marker. Returns the worst result.
SQLRETURN tav_prepare(StatementRecord *statement, const char *sql, SQLRETURN *prepare_result);
bool supports_describe_param(StatementRecord *statement);
bool supports_num_param(StatementRecord *statement);

// ---------------------------------------------------------------------------------------------
// Scrollable cursors (cursors.cpp)

// Gives the statement the concurrency and cursor type closest to the request that the driver
// offers, and the rowset size (1..MAX_ROWSET_SIZE); records why on failure.
constexpr int32_t MAX_ROWSET_SIZE = 256;
SQLRETURN PrepareForExtendedFetch(StatementRecord *statement, int16_t concurrency,
                                  int16_t cursor_type, int32_t rowset_size);

// The table of service functions that every child exports.
extern const FunctionEntry __rpc_func_defs[];
extern const char *const __srpc_uuid;
extern const int __srpc_major;
extern const int __srpc_minor;
constexpr int SERVICE_FUNCTION_COUNT = 101;  // the entries of service_function_table
// Bulk fetch, for clients that ask for it by name (negotiation parameter 9): the function
// tav_getBulkBlocks answers one request with up to `window` row blocks of the client's size,
// each what the next tav_getNewBlock call would have given with that block size. Its records,
// in slot order (the RPC handle is not published), and its bounds.
inline constexpr char BULK_EXTENSION[] = "bulkfetch";
enum BulkSlot {
  BULK_RPC,
  BULK_STMT,
  BULK_NEXT_COLUMN,
  BULK_WINDOW,
  BULK_READ_COLUMN,
  BULK_POSITIONS,
  BULK_DATA,
  BULK_NULLS,
  BULK_MORE,
  BULK_RESULT,
  BULK_SLOTS
};
constexpr int32_t BULK_BLOCK_MAX = 1 << 20;  // data bytes of one block at most
constexpr int16_t BULK_WINDOW_MAX = 256;     // blocks one request may ask for
void *tav_getBulkBlocks(ParamRecord *params);

// The opt-in features a session can grant (offer_service_extensions, service_table.h):
// read-ahead (READAHEAD_EXTENSION) and bulk fetch (BULK_EXTENSION).

#endif
