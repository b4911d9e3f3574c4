// bench/rpc_call_bench.cpp — what one RPC call costs over loopback TCP.
//
// 1. Round trips per second of a small call shaped like testLong (in i32; out i32, out i16),
//    against a raw TCP ping-pong of the same packet sizes written with plain sockets, both sides
//    sleeping in read, or watching for the next packet as the drivers do in a loop of calls.
// 2. MB/s of 30 KB blocks sent to the exporting side, with compression on and off.
// The exporting side runs in a forked process on the BSD driver; the figures go to stdout.
//
//   rpc_call_bench [round trips] [blocks]
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zorpc.h"

namespace {

const char kUid[] = "2002-02001-0000000002001";

void *test_long(ParamRecord *p) {
  ParamRecord *c = p;
  int32_t x = int32_t(*static_cast<intptr_t *>(__RPCextractarg(&c)));
  __RPCsetarg(&c, x + 1);
  return __RPCsetarg(&c, 0);
}

void *sink(ParamRecord *p) {
  ParamRecord *c = p;
  ParamRecord in = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  return __RPCsetarg(&c, int(in.length & 0x7FFF));
}

ParamRecord prm(uint32_t type, const char *name) {
  ParamRecord r{};
  r.type = type;
  r.name = name;
  return r;
}

std::vector<FunctionEntry> table() {
  std::vector<FunctionEntry> t(3);
  t[0].name = "testLong";
  t[0].function = test_long;
  t[0].params[0] = prm(RPC_IN_INT32, "x");
  t[0].params[1] = prm(RPC_OUT_INT32, "y");
  t[0].params[2] = prm(RPC_OUT_INT16, "return_value");
  t[1].name = "sink";
  t[1].function = sink;
  t[1].params[0] = prm(RPC_IN_MEM, "data");
  t[1].params[1] = prm(RPC_OUT_INT16, "return_value");
  return t;
}

std::string free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return std::to_string(ntohs(a.sin_port));
}

int bsd_index(RpcHandle *h) {
  for (int i = 0;; i++) {
    const char *name = nullptr;
    if (RPCEnumerateTransports(h, i, &name, nullptr) != 0) return -1;
    if (std::strcmp(name, "*BSD Driver") == 0) return i;
  }
}

// mode 0 serves until the client goes; mode 1 returns a connected client.
RpcHandle *open_side(int mode, const std::string &port, bool compression) {
  RpcHandle *h = RPCAllocHandle();
  RPCInitialise(h, mode, -1);
  static std::vector<FunctionEntry> t = table();
  if (mode == 0) RPCExport(h, t.data());
  RPCSetCompression(h, compression);
  RPCSetTransportOpts(h, bsd_index(h), "127.0.0.1", port.c_str(), nullptr, nullptr, nullptr,
                      nullptr, nullptr);
  // Small packets must wake the reader at once: leave the low-water mark alone.
  RPCSetLowLTransportOpts(h, 1, 1, "0");
  if (RPCConnect(h, 2, 0, kUid) != 0) {
    const char *text = nullptr;
    RPCReportError(h, &text);
    std::fprintf(stderr, "connect failed: %s\n", text);
    std::exit(1);
  }
  return h;
}

void close_side(RpcHandle *h) {
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
}

pid_t fork_server(const std::string &port, bool compression) {
  pid_t pid = fork();
  if (pid == 0) {
    RpcHandle *h = open_side(0, port, compression);
    RPCRun(h);
    close_side(h);
    _exit(0);
  }
  return pid;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double rpc_round_trips(int n) {
  std::string port = free_port();
  pid_t pid = fork_server(port, true);
  RpcHandle *h = open_side(1, port, true);
  int32_t y = 0;
  int16_t rv = 0;
  for (int i = 0; i < 1000; i++) RPCExec(h, "testLong", i, &y, &rv);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; i++)
    if (RPCExec(h, "testLong", i, &y, &rv) != 0 || y != i + 1) std::abort();
  double rate = n / seconds_since(t0);
  close_side(h);
  waitpid(pid, nullptr, 0);
  return rate;
}

