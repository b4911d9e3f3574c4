// fuzz/service_conversation_fuzz.cpp — arbitrary conversations with the real service.
//
// The exporting side serves the server's own table of 101 service functions through the real
// dispatch loop, and the functions run on a SQLite data source through the real driver manager
// and driver, with logons off (Flags=1) under the DSN restriction, as a child of a running
// server would. The input is a conversation as conversation.h reads it; every input starts
// from an empty database and handle numbers from the start, so that a recorded conversation
// replays the same way each time. Beyond crashes, leaks and overflows (the sanitizers), the
// run checks that the conversation's end left no handle, session or statement behind.
//
// The seed corpus (fuzz/corpus_service_conversation) is recorded, not written by hand: run the
// target with ZOTAV_FUZZ_RECORD=<dir> and it plays the scripted conversations below through
// the real importing side of libzorpc, keeps the packets the client sent and writes each
// conversation as one input into <dir>.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "conversation.h"
#include "service.h"
#include "service_env.h"
#include "zorpc.hpp"

namespace {

// Filled once by LLVMFuzzerInitialize, before a recording or an input asks fresh_database for a
// new database.
fuzzenv::ServiceEnv env;

// The table is looked up on the first call and the pointer kept, so recording and fuzzing serve
// the same functions.
const FunctionEntry *service_table() {
  static const FunctionEntry *table = service_function_table(nullptr);
  return table;
}

// ---- Recording ----------------------------------------------------------------------------

using zorpc::Arg;

// The importing side of one recorded conversation.
struct Recorder {
  // Allocated, connected and freed by record(); it must be connected before a script makes its
  // first call.
  RpcHandle *h = nullptr;
  // Adds the out16 that receives the function's return value, so scripts list only the arguments
  // before it. The arguments come back with their out-values filled in and are read by position. A
  // failed call is reported, but the script goes on.
  std::vector<Arg> call(const char *name, std::vector<Arg> args) {
    args.push_back(zorpc::out16());
    if (zorpc::call(h, name, args) != 0) fprintf(stderr, "recording: %s failed\n", name);
    return args;
  }
  int32_t session() {
    // Position 1 is the out32 behind the one in-value: the new session's handle, which later calls
    // pass as their first argument.
    return int32_t(call("JdbcAllocHandle", {zorpc::in16(0), zorpc::out32()})[1].number);
  }
  int32_t statement(int32_t tav) {
    return int32_t(call("jdbc_createStatementX", {zorpc::in32(tav), zorpc::out32()})[1].number);
  }
  // The out32 has to be passed because the function's parameter list holds it, but no script looks
  // at it.
  void update(int32_t st, const char *sql) {
    call("jdbc_executeUpdateX", {zorpc::in32(st), zorpc::text(sql), zorpc::out32()});
  }
  void query(int32_t st, const char *sql) {
    call("jdbc_executeQueryX", {zorpc::in32(st), zorpc::text(sql)});
  }
  // Reads a result the way a client does: the column count, the column descriptions from column 1,
  // then one block of rows. It asks for no second block, so a long result is left partly read.
  void rows(int32_t st) {
    call("jdbc_getColumnCount", {zorpc::in32(st), zorpc::out16()});
    call("tav_getColumnInfoArray", {zorpc::in32(st), zorpc::in16(1), zorpc::out16(),
                                    zorpc::out_block(64), zorpc::out_block(2000)});
    call("tav_getNewBlock", {zorpc::in32(st), zorpc::in16(0), zorpc::out16(), zorpc::out_block(512),
                             zorpc::out_block(2048), zorpc::out_block(256)});
  }
  // The usual start of a conversation: allocate a session, check the version, log on, connect.
  // Scripts that test connecting itself, or need another kind of session, make these calls on
  // their own.
  int32_t opened() {
    int32_t tav = session();
    call("tav_checkVersion", {zorpc::in32(tav), zorpc::text("1.3.2"), zorpc::out16()});
    call("s_wauthenticate", {zorpc::text("someone"), zorpc::text("secret")});
    call("jdbc_getConnection",
         {zorpc::in32(tav), zorpc::text("DSN=zt_fuzz"), zorpc::out_block(1024)});
    return tav;
  }
};

// The scripts' SQL holds no generators (recursive queries, printf widths, blobs of a size):
// a mutated count would make the database itself run for minutes, which is no fault of the
// service.
using Script = std::function<void(Recorder &)>;

// Each name becomes the file name of a corpus input, so names must be unique. record() gives every
// script a fresh database, which lets each create its own tables without regard to the others.
const std::vector<std::pair<const char *, Script>> &scripts() {
  static const std::vector<std::pair<const char *, Script>> all = {
      {"query",
       [](Recorder &r) {
         int32_t tav = r.opened();
         int32_t st = r.statement(tav);
         r.update(st, "create table t (id integer, name varchar(20), d date, x double)");
         r.update(st, "insert into t values (1, 'one', '2020-01-02', 1.5)");
         // A row of NULLs beside a full row makes the replies carry both kinds of value for the
         // same columns.
         r.update(st, "insert into t values (2, NULL, NULL, NULL)");
         r.query(st, "select id, name, d, x from t order by id");
         r.rows(st);
         r.call("tav_getColumnInfo",
                {zorpc::in32(st), zorpc::in16(2), zorpc::out_block(64), zorpc::out_block(64),
                 zorpc::out16(), zorpc::out16(), zorpc::out16(), zorpc::out16()});
         r.call("Jsql_col_attribute_string",
                {zorpc::in32(st), zorpc::in32(1), zorpc::in16(1), zorpc::out_block(64)});
         r.call("Jsql_col_attribute_int",
                {zorpc::in32(st), zorpc::in32(1), zorpc::in16(2), zorpc::out32()});
         r.call("jdbc_getMoreResults", {zorpc::in32(st), zorpc::out16()});
         r.call("jdbc_getWarnings", {zorpc::in32(tav), zorpc::out_block(512)});
         r.call("jdbc_closeStatementX", {zorpc::in32(st)});
         r.call("jdbc_close", {zorpc::in32(tav)});
       }},
      {"fetch",
       [](Recorder &r) {
         int32_t tav = r.opened();
         int32_t st = r.statement(tav);
         r.update(st, "create table f (id integer, body varchar(3000))");
         r.update(st, "insert into f values (1, 'short')");
         // At 2000 characters this body is larger than the biggest block offered to tav_getBlock
         // below (1024 bytes), yet smaller than the 4096 bytes offered to jdbc_blockFetch.
         r.update(st, ("insert into f values (2, '" + std::string(2000, 'L') + "')").c_str());
         r.query(st, "select id, body from f order by id");
         // One step puts the cursor on the first row, so the getters that follow read the row with
         // the body 'short'.
         r.call("jdbc_nextX", {zorpc::in32(st), zorpc::out16()});
         // This function takes the column before the statement, the other way round from
         // jdbc_getStringXL below.
         r.call("jdbc_getStringX", {zorpc::in16(2), zorpc::in32(st), zorpc::out_block(100)});
         r.call("jdbc_getDataXL", {zorpc::in32(st), zorpc::in16(1), zorpc::in16(2),
                                   zorpc::out_block(300), zorpc::out32()});
         r.call("jdbc_getStringXL",
                {zorpc::in32(st), zorpc::in16(2), zorpc::out_block(300), zorpc::out32()});
         r.call("jdbc_wasNull", {zorpc::in32(tav), zorpc::out16()});
         r.call("jdbc_closeResultSetX", {zorpc::in32(st)});
         // The result set was closed above, so the query runs again to give the block calls rows
         // to read.
         r.query(st, "select id, body from f order by id");
         r.call("tav_getBlock",
                {zorpc::in32(st), zorpc::in16(0), zorpc::out16(), zorpc::out16(),
                 zorpc::out_block(256), zorpc::out_block(1024), zorpc::out_block(64)});
         r.query(st, "select id, body from f order by id");
         r.call("jdbc_blockFetch1", {zorpc::in32(st), zorpc::out_block(2048)});
         r.call("jdbc_blockFetchBC", {zorpc::in32(st), zorpc::in16(2), zorpc::out16(),
                                      zorpc::out_block(64), zorpc::out_block(4096)});
         r.call("jdbc_blockFetch", {zorpc::in32(st), zorpc::in16(2), zorpc::out16(),
                                    zorpc::out_block(64), zorpc::out_block(4096)});
         r.call("jdbc_close", {zorpc::in32(tav)});
       }},
      {"params",
       [](Recorder &r) {
         int32_t tav = r.opened();
         int32_t st = r.statement(tav);
         r.update(st, "create table p (i integer, s varchar(20), d date, ts timestamp, f double)");
         std::vector<Arg> prepared =
             r.call("jdbc_prepareStatement",
                    {zorpc::in32(tav), zorpc::text("insert into p values (?, ?, ?, ?, ?)"),
                     zorpc::out32()});
         // Position 2 is the out32 behind the session and the SQL text. This handle is separate
         // from st, which the script prepares on its own further down.
         int32_t ps = int32_t(prepared[2].number);
         r.call("jdbc_setInt", {zorpc::in32(ps), zorpc::in16(1), zorpc::in32(7), zorpc::in32(1)});
         r.call("jdbc_setString",
                {zorpc::in32(ps), zorpc::in16(2), zorpc::text("seven"), zorpc::in32(1)});
         r.call("jdbc_setDate", {zorpc::in32(ps), zorpc::in16(3), zorpc::in16(2021), zorpc::in16(3),
                                 zorpc::in16(4)});
         r.call("jdbc_setTimeStamp",
                {zorpc::in32(ps), zorpc::in16(4), zorpc::in16(2021), zorpc::in16(3), zorpc::in16(4),
                 zorpc::in16(5), zorpc::in16(6), zorpc::in16(7), zorpc::in32(0), zorpc::in32(1)});
         r.call("jdbc_setDouble", {zorpc::in32(ps), zorpc::in16(5), zorpc::text("2.5")});
         r.call("Jsql_execute", {zorpc::in32(ps)});
         r.call("Jsql_row_count", {zorpc::in32(ps), zorpc::out32()});
         // The second round sets all five parameters again, in another order and through other
         // setters, so one prepared statement is executed with two different sets of bindings.
         r.call("jdbc_clearParameters", {zorpc::in32(ps)});
         r.call("jdbc_setNull", {zorpc::in32(ps), zorpc::in16(2), zorpc::in16(12)});
         r.call("jdbc_setShort", {zorpc::in32(ps), zorpc::in16(1), zorpc::in16(3), zorpc::in32(1)});
         r.call("jdbc_setLongS", {zorpc::in32(ps), zorpc::in16(5), zorpc::text("9000000000")});
         r.call("jdbc_setParam", {zorpc::in32(ps), zorpc::in16(3), zorpc::text("2022-01-01"),
                                  zorpc::in16(91), zorpc::in16(0)});
         r.call("jdbc_setTime",
                {zorpc::in32(ps), zorpc::in16(4), zorpc::in16(1), zorpc::in16(2), zorpc::in16(3)});
         r.call("Jsql_execute", {zorpc::in32(ps)});
         // Prepares on the existing statement st and so returns no handle, unlike
         // jdbc_prepareStatement, which takes the session and hands back a new one.
         r.call("jdbc2_prepareStatement",
                {zorpc::in32(st), zorpc::text("select i, s from p where i > ?")});
         // With 0 bound, the condition i > ? matches both rows inserted above, whose i is 7 and 3.
         r.call("jdbc_setInt", {zorpc::in32(st), zorpc::in16(1), zorpc::in32(0), zorpc::in32(1)});
         r.call("Jsql_execute", {zorpc::in32(st)});
         r.rows(st);
         r.call("jdbc_executeBatch",
                {zorpc::in32(st),
                 zorpc::text("0000018delete from p where i=70000016update p set i = 8"),
                 zorpc::out_block(64)});
         r.call("jdbc_commit", {zorpc::in32(tav)});
         r.call("jdbc_rollback", {zorpc::in32(tav)});
         r.call("jdbc_close", {zorpc::in32(tav)});
       }},
      {"catalog",
       [](Recorder &r) {
         int32_t tav = r.opened();
         int32_t st = r.statement(tav);
         // The primary key gives the key and index calls below a table with something to report.
         r.update(st, "create table c (id integer primary key, name varchar(20))");
         r.call("jdbc_getTables", {zorpc::in32(st), zorpc::text(""), zorpc::text(""),
                                   zorpc::text("%"), zorpc::text("")});
         // Each rows() call reads the result that the catalog call just before it left on the same
         // statement.
         r.rows(st);
         r.call("jdbc_getColumns", {zorpc::in32(st), zorpc::text(""), zorpc::text(""),
                                    zorpc::text("c"), zorpc::text("%")});
         r.rows(st);
         r.call("jdbc_getPrimaryKeys",
                {zorpc::in32(st), zorpc::text(""), zorpc::text(""), zorpc::text("c")});
         r.call("Jsql_statistics", {zorpc::in32(st), zorpc::text(""), zorpc::text(""),
                                    zorpc::text("c"), zorpc::in16(0), zorpc::in16(0)});
         r.call("Jsql_special_columns",
                {zorpc::in32(st), zorpc::in16(1), zorpc::text(""), zorpc::text(""),
                 zorpc::text("c"), zorpc::in16(0), zorpc::in16(1)});
         r.call("Jsql_get_type_info", {zorpc::in32(st)});
         r.rows(st);
         r.call("Jsql_get_info_string", {zorpc::in32(tav), zorpc::in16(17), zorpc::out_block(128)});
         r.call("Jsql_get_info_integer", {zorpc::in32(tav), zorpc::in16(1), zorpc::out32()});
         r.call("Jsql_get_info_bitmask2string",
                {zorpc::in32(tav), zorpc::in16(4), zorpc::out_block(512)});
         r.call("Jsql_get_CES_attr_integer",
                {zorpc::in32(tav), zorpc::in16(2), zorpc::in32(102), zorpc::out32()});
         r.call("Jsql_set_CES_attr_integer",
                {zorpc::in32(tav), zorpc::in16(2), zorpc::in32(102), zorpc::in32(0)});
         r.call("Jsql_get_CES_attr_string",
                {zorpc::in32(tav), zorpc::in16(2), zorpc::in32(109), zorpc::out_block(128)});
         r.call("Jsql_native_sql", {zorpc::in32(tav), zorpc::text("select {fn ucase(name)} from c"),
                                    zorpc::out_block(128)});
         // The name is set first so that the next call has a known one to read back.
         r.call("Jsql_set_cursor_name", {zorpc::in32(st), zorpc::text("cur1")});
         r.call("Jsql_get_cursor_name", {zorpc::in32(st), zorpc::out_block(32)});
         r.call("jdbc_x_dsns", {zorpc::in32(tav), zorpc::out_block(256)});
         r.call("jdbc_close", {zorpc::in32(tav)});
       }},
      {"connect",
       [](Recorder &r) {
         // Starts from a bare session instead of opened(), because the connect calls themselves
         // are what this script records.
         int32_t tav = r.session();
         r.call("jdbc_getConnection", {zorpc::in32(tav), zorpc::text(""), zorpc::out_block(256)});
         // The braces make the semicolon part of the password by the ODBC rules for connection
         // strings; without them the value would end at a.
         r.call("jdbc_getConnection",
                {zorpc::in32(tav), zorpc::text("DSN=zt_fuzz;PWD={a;b}"), zorpc::out_block(256)});
         r.call("tav_browseConnect",
                {zorpc::in32(tav), zorpc::text("DSN="), zorpc::out_block(256)});
         r.call("jdbc_dialogConnect", {zorpc::in32(tav), zorpc::text("DSN=zt_fuzz;UID=a;PWD=b")});
         r.call("tav_postConnect", {zorpc::in32(tav)});
         r.call("tav_preConnection", {zorpc::in32(tav)});
         r.call("jdbc_getStatusCode", {zorpc::in32(tav), zorpc::out_block(16)});
         r.call("jdbc_getVendorCode", {zorpc::in32(tav), zorpc::out32()});
         r.call("jdbc_clearWarnings", {zorpc::in32(tav)});
         // A second session in the same conversation, opened while the first still exists. The
         // script closes neither with jdbc_close, so the end of the conversation has sessions to
         // clean up.
         int32_t other = r.session();
         // The XX prefix and the scrambled text are the other form in which jdbc_getConnection is
         // sent a connection string; the plain form is used above.
         r.call("jdbc_getConnection",
                {zorpc::in32(other), zorpc::text("XX" + faze("DSN=zt_fuzz", FAZE_SCRAMBLE)),
                 zorpc::out_block(256)});
         r.call("tav_directConnect",
                {zorpc::in32(other), zorpc::text("DSN=zt_fuzz"), zorpc::out_block(256)});
         r.call("testLong", {zorpc::in32(41), zorpc::out32()});
         r.call("tav_shutdown", {zorpc::in32(other)});
       }},
      {"scroll",
       [](Recorder &r) {
         int32_t tav = r.opened();
         int32_t st = r.statement(tav);
         r.update(st, "create table s (id integer primary key, name varchar(20))");
         r.update(st, "insert into s values (1, 'a')");
         r.update(st, "insert into s values (2, 'b')");
         // Works on the statement already created, and comes before the query whose rows the
         // positioning and row calls below act on.
         r.call("jdbc2_createStatement", {zorpc::in32(st), zorpc::in16(1004), zorpc::in16(1008)});
         r.query(st, "select id, name from s");
         r.call("sql_ExtendedFetch", {zorpc::in32(st), zorpc::in16(2), zorpc::in32(0)});
         r.call("sql_MoveLast", {zorpc::in32(st), zorpc::out32()});
         r.call("sql_SetPos", {zorpc::in32(st), zorpc::in32(1), zorpc::in16(0), zorpc::out16()});
         r.call("tav2_ShipDataStrings", {zorpc::in32(st), zorpc::text("c")});
         r.call("jdbc2_updateRow", {zorpc::in32(st)});
         r.call("jdbc2_deleteRow", {zorpc::in32(st)});
         r.call("jdbc_cancel", {zorpc::in32(st)});
         r.call("jdbc_close", {zorpc::in32(tav)});
       }},
      {"blocks",
       [](Recorder &r) {
         int32_t tav = r.opened();
         int32_t st = r.statement(tav);
         r.update(st, "create table b (id integer, name varchar(40))");
         // The tail is 34 characters long, which makes each name 40 to 42 characters. All 120
         // names come to 4930 characters, more than the 1792 bytes that the three blocks of one
         // tav_getNewBlock call offer, so the result takes several calls.
         const std::string name = "-a-name-long-enough-to-fill-blocks";
         // The first row is written apart so that every row added by the loop can begin with its
         // comma.
         std::string rows = "insert into b values (0, 'name-0" + name + "')";
         for (int i = 1; i < 120; i++)
           rows += ", (" + std::to_string(i) + ", 'name-" + std::to_string(i) + name + "')";
         r.update(st, rows.c_str());
         // Block calls in a row: the following blocks are read ahead on the block thread.
         r.query(st, "select id, name from b order by id");
         r.call("tav_getColumnInfoArray", {zorpc::in32(st), zorpc::in16(1), zorpc::out16(),
                                           zorpc::out_block(64), zorpc::out_block(2000)});
         int16_t next = 0;
         // The limit of 16 calls ends the recording even if no reply without rows arrives.
         for (int i = 0; i < 16; i++) {
           std::vector<Arg> block =
               r.call("tav_getNewBlock",
                      {zorpc::in32(st), zorpc::in16(next), zorpc::out16(), zorpc::out_block(1024),
                       zorpc::out_block(512), zorpc::out_block(256)});
           // In the returned arguments, position 2 is the out16 and position 3 the first
           // out-block.
           next = int16_t(block[2].number);        // where the next call goes on
           if (block[3].bytes.size() <= 4) break;  // a reply without rows ends the result
           // After the third block, a call on the session comes between two block calls on the
           // statement, so the recording also holds an interrupted run.
           if (i == 2) r.call("jdbc_getWarnings", {zorpc::in32(tav), zorpc::out_block(512)});
         }
         // A single-value getter on the statement that was just read in blocks, with no new query
         // in between.
         r.call("jdbc_getStringX", {zorpc::in16(2), zorpc::in32(st), zorpc::out_block(100)});
         // Replaces the earlier result without closing it first. The statement is then closed
         // after a single block call, whether or not rows are left.
         r.query(st, "select id from b");
         r.call("tav_getNewBlock",
                {zorpc::in32(st), zorpc::in16(0), zorpc::out16(), zorpc::out_block(128),
                 zorpc::out_block(512), zorpc::out_block(64)});
         r.call("jdbc_closeStatementX", {zorpc::in32(st)});
         r.call("jdbc_close", {zorpc::in32(tav)});
       }},
      {"unicode",
       [](Recorder &r) {
         // Passes 1 where session() passes 0, which is why opened() cannot be used here.
         int32_t tav =
             int32_t(r.call("JdbcAllocHandle", {zorpc::in16(1), zorpc::out32()})[1].number);
         r.call("jdbc_getConnection",
                {zorpc::in32(tav), zorpc::text("DSN=zt_fuzz"), zorpc::out_block(1024)});
         int32_t st = r.statement(tav);
         r.update(st, "create table u (name varchar(20))");
         // The escapes are UTF-8 for an accented e and the euro sign, so the value has 9 bytes but
         // 6 characters. The query below asks for length(name), which counts characters in SQLite.
         r.update(st, "insert into u values ('caf\xc3\xa9 \xe2\x82\xac')");
         r.query(st, "select name, length(name) from u");
         r.rows(st);
         r.call("jdbc_close", {zorpc::in32(tav)});
       }},
  };
  return all;
}

// Copies the client's packets to the exporting side, keeping each payload after the first
// (the client's negotiation parameters, which the fuzz input's first byte stands for).
void tee_requests(int from, int to, std::string *kept) {
  // The first packet is still passed on, since the server needs it to negotiate; only the copy
  // leaves it out. On replay serve_input builds that packet from the input's first byte.
  bool first = true;
  for (;;) {
    uint8_t header[4];
    // A stream socket may deliver fewer bytes than asked for, so MSG_WAITALL waits for the whole
    // header. A short count means that the stream has ended, and the relay stops.
    if (recv(from, header, 4, MSG_WAITALL) != 4) break;
    // The wire length is big-endian: the header bytes 0, 0, 1, 2 stand for 258.
    size_t n =
        size_t(header[0]) << 24 | size_t(header[1]) << 16 | size_t(header[2]) << 8 | header[3];
    std::string payload(n, '\0');
    if (n > 0 && recv(from, payload.data(), n, MSG_WAITALL) != ssize_t(n)) break;
    fuzzconv::write_packet(to, reinterpret_cast<const uint8_t *>(payload.data()), n);
    if (!first) {
      // The fuzz input stores the length low byte first, so 258 is kept as 2, 1. Two bytes hold at
      // most 65535, so a script must not send a larger packet.
      kept->push_back(char(n & 0xff));
      kept->push_back(char(n >> 8));
      kept->append(payload);
    }
    first = false;
  }
  // Passes the end of the client's stream on to the server, which lets its RPCRun finish.
  shutdown(to, SHUT_WR);
}

// Replies are not kept, so they are passed on as raw bytes without regard to packet borders.
void copy_replies(int from, int to) {
  char buffer[8192];
  for (ssize_t n; (n = read(from, buffer, sizeof buffer)) > 0;)
    if (!fuzzconv::write_all(to, reinterpret_cast<uint8_t *>(buffer), size_t(n))) break;
  shutdown(to, SHUT_WR);
}

// Plays one script and returns it as a fuzz input. The client runs on this thread and the server
// on another; two relay threads join their socket pairs, and the one carrying requests also
// collects the input.
std::string record(const Script &script) {
  int server_side[2], client_side[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, server_side) != 0 ||
      socketpair(AF_UNIX, SOCK_STREAM, 0, client_side) != 0)
    exit(1);
  // The same two steps come before every fuzz input. Recorded packets contain handle numbers,
  // which fit on replay only if the numbering and the database start from the same state.
  fuzzenv::fresh_database(env);
  handle_restart_numbering();
  std::thread server([fd = server_side[0]] {
    RpcHandle *h = RPCAllocHandle();
    RPCInitialise(h, 0, fd);
    RPCExport(h, service_table());
    RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "5", nullptr);
    if (RPCConnect(h, 2, 0, fuzzconv::kUid) == 0) RPCRun(h);
    RPCDisconnect(h);
    RPCTerminate(h);
    RPCFreeHandle(h);
  });
  // The client negotiated as choice 4 stands for: 8-byte pointers, this byte order, compression
  // (blocks of 500 bytes or more travel compressed).
  std::string kept(1, '\4');
  // Only this thread writes to kept while the conversation runs; it is read after the join below.
  std::thread requests(tee_requests, client_side[1], server_side[1], &kept);
  std::thread replies(copy_replies, server_side[1], client_side[1]);
  Recorder r;
  r.h = RPCAllocHandle();
  RPCInitialise(r.h, 1, client_side[0]);
  RPCSetTransportOpts(r.h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "5", nullptr);
  // Without a connection there is nothing to record, so the whole run ends here and no file is
  // written for this script.
  if (RPCConnect(r.h, 2, 0, fuzzconv::kUid) != 0) {
    fprintf(stderr, "recording: the client could not connect\n");
    exit(1);
  }
  script(r);
  RPCDisconnect(r.h);
  RPCTerminate(r.h);
  RPCFreeHandle(r.h);
  // Starts the shutdown chain: the request relay sees the end of the client's stream and shuts the
  // server's input, then the server thread returns. Joining in this order follows the chain.
  shutdown(client_side[0], SHUT_RDWR);
  requests.join();
  server.join();
  // The reply relay may still be waiting in read, because the server's socket stays open until the
  // end. Shutting this end wakes it, so the join cannot hang.
  shutdown(server_side[1], SHUT_RDWR);
  replies.join();
  // The descriptors are closed only after all threads are joined, so none can read or write a
  // number that has been given to another file.
  for (int fd : {server_side[0], server_side[1], client_side[0], client_side[1]}) close(fd);
  return kept;
}

