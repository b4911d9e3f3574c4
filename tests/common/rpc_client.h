// tests/common/rpc_client.h — one client conversation with a running zotavserver, made on the
// importing side of libzorpc as a client program makes it: the transport, the calls by name,
// the road up to a statement, and reading the session's warnings back.
//
// Header only: it needs nothing but the runtime, so every test program that starts a server
// can use it.
#ifndef ZOTAV_TESTS_COMMON_RPC_CLIENT_H
#define ZOTAV_TESTS_COMMON_RPC_CLIENT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc_conversation.h"
#include "zorpc.hpp"

namespace zotest {

inline constexpr char TEST_ACCOUNT[] = "zotavtest";
inline constexpr char TEST_PASSWORD[] = "Zt-test-pass1";

// Every message of session `tav`'s list, one a line, read through `client`'s checked call
// (name, arguments, where the arguments go back); reading them clears the list.
template <typename Client>
std::string session_warnings(Client &client, int32_t tav) {
  std::string all;
  for (int i = 0; i < 102; i++) {
    std::vector<zorpc::Arg> got;
    if (client.call("jdbc_getWarnings", {zorpc::in32(tav), zorpc::out_block(512)}, &got) != 0 ||
        got[1].bytes.empty())
      break;
    all += std::string(zorpc::as_text(got[1])) + "\n";
  }
  return all;
}

struct RpcClient {
  RpcHandle *h = nullptr;
  int32_t tav = 0;
  int32_t stmt = 0;

  RpcClient() = default;
  RpcClient(const RpcClient &) = delete;
  RpcClient &operator=(const RpcClient &) = delete;
  ~RpcClient() { end(); }

  // Ends the conversation as a client does when it is done.
  void end() { end_conversation(&h); }

  // Connects to 127.0.0.1:port with the BSD transport; `connect_limit` bounds the connect
  // phase in seconds ("" for none).
  bool open(uint16_t port, const std::string &connect_limit = "30") {
    return open_conversation(
        &h, port, {.connect_limit = connect_limit.empty() ? nullptr : connect_limit.c_str()});
  }

  // The text of the conversation's last failure.
  std::string error() {
    const char *text = nullptr;
    if (h) RPCReportError(h, &text);
    return text ? text : "";
  }

  // Calls `name` (its return value is added here) and gives that value; a failed RPC gives
  // -999 (and fails the test unless `rpc_may_fail`).
  int16_t call(const char *name, std::vector<zorpc::Arg> args,
               std::vector<zorpc::Arg> *out = nullptr, bool rpc_may_fail = false) {
    if (!call_returning(h, name, args)) {
      if (!rpc_may_fail) ADD_FAILURE() << name << ": " << error();
      return -999;
    }
    int16_t rc = static_cast<int16_t>(args.back().number);
    if (out) *out = std::move(args);
    return rc;
  }

  // Every message of the session's list, one a line; reading them clears the list.
  std::string warnings() { return session_warnings(*this, tav); }

  // The SQLSTATE of the session's most recent warning.
  std::string status() {
    std::vector<zorpc::Arg> got;
    if (call("jdbc_getStatusCode", {zorpc::in32(tav), zorpc::out_block(64)}, &got) != 0) return "?";
    return std::string(zorpc::as_text(got[1]));
  }

  // A new session, the version check and, when `account` is given, a logon.
  bool session(const char *account = TEST_ACCOUNT, const char *password = TEST_PASSWORD) {
    std::vector<zorpc::Arg> got;
    if (call("JdbcAllocHandle", {zorpc::in16(0), zorpc::out32()}, &got) != 0) return false;
    tav = static_cast<int32_t>(got[1].number);
    if (call("tav_checkVersion", {zorpc::in32(tav), zorpc::text("1.3.2"), zorpc::out16()}) != 0)
      return false;
    return account == nullptr ||
           call("s_wauthenticate", {zorpc::text(account), zorpc::text(password)}) == 0;
  }

  // A session, a logon, a connect with `connection` and one statement.
  bool start(const std::string &connection) {
    if (!session()) return false;
    std::vector<zorpc::Arg> got;
    int16_t rc = call("jdbc_getConnection",
                      {zorpc::in32(tav), zorpc::text(connection), zorpc::out_block(1024)});
    if (rc != 0 && rc != 1) {
      ADD_FAILURE() << "connect " << connection << ": " << rc << " " << warnings();
      return false;
    }
    stmt = new_statement();
    return stmt != 0;
  }

  int32_t new_statement() {
    std::vector<zorpc::Arg> got;
    if (call("jdbc_createStatementX", {zorpc::in32(tav), zorpc::out32()}, &got) != 0) return 0;
    return static_cast<int32_t>(got[1].number);
  }

  int16_t exec(const std::string &sql, int32_t statement = 0) {
    return call("jdbc_executeQueryX",
                {zorpc::in32(statement ? statement : stmt), zorpc::text(sql)});
  }

  // The first column of the first row of `sql` as text, read with the single-value getter;
  // "failed" when the query fails.
  std::string scalar(const std::string &sql) {
    if (exec(sql) != 0) return "failed";
    std::vector<zorpc::Arg> got;
    if (call("jdbc_nextX", {zorpc::in32(stmt), zorpc::out16()}, &got) != 0) return "no row";
    if (call("jdbc_getStringX", {zorpc::in16(1), zorpc::in32(stmt), zorpc::out_block(256)}, &got) !=
        0)
      return "failed";
    return std::string(zorpc::as_text(got[2]));
  }

  // True when the conversation still answers a call.
  bool alive() {
    std::vector<zorpc::Arg> got;
    return call("testLong", {zorpc::in32(21), zorpc::out32()}, &got, true) == 0 &&
           got[1].number == 42;
  }
};

}  // namespace zotest

#endif
