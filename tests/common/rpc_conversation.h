// tests/common/rpc_conversation.h — the importing side of one conversation with a running
// zotavserver, for tests that call service functions by name as a client program does.
//
// The free functions are the steps every test client shares (reach the server over the BSD
// transport, call a function and read its return value, end the conversation);
// `Conversation` is the plain client built on them, and rpc_client.h adds the checked one.
// Header only: the tests that use it link libzorpc anyway.
#ifndef ZOTAV_TESTS_COMMON_RPC_CONVERSATION_H
#define ZOTAV_TESTS_COMMON_RPC_CONVERSATION_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zorpc.hpp"

namespace zotest {

// The index of the BSD transport of an initialised handle, or -1.
inline int bsd_transport(RpcHandle *h) {
  for (int i = 0; i < 16; i++) {
    const char *name = nullptr, *description = nullptr;
    if (RPCEnumerateTransports(h, i, &name, &description) != 0) break;
    if (name && strcmp(name, "*BSD Driver") == 0) return i;
  }
  return -1;
}

// What a test asks of the way a conversation is opened; every field may stay empty.
struct OpenOptions {
  const char *tracing = nullptr;        // handed to SetTracing first
  const char *extensions = nullptr;     // the opt-in features asked for
  const char *connect_limit = nullptr;  // seconds the connect phase may take
};

// Allocates *h and connects it to 127.0.0.1:port; false when any step fails (*h may still be
// set and must be ended with `end_conversation`).
inline bool open_conversation(RpcHandle **h, uint16_t port, const OpenOptions &options = {}) {
  *h = RPCAllocHandle();
  if (*h == nullptr) return false;
  if (options.tracing && options.tracing[0]) SetTracing(*h, options.tracing);
  if (RPCInitialise(*h, 1, -1) != 0) return false;
  if (options.extensions && RPCSetExtensions(*h, options.extensions) != 0) return false;
  const int index = bsd_transport(*h);
  const std::string p = std::to_string(port);
  return index >= 0 &&
         RPCSetTransportOpts(*h, index, "127.0.0.1", p.c_str(), nullptr, nullptr, nullptr, "30",
                             options.connect_limit) == 0 &&
         RPCConnect(*h, 2, 0, "2002-02001-0000000002001") == 0;
}

// Ends the conversation of *h (disconnecting only when `connected`) and frees the handle.
inline void end_conversation(RpcHandle **h, bool connected = true) {
  if (*h == nullptr) return;
  if (connected) RPCDisconnect(*h);
  RPCTerminate(*h);
  RPCFreeHandle(*h);
  *h = nullptr;
}

// Calls `name` with `args`, adding the out-argument for its return value; true when the RPC
// itself succeeded, the return value then being args.back().number.
inline bool call_returning(RpcHandle *h, const char *name, std::vector<zorpc::Arg> &args) {
  args.push_back(zorpc::out16());
  return h != nullptr && zorpc::call(h, name, args) == 0;
}

class Conversation {
 public:
  // Connects to 127.0.0.1:port; `tracing` is handed to SetTracing first when not empty.
  explicit Conversation(uint16_t port, const char *tracing = nullptr) {
    open_ = open_conversation(&h_, port, {.tracing = tracing});
  }
  ~Conversation() { end_conversation(&h_, open_); }
  Conversation(const Conversation &) = delete;
  Conversation &operator=(const Conversation &) = delete;

  bool open() const { return open_; }
  // The function's return value (its last argument), or -100 when the call itself failed.
  int64_t call(const char *name, std::vector<zorpc::Arg> &args) {
    return call_returning(h_, name, args) ? args.back().number : -100;
  }
  // The SQLSTATE of the session's newest warning.
  std::string status(int64_t session) {
    std::vector<zorpc::Arg> args = {zorpc::in32(int32_t(session)), zorpc::out_block(64)};
    call("jdbc_getStatusCode", args);
    return std::string(zorpc::as_text(args[1]));
  }
  // JdbcAllocHandle: the session handle, or 0.
  int64_t allocate() {
    std::vector<zorpc::Arg> args = {zorpc::in16(0), zorpc::out32()};
    return call("JdbcAllocHandle", args) == 0 ? args[1].number : 0;
  }
  int64_t logon(const std::string &user, const std::string &password) {
    std::vector<zorpc::Arg> args = {zorpc::text(user), zorpc::text(password)};
    return call("s_wauthenticate", args);
  }
  // jdbc_getConnection; *answer gets the completed string.
  int64_t connect(int64_t session, const std::string &text, std::string *answer) {
    std::vector<zorpc::Arg> args = {zorpc::in32(int32_t(session)), zorpc::text(text),
                                    zorpc::out_block(1024)};
    int64_t rc = call("jdbc_getConnection", args);
    if (answer) *answer = std::string(zorpc::as_text(args[2]));
    return rc;
  }

 private:
  RpcHandle *h_ = nullptr;
  bool open_ = false;
};

}  // namespace zotest

#endif
