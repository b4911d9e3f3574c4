// bench/netpingpong_bench.cpp — round trips per second of small packets over loopback TCP.
//
// The floor an RPC call rate is measured against: a request of the size of a small call and a
// reply of the size of its answer, each one length-prefixed packet, bounced between this process
// and a forked echo peer. Two lines are printed: plain sockets (one send, one read loop per
// packet) and the same exchange through the network layer (BSD driver connecting out, TTY
// driver on the peer's accepted socket), so the layer's own cost shows as the difference.
//
// Usage: netpingpong_bench [round trips] [request bytes] [reply bytes]
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "zorpc_net.h"

namespace {

bool write_all(int fd, const uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool read_all(int fd, uint8_t *p, size_t n) {
  while (n > 0) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// One packet: big-endian length, then payload.
bool send_packet(int fd, std::vector<uint8_t> &staging, size_t n) {
  staging[0] = uint8_t(n >> 24);
  staging[1] = uint8_t(n >> 16);
  staging[2] = uint8_t(n >> 8);
  staging[3] = uint8_t(n);
  return write_all(fd, staging.data(), 4 + n);
}

bool recv_packet(int fd, std::vector<uint8_t> &buf) {
  uint8_t h[4];
  if (!read_all(fd, h, 4)) return false;
  size_t n = size_t(h[0]) << 24 | size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3];
  if (n > buf.size()) return false;
  return read_all(fd, buf.data(), n);
}

int listener(uint16_t *port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) return -1;
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// The peer: answers every request packet with a reply packet until the stream ends.
[[noreturn]] void echo_plain(int lfd, size_t reply) {
  int fd = accept(lfd, nullptr, nullptr);
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::vector<uint8_t> in(8192), out(4 + reply, 0x5a);
  while (recv_packet(fd, in) && send_packet(fd, out, reply)) {}
  _exit(0);
}

[[noreturn]] void echo_net(int lfd, size_t reply) {
  int fd = accept(lfd, nullptr, nullptr);
  NETLoad();
  NetInstance *inst = nullptr;
  NetConnection *conn = nullptr;
  if (NETInitialise(0, &inst) != 0 || NETConnect(inst, 1, nullptr, fd, &conn) != 0) _exit(1);
  std::vector<uint8_t> in(8192), out(reply, 0x5a);
  size_t len = 0;
  while (NETReceive(conn, in.data(), in.size(), &len) == 0 &&
         NETSend(conn, out.data(), out.size()) == 0) {}
  _exit(0);
}

double rate(long trips, std::chrono::steady_clock::duration took) {
  return double(trips) / std::chrono::duration<double>(took).count();
}

bool run_plain(long trips, size_t request, size_t reply, double *per_second) {
  uint16_t port = 0;
  int lfd = listener(&port);
  if (lfd < 0) return false;
  pid_t pid = fork();
  if (pid == 0) echo_plain(lfd, reply);
  close(lfd);
  int fd = connect_to(port);
  if (fd < 0) return false;
  std::vector<uint8_t> out(4 + request, 0xa5), in(8192);
  auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (long i = 0; i < trips && ok; i++) ok = send_packet(fd, out, request) && recv_packet(fd, in);
  auto took = std::chrono::steady_clock::now() - start;
  close(fd);
  waitpid(pid, nullptr, 0);
  *per_second = rate(trips, took);
  return ok;
}

bool run_net(long trips, size_t request, size_t reply, double *per_second) {
  uint16_t port = 0;
  int lfd = listener(&port);
  if (lfd < 0) return false;
  pid_t pid = fork();
  if (pid == 0) echo_net(lfd, reply);
  close(lfd);
  NETLoad();
  std::string port_text = std::to_string(port);
  const char *opts[NET_OPTION_COUNT] = {};
  opts[NET_OPT_HOST] = "127.0.0.1";
  opts[NET_OPT_PORT] = port_text.c_str();
  NetInstance *inst = nullptr;
  NetConnection *conn = nullptr;
  if (NETInitialise(1, &inst) != 0 || NETConnect(inst, 0, opts, -1, &conn) != 0) return false;
  std::vector<uint8_t> out(request, 0xa5), in(8192);
  size_t len = 0;
  auto start = std::chrono::steady_clock::now();
  bool ok = true;
  for (long i = 0; i < trips && ok; i++)
    ok = NETSend(conn, out.data(), out.size()) == 0 &&
         NETReceive(conn, in.data(), in.size(), &len) == 0;
  auto took = std::chrono::steady_clock::now() - start;
  NETDisconnect(conn);
  NETTerminate(inst);
  waitpid(pid, nullptr, 0);
  *per_second = rate(trips, took);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  long trips = argc > 1 ? std::atol(argv[1]) : 50000;
  // A small call: "D", a 16-bit ordinal and a few in-values; its reply: out-values and the
  // 16-bit return value.
  size_t request = argc > 2 ? size_t(std::atol(argv[2])) : 32;
  size_t reply = argc > 3 ? size_t(std::atol(argv[3])) : 16;
  if (trips <= 0 || request > 5120 || reply > 5120) {
    std::fprintf(stderr, "usage: %s [round trips] [request bytes <= 5120] [reply bytes <= 5120]\n",
                 argv[0]);
    return 2;
  }
  double plain = 0, net = 0;
  if (!run_plain(trips, request, reply, &plain) || !run_net(trips, request, reply, &net)) {
    std::fprintf(stderr, "ping-pong failed\n");
    return 1;
  }
  std::printf(
      "plain sockets : %10.0f round trips/s (%ld trips, %zu-byte request, %zu-byte reply)\n", plain,
      trips, request, reply);
  std::printf("network layer : %10.0f round trips/s\n", net);
  return 0;
}
