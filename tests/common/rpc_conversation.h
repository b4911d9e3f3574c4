// tests/common/rpc_conversation.h — the importing side of one conversation with a running
// zotavserver, for end-to-end tests that call service functions by name.
#ifndef ZOTAV_TESTS_COMMON_RPC_CONVERSATION_H
#define ZOTAV_TESTS_COMMON_RPC_CONVERSATION_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zorpc.hpp"

namespace zotest {

class Conversation {
 public:
  // Connects to 127.0.0.1:port; `tracing` is handed to SetTracing first when not empty.
  explicit Conversation(uint16_t port, const char *tracing = nullptr) {
    h_ = RPCAllocHandle();
    if (!h_) return;
    if (tracing && tracing[0]) SetTracing(h_, tracing);
    if (RPCInitialise(h_, 1, -1) != 0) return;
    int index = -1;
    for (int i = 0; i < 10; i++) {
      const char *name = nullptr, *description = nullptr;
      if (RPCEnumerateTransports(h_, i, &name, &description) != 0) break;
      if (name && strcmp(name, "*BSD Driver") == 0) index = i;
    }
    std::string text = std::to_string(port);
    open_ = index >= 0 &&
            RPCSetTransportOpts(h_, index, "127.0.0.1", text.c_str(), nullptr, nullptr, nullptr,
                                "30", nullptr) == 0 &&
            RPCConnect(h_, 2, 0, "2002-02001-0000000002001") == 0;
  }
  ~Conversation() {
    if (!h_) return;
    if (open_) RPCDisconnect(h_);
    RPCTerminate(h_);
    RPCFreeHandle(h_);
  }
  Conversation(const Conversation &) = delete;
  Conversation &operator=(const Conversation &) = delete;

  bool open() const { return open_; }
  // The function's return value (its last argument), or -100 when the call itself failed.
  int64_t call(const char *name, std::vector<zorpc::Arg> &args) {
    args.push_back(zorpc::out16());
    if (zorpc::call(h_, name, args) != 0) return -100;
    return args.back().number;
  }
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