// The same exchange with plain sockets: an 11-byte request packet, a 13-byte reply packet.
bool read_all(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

// Watches `fd` for up to 200 us as the BSD driver does for a reply, yielding between looks.
void watch(int fd) {
  const auto stop = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
  do {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) return;
    sched_yield();
  } while (std::chrono::steady_clock::now() < stop);
}

// `watching`: the client watches for each reply before it reads, as the BSD driver does, and
// the server for each request, as the drivers' serving sides do while requests follow their
// replies quickly (as they do here); otherwise both sleep in read.
double raw_round_trips(int n, bool watching) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
  listen(listener, 1);
  int one = 1;
  pid_t pid = fork();
  if (pid == 0) {
    int fd = accept(listener, nullptr, nullptr);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t request[11], reply[13] = {0, 0, 0, 9, 'D'};
    for (;;) {
      if (watching) watch(fd);
      if (!read_all(fd, request, 4) || !read_all(fd, request + 4, 7) || write(fd, reply, 13) != 13)
        break;
    }
    _exit(0);
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
  uint8_t request[11] = {0, 0, 0, 7, 'D'}, reply[13];
  auto exchange = [&] {
    if (write(fd, request, 11) != 11) std::abort();
    if (watching) watch(fd);
    if (!read_all(fd, reply, 4) || !read_all(fd, reply + 4, 9)) std::abort();
  };
  for (int i = 0; i < 1000; i++) exchange();
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; i++) exchange();
  double rate = n / seconds_since(t0);
  close(fd);
  close(listener);
  waitpid(pid, nullptr, 0);
  return rate;
}

// Text-like rows: repetitive enough to compress the way result sets do.
std::vector<uint8_t> row_data(size_t n) {
  std::vector<uint8_t> b(n);
  unsigned seed = 12345;
  for (size_t i = 0; i < n; i++) {
    seed = seed * 1103515245 + 12345;
    b[i] = i % 40 < 30 ? uint8_t("customer order line amount "[i % 27])
                       : uint8_t('0' + (seed >> 16) % 10);
  }
  return b;
}

double block_rate(int n, bool compression) {
  std::string port = free_port();
  pid_t pid = fork_server(port, compression);
  RpcHandle *h = open_side(1, port, compression);
  std::vector<uint8_t> data = row_data(30 * 1024);
  ParamRecord block{};
  block.length = int32_t(data.size());
  block.value = reinterpret_cast<intptr_t>(data.data());
  int16_t rv = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; i++)
    if (RPCExec(h, "sink", &block, &rv) != 0) std::abort();
  double mb = double(n) * double(data.size()) / (1024.0 * 1024.0);
  double rate = mb / seconds_since(t0);
  close_side(h);
  waitpid(pid, nullptr, 0);
  return rate;
}

}  // namespace

int main(int argc, char **argv) {
  int trips = argc > 1 ? std::atoi(argv[1]) : 20000;
  int blocks = argc > 2 ? std::atoi(argv[2]) : 3000;
  double rpc = rpc_round_trips(trips);
  double raw = raw_round_trips(trips, false);
  double raw_watching = raw_round_trips(trips, true);
  std::printf("small call (in i32, out i32, out i16): %.0f round trips/s\n", rpc);
  std::printf("raw TCP ping-pong (11 / 13 bytes):     %.0f round trips/s sleeping, %.0f watching\n",
              raw, raw_watching);
  std::printf("small call / raw watching:             %.0f%%\n", 100.0 * rpc / raw_watching);
  std::printf("30 KB blocks, compression on:          %.1f MB/s\n", block_rate(blocks, true));
  std::printf("30 KB blocks, compression off:         %.1f MB/s\n", block_rate(blocks, false));
  return 0;
}
