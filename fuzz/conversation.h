// fuzz/conversation.h — one exporting-side conversation fed from a fuzz input.
//
// The input's first byte picks how the peer negotiated (pointer size, compression, byte order);
// the rest is a series of packets, each a 2-byte little-endian payload length and the payload,
// written to the exporting side's socket before the client end is shut. The exporting side
// then serves the given function table until the stream ends; a thread drains whatever it
// sends back. Shared by the fuzzers of the dispatch loop.
#ifndef ZOTAV_FUZZ_CONVERSATION_H
#define ZOTAV_FUZZ_CONVERSATION_H

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "zorpc.h"

namespace fuzzconv {

inline const char kUid[] = "2002-02001-0000000002001";

inline bool write_all(int fd, const uint8_t *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

inline void write_packet(int fd, const uint8_t *payload, size_t n) {
  uint8_t header[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  if (write_all(fd, header, 4)) write_all(fd, payload, n);
}

// The parameters a peer sends when negotiating: the choice's bits pick the byte order (1), a
// 4-byte pointer (2) and compression (4); `with_release` adds the release, machine and an
// empty parameter 5 as a full server sends them.
inline std::string peer_params(uint8_t choice, bool with_release = false) {
  uint16_t mark = 0x1199;
  char m[2];
  std::memcpy(m, &mark, 2);
  std::string endianness = choice & 1 ? std::string{m[1], m[0]} : std::string(m, 2);
  const char *ptr = choice & 2 ? "4" : "8";
  const char *compression = choice & 4 ? "1" : "0";
  return std::string("01:Linux^") + (with_release ? "02:6.1^03:x86_64^" : "") + "04:" + ptr + "^" +
         (with_release ? "05:^" : "") + "06:" + endianness + "^07:" + compression + "^";
}

// Serves `table` to the conversation that the input describes (see above).
inline void serve_input(const uint8_t *data, size_t size, const FunctionEntry *table) {
  if (size < 1) return;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
  std::thread drain([fd = fds[1]] {
    uint8_t sink[8192];
    while (read(fd, sink, sizeof sink) > 0) {}
  });
  std::string params = peer_params(data[0]);
  write_packet(fds[1], reinterpret_cast<const uint8_t *>(params.c_str()), params.size() + 1);
  for (size_t at = 1; at + 2 <= size;) {
    size_t n = size_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    write_packet(fds[1], data + at, n);
    at += n;
  }
  shutdown(fds[1], SHUT_WR);

  RpcHandle *h = RPCAllocHandle();
  RPCInitialise(h, 0, fds[0]);
  RPCExport(h, table);
  RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "5", nullptr);
  if (RPCConnect(h, 2, 0, kUid) == 0) RPCRun(h);
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
  shutdown(fds[0], SHUT_RDWR);
  drain.join();
  close(fds[0]);
  close(fds[1]);
}

}  // namespace fuzzconv

#endif
