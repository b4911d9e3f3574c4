// tests/common/wire_client.h — the importing side of one conversation with a running server,
// for tests that drive the service functions over the wire as a client does.
//
// Header only: the tests that use it link libzorpc anyway.
#ifndef ZOTAV_TESTS_COMMON_WIRE_CLIENT_H
#define ZOTAV_TESTS_COMMON_WIRE_CLIENT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zorpc.hpp"

namespace zotest {

class WireClient {
 public:
  explicit WireClient(uint16_t port) {
    h_ = RPCAllocHandle();
    if (!h_ || RPCInitialise(h_, 1, -1) != 0) return;
    int index = -1;
    for (int i = 0; i < 16 && index < 0; i++) {
      const char *name = nullptr, *description = nullptr;
      if (RPCEnumerateTransports(h_, i, &name, &description) != 0) break;
      if (name && strcmp(name, "*BSD Driver") == 0) index = i;
    }
    const std::string text = std::to_string(port);
    open_ = index >= 0 &&
            RPCSetTransportOpts(h_, index, "127.0.0.1", text.c_str(), nullptr, nullptr, nullptr, "30",
                                nullptr) == 0 &&
            RPCConnect(h_, 2, 0, "2002-02001-0000000002001") == 0;
  }
  ~WireClient() {
    if (!h_) return;
    if (open_) RPCDisconnect(h_);
    RPCTerminate(h_);
    RPCFreeHandle(h_);
  }
  WireClient(const WireClient &) = delete;
  WireClient &operator=(const WireClient &) = delete;

  bool open() const { return open_; }
  // The function's return value (its last argument), or -100 when the call itself failed.
  int64_t call(const char *name, std::vector<zorpc::Arg> &args) {
    args.push_back(zorpc::out16());
    if (zorpc::call(h_, name, args) != 0) return -100;
    return args.back().number;
  }
  // A new session handle, or 0.
  int32_t session() {
    std::vector<zorpc::Arg> args = {zorpc::in16(0), zorpc::out32()};
    return call("JdbcAllocHandle", args) == 0 ? static_cast<int32_t>(args[1].number) : 0;
  }
  // The SQLSTATE of the session's newest warning.
  std::string status(int32_t session) {
    std::vector<zorpc::Arg> args = {zorpc::in32(session), zorpc::out_block(64)};
    call("jdbc_getStatusCode", args);
    return std::string(zorpc::as_text(args[1]));
  }

 private:
  RpcHandle *h_ = nullptr;
  bool open_ = false;
};

}  // namespace zotest

#endif
