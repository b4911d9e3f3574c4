// client/conversation.cpp — the service calls behind zotav-sql.
//
// The road of one query: JdbcAllocHandle, tav_checkVersion, s_wauthenticate,
// jdbc_getConnection, jdbc_createStatementX, then per SQL text jdbc_executeQueryX,
// jdbc_getColumnCount, tav_getColumnInfoArray until every column is described and
// tav_getNewBlock until a reply with readColumn 0 says the rows are done; jdbc_closeStatementX
// and jdbc_close at the end. The capacities asked for here are the sizes the server fills at most.
//
// A server that grants bulk fetch ("bulkfetch") publishes tav_getBulkBlocks: the rows then come
// in blocks of BULK_DATA bytes, BULK_WINDOW of them for each request, streamed.
#include "conversation.h"
#include "zo_identity.h"

#include <algorithm>
#include <cstring>

namespace zosql {

namespace {

constexpr const char *INTERFACE_ID = ZOTAV_INTERFACE_ID_TEXT;
constexpr int32_t TEXT_CAPACITY = 1024;       // connection strings, warnings, states
constexpr int32_t INFO_POSITIONS = 4 * 4096;  // one word per column of the widest result
constexpr int32_t INFO_BLOCK = 4000;          // the column-info block's size on the server
constexpr int32_t TAIL_CHUNK = 16384;         // one getter call's piece of a long value
constexpr int32_t BULK_DATA = 256 * 1024;     // the data bytes of one bulk block
constexpr int16_t BULK_WINDOW = 16;           // bulk blocks one request asks for
constexpr const char *BULK_FUNCTION = "tav_getBulkBlocks";

std::string report(RpcHandle *h, const char *what) {
  const char *text = nullptr;
  RPCReportError(h, &text);
  std::string out = what;
  if (text != nullptr && *text) out += std::string(": ") + text;
  return out;
}

int transport_index(RpcHandle *h, const char *wanted) {
  for (int i = 0; i < 16; i++) {
    const char *name = nullptr, *description = nullptr;
    if (RPCEnumerateTransports(h, i, &name, &description) != 0) break;
    if (name != nullptr && strcmp(name, wanted) == 0) return i;
  }
  return -1;
}

std::span<const uint8_t> bytes_of(const zorpc::Arg &a) { return {a.bytes.data(), a.bytes.size()}; }

std::string trimmed_message(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

void open_conversation(Conversation &c, const std::string &host, const std::string &port,
                       const Security &security) {
  if (security.tls) {
    NetTlsOptions options{};
    options.certificate = security.certificate.empty() ? nullptr : security.certificate.c_str();
    options.key = security.key.empty() ? nullptr : security.key.c_str();
    options.ca = security.ca.empty() ? nullptr : security.ca.c_str();
    options.insecure = security.insecure ? 1 : 0;
    char error[512];
    c.tls = NETTlsCreate(&options, error, sizeof error);
    if (c.tls == nullptr) throw ConversationLost{trimmed_message(error)};
  }
  NETSetTls(c.tls);
  c.rpc = RPCAllocHandle();
  if (c.rpc == nullptr) throw ConversationLost{"out of memory"};
  if (RPCInitialise(c.rpc, 1, -1) != 0)
    throw ConversationLost{report(c.rpc, "cannot start the RPC runtime")};
  int index = transport_index(c.rpc, "*BSD Driver");
  if (index < 0) throw ConversationLost{"the RPC runtime has no TCP transport"};
  // zotav-sql reads its results only block by block, in order, so the server may read the
  // next block while a reply travels, or stream large blocks.
  if (RPCSetExtensions(c.rpc, "readahead,bulkfetch") != 0 ||
      RPCSetTransportOpts(c.rpc, index, host.c_str(), port.c_str(), nullptr, nullptr, nullptr,
                          nullptr, nullptr) != 0 ||
      RPCConnect(c.rpc, 2, 0, INTERFACE_ID) != 0)
    throw ConversationLost{report(c.rpc, ("cannot talk to " + host + ":" + port).c_str())};
}

void close_conversation(Conversation &c) {
  if (c.rpc == nullptr) return;
  // A conversation that was lost is still disconnected, so that its handle can be freed.
  if (RPCIsConnected(c.rpc) && RPCGetError(c.rpc) != 0) RPCDisconnect(c.rpc);
  if (RPCIsConnected(c.rpc)) {
    try {
      if (c.statement != 0) {
        std::vector<zorpc::Arg> args = {zorpc::in32(c.statement)};
        call(c, "jdbc_closeStatementX", args);
      }
      if (c.session != 0) {
        std::vector<zorpc::Arg> args = {zorpc::in32(c.session)};
        call(c, "jdbc_close", args);
      }
    } catch (const ConversationLost &) {
      // Nothing more to tell the server; the handle is released below all the same.
    }
    RPCDisconnect(c.rpc);
  }
  RPCTerminate(c.rpc);
  RPCFreeHandle(c.rpc);
  c.rpc = nullptr;
  c.statement = c.session = 0;
  NETSetTls(nullptr);
  NETTlsFree(c.tls);
  c.tls = nullptr;
}

int16_t call(Conversation &c, const char *name, std::vector<zorpc::Arg> &args) {
  args.push_back(zorpc::out16());
  if (zorpc::call(c.rpc, name, args) != 0) {
    args.pop_back();
    throw ConversationLost{report(c.rpc, (std::string("the call of ") + name + " failed").c_str())};
  }
  int16_t result = static_cast<int16_t>(args.back().number);
  args.pop_back();
  return result;
}

Warnings read_warnings(Conversation &c) {
  Warnings w;
  if (c.session == 0) return w;
  // The status and vendor code belong to the newest record; read them before the list is read
  // to its end, which clears it.
  std::vector<zorpc::Arg> state = {zorpc::in32(c.session), zorpc::out_block(TEXT_CAPACITY)};
  if (call(c, "jdbc_getStatusCode", state) == 0) w.sqlstate = std::string(zorpc::as_text(state[1]));
  std::vector<zorpc::Arg> vendor = {zorpc::in32(c.session), zorpc::out32()};
  if (call(c, "jdbc_getVendorCode", vendor) == 0) w.native = static_cast<int32_t>(vendor[1].number);
  // At most the 101 records a session keeps, and one more read that finds the end.
  for (int i = 0; i < 102; i++) {
    std::vector<zorpc::Arg> args = {zorpc::in32(c.session), zorpc::out_block(TEXT_CAPACITY)};
    if (call(c, "jdbc_getWarnings", args) != 0 || args[1].bytes.empty()) break;
    std::string_view text = zorpc::as_text(args[1]);
    // A fresh session's placeholder record says nothing.
    if (text == "Empty Warning") continue;
    w.messages.push_back(trimmed_message(text));
  }
  return w;
}

int16_t allocate_session(Conversation &c) {
  std::vector<zorpc::Arg> args = {zorpc::in16(c.unicode), zorpc::out32()};
  int16_t rc = call(c, "JdbcAllocHandle", args);
  c.session = static_cast<int32_t>(args[1].number);
  return rc;
}

int16_t check_version(Conversation &c, const char *version, int16_t *response) {
  std::vector<zorpc::Arg> args = {zorpc::in32(c.session), zorpc::text(version), zorpc::out16()};
  int16_t rc = call(c, "tav_checkVersion", args);
  *response = static_cast<int16_t>(args[2].number);
  return rc;
}

int16_t logon(Conversation &c, const std::string &user, const std::string &password) {
  std::vector<zorpc::Arg> args = {zorpc::text(user), zorpc::text(password)};
  int16_t rc = call(c, "s_wauthenticate", args);
  // The password's bytes do not outlive the call in this process.
  for (zorpc::Arg &a : args) std::fill(a.bytes.begin(), a.bytes.end(), uint8_t{0});
  return rc;
}

int16_t connect_source(Conversation &c, const std::string &connection_string) {
  std::vector<zorpc::Arg> args = {zorpc::in32(c.session), zorpc::text(connection_string),
                                  zorpc::out_block(TEXT_CAPACITY)};
  int16_t rc = call(c, "jdbc_getConnection", args);
  for (zorpc::Arg &a : args) std::fill(a.bytes.begin(), a.bytes.end(), uint8_t{0});
  c.connected = rc == 0 || rc == 1;
  return rc;
}

int16_t create_statement(Conversation &c) {
  std::vector<zorpc::Arg> args = {zorpc::in32(c.session), zorpc::out32()};
  int16_t rc = call(c, "jdbc_createStatementX", args);
  c.statement = static_cast<int32_t>(args[1].number);
  return rc;
}

int16_t execute(Conversation &c, const std::string &sql) {
  std::vector<zorpc::Arg> args = {zorpc::in32(c.statement), zorpc::text(sql)};
  return call(c, "jdbc_executeQueryX", args);
}

int16_t column_count(Conversation &c, int16_t *count) {
  std::vector<zorpc::Arg> args = {zorpc::in32(c.statement), zorpc::out16()};
  int16_t rc = call(c, "jdbc_getColumnCount", args);
  *count = static_cast<int16_t>(args[1].number);
  return rc;
}

int16_t describe(Conversation &c, int16_t count, std::vector<ColumnDesc> *columns) {
  columns->clear();
  int16_t next = 1;
  while (next <= count) {
    std::vector<zorpc::Arg> args = {zorpc::in32(c.statement), zorpc::in16(next), zorpc::out16(),
                                    zorpc::out_block(INFO_POSITIONS), zorpc::out_block(INFO_BLOCK)};
    int16_t rc = call(c, "tav_getColumnInfoArray", args);
    if (rc != 0 && rc != 1) return rc;
    const size_t entries = column_entries(next, static_cast<int16_t>(args[2].number), count);
    if (entries == 0) throw ConversationLost{"the server described columns out of order"};
    std::string error;
    if (!decode_column_block(bytes_of(args[3]), bytes_of(args[4]), entries, columns, &error))
      throw ConversationLost{"malformed column description: " + error};
    next = static_cast<int16_t>(next + static_cast<int16_t>(entries));
  }
  return 0;
}

namespace {

// One piece of a long value with jdbc_getDataXL, in the C type the block read it in.
int16_t tail_chunk(Conversation &c, int16_t type, int16_t column, std::string *piece) {
  std::vector<zorpc::Arg> args = {zorpc::in32(c.statement), zorpc::in16(type), zorpc::in16(column),
                                  zorpc::out_block(TAIL_CHUNK), zorpc::out32()};
  int16_t rc = call(c, "jdbc_getDataXL", args);
  piece->assign(reinterpret_cast<const char *>(args[3].bytes.data()), args[3].bytes.size());
  return rc;
}

}  // namespace

namespace {

// Decodes one row-block reply into rows, reads a long last column's rest with the getter and
// hands the rows to the sink.
void take_rows(Conversation &c, RowAssembler &assembler, int16_t read_column,
               std::span<const zorpc::Arg> blocks, const RowSink &sink, int64_t *rows) {
  std::vector<Row> got;
  std::string error;
  if (!assembler.feed(read_column, bytes_of(blocks[0]), bytes_of(blocks[1]), bytes_of(blocks[2]),
                      &got, &error))
    throw ConversationLost{"malformed row block: " + error};
  // A long last column goes on with the getter, which reads on where the block stopped.
  if (!read_tail(
          assembler,
          [&](int16_t type, int16_t column, std::string *piece) {
            return tail_chunk(c, type, column, piece);
          },
          &got, &error))
    throw ConversationLost{error};
  for (const Row &r : got) sink.row(sink.context, r);
  *rows += static_cast<int64_t>(got.size());
}

int16_t fetch_block_wise(Conversation &c, RowAssembler &assembler, const RowSink &sink,
                         int64_t *rows) {
  // Room for the widest row the server sends in one block, its start positions and flags.
  const int32_t n = static_cast<int32_t>(assembler.columns());
  const int32_t data_capacity = std::max(4096, 4 * n + 2048);
  const int32_t flag_capacity = data_capacity + 2 * n;
  const int32_t position_capacity = data_capacity + 64;
  while (!assembler.done) {
    std::vector<zorpc::Arg> args = {zorpc::in32(c.statement),
                                    zorpc::in16(assembler.next_column),
                                    zorpc::out16(),
                                    zorpc::out_block(position_capacity),
                                    zorpc::out_block(data_capacity),
                                    zorpc::out_block(flag_capacity)};
    int16_t rc = call(c, "tav_getNewBlock", args);
    if (rc != 0 && rc != 1) return rc;
    take_rows(c, assembler, static_cast<int16_t>(args[2].number), std::span(args).subspan(3, 3),
              sink, rows);
  }
  return 0;
}

// One request of tav_getBulkBlocks and every reply it brings: each reply's `more` says whether
// another follows unasked. A long value's rest is read only after the last of them.
int16_t fetch_bulk(Conversation &c, RowAssembler &assembler, const RowSink &sink, int64_t *rows) {
  const BulkCapacities room = bulk_capacities(BULK_DATA, assembler.columns());
  while (!assembler.done) {
    std::vector<zorpc::Arg> args = {zorpc::in32(c.statement),
                                    zorpc::in16(assembler.next_column),
                                    zorpc::in16(BULK_WINDOW),
                                    zorpc::out16(),
                                    zorpc::out_block(room.positions),
                                    zorpc::out_block(room.data),
                                    zorpc::out_block(room.nulls),
                                    zorpc::out16(),
                                    zorpc::out16()};
    bool first = true;
    for (;;) {
      if (zorpc::transfer(c.rpc, BULK_FUNCTION, args, first) != 0)
        throw ConversationLost{report(c.rpc, "the call of tav_getBulkBlocks failed")};
      first = false;
      const int16_t rc = static_cast<int16_t>(args[8].number);
      const bool more = args[7].number != 0;
      if (rc != 0 && rc != 1) {
        if (more) throw ConversationLost{"a failed bulk block said that more follow"};
        return rc;
      }
      const int16_t read_column = static_cast<int16_t>(args[3].number);
      if (more && read_column == 0)
        throw ConversationLost{"a bulk block after the end of the result"};
      take_rows(c, assembler, read_column, std::span(args).subspan(4, 3), sink, rows);
      if (!more) break;
      if (assembler.tail_column > 0)
        throw ConversationLost{"a bulk block after a value that was cut"};
    }
  }
  return 0;
}

}  // namespace

int16_t fetch_all(Conversation &c, const std::vector<ColumnDesc> &columns, const RowSink &sink,
                  int64_t *rows) {
  *rows = 0;
  RowAssembler assembler(columns, c.unicode);
  if (RPCFuncExists(c.rpc, BULK_FUNCTION) == 1) return fetch_bulk(c, assembler, sink, rows);
  return fetch_block_wise(c, assembler, sink, rows);
}

int16_t affected_rows(Conversation &c, int32_t *count) {
  std::vector<zorpc::Arg> args = {zorpc::in32(c.statement), zorpc::out32()};
  int16_t rc = call(c, "Jsql_row_count", args);
  *count = static_cast<int32_t>(args[1].number);
  return rc;
}

int16_t more_results(Conversation &c, bool *has_columns) {
  std::vector<zorpc::Arg> args = {zorpc::in32(c.statement), zorpc::out16()};
  int16_t rc = call(c, "jdbc_getMoreResults", args);
  *has_columns = rc == 0 && args[1].number == 0;
  return rc;
}

}  // namespace zosql