// Scripts are recorded one after another, because they share the data source and the handle
// numbering.
void record_corpus(const std::string &dir) {
  for (const auto &[name, script] : scripts()) {
    std::string input = record(script);
    fuzzenv::write_text(dir + "/" + name, input);
    fprintf(stderr, "recorded %s: %zu bytes\n", name, input.size());
  }
}

}  // namespace

// libFuzzer calls this once before the first input. It sets up the service environment and then
// either records the corpus and exits or returns to let fuzzing begin.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  fuzzenv::absolute_arguments(argc, argv);
  const char *recording = getenv("ZOTAV_FUZZ_RECORD");
  // An unset variable and an empty one both mean that nothing is recorded.
  std::string out = recording ? recording : "";
  // A relative directory is resolved before the environment is made, so it keeps its meaning even
  // if the working directory changes later. Started in /work, corpus becomes /work/corpus.
  if (!out.empty() && out[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) out = std::string(cwd) + "/" + out;
  }
  env = fuzzenv::make_service_env(std::string("Flags=1\nDSN=") + fuzzenv::SOURCE + "\n");
  if (!out.empty()) {
    record_corpus(out);
    // Leaves before libFuzzer runs any input, so a recording run does no fuzzing.
    exit(0);
  }
  return 0;
}

// The reset must come before the conversation: without it, tables and handle numbers from an
// earlier input would change what this one does, and a crash might not repeat from its input
// alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzenv::fresh_database(env);
  handle_restart_numbering();
  fuzzconv::serve_input(data, size, service_table());
  // The conversation's end frees every session and all it holds.
  if (!live_sessions().empty()) {
    // serve_input has already disconnected and freed its side, so a session still listed here was
    // left behind by the cleanup. Aborting makes libFuzzer report the input as a crash.
    fprintf(stderr, "a session outlived its conversation\n");
    abort();
  }
  return 0;
}
