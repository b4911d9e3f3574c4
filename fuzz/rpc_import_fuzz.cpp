// fuzz/rpc_import_fuzz.cpp — a hostile exporting side against the importing side (the client).
//
// The exporter's preamble (magic, version, parameters) is written as a well-behaved server
// would, the first input byte choosing its byte order, pointer size and compression; the rest
// of the input is the packets that follow, each a 2-byte little-endian payload length and the
// payload: the function table ("A", the "B" messages, "C") and then whatever comes back for
// the calls. The client imports the table and makes the calls a client makes — by name, with
// in-values, out-blocks and out-integers — and must end each with a result code, never with a
// crash, a leak or an overflow, whatever the table claims and the replies hold.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conversation.h"
#include "zorpc.h"
#include "zorpc.hpp"

namespace {

bool write_all(int fd, const uint8_t *data, size_t n) {
  while (n > 0) {
    ssize_t w = send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

void add_packet(std::string &out, const void *payload, size_t n) {
  const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
  out.append(header, 4);
  out.append(static_cast<const char *>(payload), n);
}

void add_text(std::string &out, const std::string &text) {
  add_packet(out, text.c_str(), text.size() + 1);
}

// The calls a client makes, shaped like the service's own.
void make_calls(RpcHandle *h) {
  std::vector<zorpc::Arg> connect = {zorpc::in32(7), zorpc::text("DSN=x;PWD=y"),
                                     zorpc::out_block(64), zorpc::out16()};
  zorpc::call(h, "f", connect);
  std::vector<zorpc::Arg> numbers = {zorpc::in16(1), zorpc::out32(), zorpc::out_block(0),
                                     zorpc::out16()};
  zorpc::call(h, "g", numbers);
  std::vector<zorpc::Arg> blocks = {zorpc::in32(1), zorpc::out32(), zorpc::out_block(200),
                                    zorpc::out_block(16), zorpc::out16()};
  zorpc::call(h, "tav_getNewBlock", blocks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread drain([fd = fds[1]] {
    uint8_t sink[8192];
    while (read(fd, sink, sizeof sink) > 0) {}
  });
  // Everything the exporter says, written by a thread of its own while the client reads.
  std::string said;
  add_text(said, "87FA9694");
  add_text(said, std::string("2:0:") + fuzzconv::kUid);
  add_text(said, fuzzconv::peer_params(data[0], true));
  for (size_t at = 1; at + 2 <= size;) {
    size_t n = size_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    add_packet(said, data + at, n);
    at += n;
  }
  std::thread speak([fd = fds[1], &said] {
    write_all(fd, reinterpret_cast<const uint8_t *>(said.data()), said.size());
    shutdown(fd, SHUT_WR);
  });

  RpcHandle *h = RPCAllocHandle();
  RPCInitialise(h, 1, fds[0]);
  RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "5", nullptr);
  if (RPCConnect(h, 2, 0, fuzzconv::kUid) == 0) {
    make_calls(h);
    RPCDisconnect(h);
  }
  RPCTerminate(h);
  RPCFreeHandle(h);
  shutdown(fds[0], SHUT_RDWR);
  speak.join();
  drain.join();
  close(fds[0]);
  close(fds[1]);
  return 0;
}
