// rpc/bsdio.cpp — the "*BSD Driver": packets on a TCP socket of its own.
//
// On the exporting side it binds, listens and accepts exactly one connection; on the importing
// side it connects out to a host and port, trying again after a refusal with growing pauses.
// The connect phase is bounded by polling against a deadline, so no signal handler is ever
// installed; it lasts until the peer's first packet is in, which gets the phase's limit again
// (60 seconds when none was given). The socket options of the connect-options vector (buffer sizes, time-outs) are
// applied to every socket the driver talks on.
//
// The receive low-water mark (slot 6, RECEIVE_LOWWATERMARK) is read but never set on the socket:
// on Linux a reader is not woken until that many bytes are queued, so a mark of 8192 would stall
// every packet shorter than that — which is nearly every RPC call. Each read instead asks for the
// whole part it needs (MSG_WAITALL), which gives the same single wake-up per packet.
//
// On the connecting side, a receive of the reply to what was just sent first watches the socket
// for a moment before it sleeps in recv: a peer on the same machine answers within tens of
// microseconds, and a reply that finds the caller asleep pays
// for waking it (on a virtual machine whose idle CPUs halt, often over 100 us a packet). The
// watch adapts: once two replies in a row took longer than the watch, the next receives go
// straight to sleep and only every kWatchRetry-th watches again, so a peer across a network
// costs next to no processor time.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "net.h"
#include "tls.h"
#include "zo_bytes.h"
#include "zorpc_tls.h"

namespace {

struct BsdChannel {
  int fd;      // -1 when none
  int rcvbuf;  // wanted receive buffer size
  int sndbuf;  // wanted send buffer size
  char error[NET_MESSAGE_SIZE];
  bool listening;                      // the listen flag given to connect
  bool connected_out;                  // an outgoing connect succeeded
  zo_net::PacketBatch batch;           // packets waiting to be written
  bool sent_since_receive;             // a packet went out since the last receive: a reply is due
  zo_net::RequestWatch request_watch;  // listening side: whether the next request is watched for
  unsigned unwatched;                  // receives left before the next watch after slow replies
  unsigned slow_replies;               // watches in a row that ran out
  int64_t first_packet_by;  // connecting out: when the peer's first packet must be in (-1 none)
};

// How long a connecting side waits for the peer's first packet when no connect-phase limit was
// given: a server that accepted and says nothing must not hold its client for ever.
constexpr int kFirstPacketDefaultS = 60;

// How long a receive watches for the reply before it sleeps, and how many receives skip the
// watch once kSlowBeforeRetry watches in a row ran out.
constexpr int64_t kWatchUs = 200;
constexpr unsigned kWatchRetry = 32;
constexpr unsigned kSlowBeforeRetry = 2;

// Watches for the reply to what was just sent, when recent replies came quickly. The further
// packets of a reply, or of blocks streamed without a request, are never watched for: they
// arrive while the caller works, or the caller sleeps until they do.
void watch_for_packet(BsdChannel *ch) {
  if (!ch->sent_since_receive) return;
  ch->sent_since_receive = false;
  // A listening side serves: it watches for the next request only while they come quickly.
  if (ch->listening) {
    zo_net::watch_for_request(ch->request_watch, ch->fd);
    return;
  }
  if (ch->unwatched > 0) {
    ch->unwatched--;
    return;
  }
  if (zo_net::readable_soon(ch->fd, kWatchUs)) {
    ch->slow_replies = 0;
    return;
  }
  // One late reply is a hiccup of the machine; two in a row mean a distant or busy peer.
  if (++ch->slow_replies >= kSlowBeforeRetry) ch->unwatched = kWatchRetry;
}

// The option values this driver reads, with their defaults applied.
struct BsdOptions {
  const char *host;
  const char *port;
  int rcvbuf;
  int sndbuf;
  int attempts;
  int connect_limit;  // seconds, 0 = none
  int rcvtimeo;       // seconds, 0 = none
  int sndtimeo;
};

// The atoi rule: leading digits (with a sign), anything else gives 0.
int slot_int(const char *text, int fallback) { return text ? std::atoi(text) : fallback; }
int slot_nonneg(const char *text, int fallback) {
  int v = slot_int(text, fallback);
  return v < 0 ? fallback : v;
}

BsdOptions read_options(ConnectOptions o) {
  BsdOptions b{};
  b.host = o[NET_OPT_HOST];
  b.port = o[NET_OPT_PORT];
  b.rcvbuf = slot_nonneg(o[NET_OPT_RCVBUF], RECEIVE_BUFFER_SIZE);
  b.sndbuf = slot_nonneg(o[NET_OPT_SNDBUF], SEND_BUFFER_SIZE);
  b.attempts = slot_nonneg(o[NET_OPT_ATTEMPTS], 5);
  b.connect_limit = slot_nonneg(o[NET_OPT_CONNECT_LIMIT], 0);
  b.rcvtimeo = slot_nonneg(o[NET_OPT_RCVTIMEO], RECEIVE_TIMEOUT);  // -1 and below: none
  b.sndtimeo = slot_nonneg(o[NET_OPT_SNDTIMEO], SEND_TIMEOUT);
  return b;
}

const char *errtext(int err, zo_net::ErrText &buf) {
  buf = zo_net::system_text(err);
  return buf.text;
}

void close_fd(BsdChannel *ch) {
  NETTlsEnd(ch->fd);
  if (ch->fd >= 0) ::close(ch->fd);
  ch->fd = -1;
}

// One buffer of set_sndrcv_buf_sizes: only ever raised, and a size that reads back different
// is recorded but no failure.
struct BufferKind {
  int option;
  const char *obtain, *increase, *check, *reported;
};
constexpr BufferKind kSendBuffer{
    SO_SNDBUF, "Failed to obtain socket send buffer size\n- %s\n",
    "Failed to increase send socket buffer size to %d\n- %s\n",
    "Failed to check socket send buffer size\n- %s\n",
    "Reported socket send buffer size (%d) is not what was set (%d)\n"};
constexpr BufferKind kReceiveBuffer{
    SO_RCVBUF, "Failed to obtain socket receive buffer size\n- %s\n",
    "Failed to increase receive socket buffer size to %d\n- %s\n",
    "Failed to check socket receive buffer size\n- %s\n",
    "Reported socket receive buffer size (%d) is not what was set (%d)\n"};

bool raise_buffer(BsdChannel *ch, int fd, const BufferKind &kind, int wanted) {
  zo_net::ErrText e;
  int current = 0;
  socklen_t len = sizeof current;
  if (getsockopt(fd, SOL_SOCKET, kind.option, &current, &len) != 0) {
    zo_net::format_text(ch->error, kind.obtain, errtext(errno, e));
    return false;
  }
  if (wanted <= 0 || wanted <= current) return true;
  if (setsockopt(fd, SOL_SOCKET, kind.option, &wanted, sizeof wanted) != 0) {
    zo_net::format_text(ch->error, kind.increase, wanted, errtext(errno, e));
    return false;
  }
  int now = 0;
  len = sizeof now;
  if (getsockopt(fd, SOL_SOCKET, kind.option, &now, &len) != 0) {
    zo_net::format_text(ch->error, kind.check, errtext(errno, e));
    return false;
  }
  if (now != wanted) zo_net::format_text(ch->error, kind.reported, now, wanted);
  return true;
}

void set_timeo(int fd, int option, int seconds) {
  if (seconds <= 0) return;
  timeval tv{};
  socklen_t len = sizeof tv;
  if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0) return;
  tv.tv_sec = seconds;
  tv.tv_usec = 0;
  setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// The options every socket of the channel carries. False (with the text) when one that
// matters could not be set.
bool apply_socket_options(BsdChannel *ch, int fd, const BsdOptions &opt) {
  zo_net::ErrText e;
  int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    zo_net::format_text(ch->error, "Failed to set TCP_NODELAY\n- %s\n", errtext(errno, e));
    return false;
  }
  if (!raise_buffer(ch, fd, kSendBuffer, ch->sndbuf) ||
      !raise_buffer(ch, fd, kReceiveBuffer, ch->rcvbuf))
    return false;
  set_timeo(fd, SO_RCVTIMEO, opt.rcvtimeo);
  set_timeo(fd, SO_SNDTIMEO, opt.sndtimeo);
  return true;
}

bool create_and_setup_socket(BsdChannel *ch, const BsdOptions &opt) {
  zo_net::ErrText e;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    zo_net::format_text(ch->error,
                        "Failed to create socket \nsocket(AF_INET, SOCKSTREAM,..)=%d\n- %s\n,\n",
                        fd, errtext(errno, e));
    return false;
  }
  ch->fd = fd;
  ch->rcvbuf = opt.rcvbuf;
  ch->sndbuf = opt.sndbuf;
  if (!apply_socket_options(ch, fd, opt)) {
    close_fd(ch);
    return false;
  }
  return true;
}

// A port slot must hold a TCP port number.
bool read_port(BsdChannel *ch, const char *text, uint16_t *port) {
  if (!text) {
    zo_net::copy_text(ch->error, "Missing Port\n");
    return false;
  }
  int v = std::atoi(text);
  if (v <= 0 || v > 65535) {
    zo_net::format_text(ch->error, "Invalid Port %.64s\n", text);
    return false;
  }
  *port = uint16_t(v);
  return true;
}

int listen_for_one(BsdChannel *ch, uint16_t port, const BsdOptions &opt) {
  zo_net::ErrText e;
  int on = 1;
  setsockopt(ch->fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // a restart need not wait
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(ch->fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    zo_net::format_text(ch->error, "Failed to bind socket \nbind()\n- %s\n", errtext(errno, e));
    close_fd(ch);
    return 1;
  }
  if (::listen(ch->fd, 5) != 0) {
    zo_net::format_text(ch->error, "Failed to listen on port \nlisten()\n- %s\n",
                        errtext(errno, e));
    close_fd(ch);
    return 1;
  }
  int conn = -1;
  do {
    conn = ::accept(ch->fd, nullptr, nullptr);
  } while (conn < 0 && errno == EINTR && !zo_net::stop_after_interrupt());
  if (conn < 0) {
    zo_net::format_text(ch->error, "Failed to accept connection \naccept()\n- %s\n",
                        errtext(errno, e));
    close_fd(ch);
    return 1;
  }
  // One connection only: later clients are refused rather than left waiting in the backlog.
  close_fd(ch);
  ch->fd = conn;
  if (!apply_socket_options(ch, conn, opt)) {
    close_fd(ch);
    return 1;
  }
  return 0;
}

bool is_ipaddress(const char *host) {
  bool dot = false;
  for (const char *p = host; *p; p++) {
    if (*p == '.') dot = true;
    else if (*p < '0' || *p > '9') return false;
  }
  return dot;
}

bool resolve_host(BsdChannel *ch, const char *host, in_addr *out) {
  zo_net::ErrText e;
  if (!host) {
    zo_net::copy_text(ch->error, "Missing Host\n");
    return false;
  }
  if (is_ipaddress(host) && inet_aton(host, out) != 0) return true;
  errno = 0;
  hostent *he = gethostbyname(host);
  int herr = h_errno;
  int err = errno;
  bool ok =
      he && he->h_addrtype == AF_INET && he->h_length == int(sizeof(in_addr)) && he->h_addr_list[0];
  if (ok) std::memcpy(out, he->h_addr_list[0], sizeof(in_addr));
  endhostent();
  if (!ok)
    zo_net::format_text(ch->error, "Failed to get hostname %s \ngethostbyname(), h_error=%d\n- %s",
                        host, herr, errtext(err, e));
  return ok;
}

// Milliseconds left until `deadline` (-1 = none), never below 0.
int ms_left(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - zo_net::monotonic_ms();
  return left < 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : int(left);
}

// A pause that ends early only at the deadline. False when the deadline cut it short.
bool pause_ms(int ms, int64_t deadline) {
  int64_t end = zo_net::monotonic_ms() + ms;
  for (;;) {
    int64_t now = zo_net::monotonic_ms();
    if (deadline >= 0 && now >= deadline) return false;
    if (now >= end) return true;
    int64_t stop = deadline >= 0 && deadline < end ? deadline : end;
    poll(nullptr, 0, int(stop - now));
  }
}

// One connect attempt, bounded by the deadline. Returns 0, or the error (ETIMEDOUT when the
// deadline passed; that case sets *timed_out).
int connect_once(int fd, const sockaddr_in &addr, int64_t deadline, bool *timed_out) {
  *timed_out = false;
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  int err = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
    err = errno;
    if (err == EINPROGRESS || err == EINTR) {
      for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int rc = poll(&p, 1, ms_left(deadline));
        if (rc < 0 && errno == EINTR) continue;
        if (rc == 0) {
          *timed_out = true;
          err = ETIMEDOUT;
        } else if (rc < 0) {
          err = errno;
        } else {
          socklen_t len = sizeof err;
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        }
        break;
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  return err;
}

int connect_out(BsdChannel *ch, uint16_t port, const BsdOptions &opt) {
  zo_net::ErrText e;
  int64_t deadline =
      opt.connect_limit > 0 ? zo_net::monotonic_ms() + int64_t(opt.connect_limit) * 1000 : -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (!resolve_host(ch, opt.host, &addr.sin_addr)) {
    close_fd(ch);
    return 1;
  }
  long attempts = 0;
  for (;;) {
    bool timed_out = false;
    int err = connect_once(ch->fd, addr, deadline, &timed_out);
    if (err == 0) {
      ch->connected_out = true;
      // The connect phase ends with the peer's first packet, which gets the phase's limit anew
      // (a receive time-out, when one is set, bounds it already).
      const int first_packet_s = opt.connect_limit > 0 ? opt.connect_limit : kFirstPacketDefaultS;
      if (opt.rcvtimeo <= 0)
        ch->first_packet_by = zo_net::monotonic_ms() + int64_t(first_packet_s) * 1000;
      return 0;
    }
    if (timed_out) {
      zo_net::copy_text(ch->error, "Connection attempt timed out\n");
      break;
    }
    if (err != ECONNREFUSED) {
      zo_net::format_text(ch->error, "Failed to connect, connect()=%d %s\n", -1, errtext(err, e));
      break;
    }
    attempts++;
    if (!pause_ms(int(attempts * 100), deadline)) {
      zo_net::copy_text(ch->error, "Connection attempt timed out\n");
      break;
    }
    if (attempts >= opt.attempts) {
      zo_net::format_text(ch->error, "Connection refused, connect(), after %ld attempts\n",
                          attempts);
      break;
    }
    close_fd(ch);
    if (!create_and_setup_socket(ch, opt)) return 1;
  }
  close_fd(ch);
  return 1;
}

int bsd_term() { return 0; }

int bsd_conn(void **channel, int listen, ConnectOptions options, int /*fd*/) {
  auto *ch = new (std::nothrow) BsdChannel{};
  *channel = ch;
  if (!ch) return 1;
  ch->fd = -1;
  ch->first_packet_by = -1;
  ch->listening = listen == 1;
  BsdOptions opt = read_options(options);
  if (!create_and_setup_socket(ch, opt)) return 1;
  uint16_t port = 0;
  if (!read_port(ch, opt.port, &port)) {
    close_fd(ch);
    return 1;
  }
  if ((ch->listening ? listen_for_one(ch, port, opt) : connect_out(ch, port, opt)) != 0) return 1;
  if (zo_tls::secure_new_connection(ch->fd, opt.host, ch->error)) return 0;
  close_fd(ch);
  return 1;
}

// Explains a write that failed with `err`, `unsent` bytes short.
void send_failed_text(BsdChannel *ch, int err, size_t unsent) {
  zo_net::ErrText e;
  if (err == EPIPE) zo_net::copy_text(ch->error, "Connection closed by peer");
  else
    zo_net::format_text(ch->error, "Failed to send data \nsend(len=%u)\n- %s\n", unsigned(unsent),
                        errtext(err, e));
}

int bsd_send(void *channel, const void *data, size_t length) {
  auto *ch = static_cast<BsdChannel *>(channel);
  ch->error[0] = '\0';
  size_t unsent = 0;
  switch (zo_net::batch_send(ch->batch, ch->fd, true, data, length, &unsent)) {
    case zo_net::BatchEnd::Sent:
      ch->sent_since_receive = true;
      zo_net::note_reply(ch->request_watch);
      return 0;
    case zo_net::BatchEnd::Unsendable: zo_net::unsendable_text(ch->error, data, length); return 1;
    case zo_net::BatchEnd::Failed: break;
  }
  send_failed_text(ch, errno, unsent);
  return 1;
}

// Writes what was gathered; false (with the text) when that failed.
bool bsd_flush(BsdChannel *ch) {
  size_t unsent = 0;
  if (zo_net::batch_flush(ch->batch, ch->fd, true, &unsent) == 0) return true;
  send_failed_text(ch, errno, unsent);
  return false;
}

int bsd_hold(void *channel, int on) {
  auto *ch = static_cast<BsdChannel *>(channel);
  ch->error[0] = '\0';
  ch->batch.held = on != 0;
  return on != 0 || bsd_flush(ch) ? 0 : 1;
}

// After our own shutdown, how long the peer has to finish and close before we close anyway.
constexpr int kDrainLimitMs = 5000;

int bsd_disc(void *channel) {
  auto *ch = static_cast<BsdChannel *>(channel);
  if (!ch) return 0;
  if (ch->fd >= 0) bsd_flush(ch);
  NETTlsEnd(ch->fd);  // after the last reply, before the socket's own end
  if (ch->connected_out && ch->fd >= 0) {
    ::shutdown(ch->fd, SHUT_WR);
    int64_t deadline = zo_net::monotonic_ms() + kDrainLimitMs;
    uint8_t chunk[1024];
    while (zo_net::wait_readable(ch->fd, ms_left(deadline)) > 0) {
      ssize_t n = ::recv(ch->fd, chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
  }
  close_fd(ch);
  delete ch;
  return 0;
}

int bsd_recv(void *channel, void *buffer, size_t capacity, size_t *length) {
  auto *ch = static_cast<BsdChannel *>(channel);
  zo_net::ErrText e;
  ch->error[0] = '\0';
  *length = 0;
  uint8_t header[NET_HEADER_SIZE];
  size_t got = 0;
  errno = 0;
  // A request still gathered would leave its reply unanswered.
  if (ch->fd >= 0 && !bsd_flush(ch)) return 1;
  if (ch->fd >= 0) watch_for_packet(ch);
  // Only the first packet is bounded; later ones wait as long as the call they answer runs.
  const int64_t by = ch->first_packet_by;
  ch->first_packet_by = -1;
  zo_net::ReadEnd end = ch->fd < 0 ? (errno = EBADF, zo_net::ReadEnd::Error)
                                   : zo_net::read_exact(ch->fd, true, header, -1, &got, by);
  if (end == zo_net::ReadEnd::Timeout) errno = ETIMEDOUT;
  if (end != zo_net::ReadEnd::Done) {
    int err = end == zo_net::ReadEnd::Eof ? 0 : errno;
    if (end == zo_net::ReadEnd::Eof && got == 0 && !ch->listening)
      zo_net::copy_text(ch->error, "Connection closed by peer");
    else
      zo_net::format_text(ch->error, "Failed to receive packet header, recv()=%d - %s (errno=%d)",
                          -1, errtext(err, e), err);
    return 1;
  }
  if (ch->listening) zo_net::note_request(ch->request_watch);
  uint32_t announced = zo::get_be32(std::span<const uint8_t, 4>(header));
  if (announced == NET_ERROR_TEXT_MARKER) {
    *length =
        zo_net::read_error_text(ch->fd, true, std::span<char>(ch->error, NET_ERROR_TEXT_MAX + 1));
    ::shutdown(ch->fd, SHUT_WR);
    close_fd(ch);
    return 1;
  }
  if (announced > capacity) {
    zo_net::too_big_text(ch->error, ch->fd, true, header, announced, capacity);
    return 1;
  }
  if (announced > 0) {
    end = zo_net::read_exact(
        ch->fd, true, std::span<uint8_t>(static_cast<uint8_t *>(buffer), announced), -1, &got, by);
    if (end == zo_net::ReadEnd::Timeout) errno = ETIMEDOUT;
    if (end != zo_net::ReadEnd::Done) {
      const char *why =
          end == zo_net::ReadEnd::Eof ? "Connection closed by peer" : errtext(errno, e);
      zo_net::format_text(ch->error, "Failed to receive data \nrecv(len=%u)\n- %s\n",
                          unsigned(announced), why);
      return 1;
    }
  }
  *length = announced;
  return 0;
}

int bsd_error(void *channel, const char **text) {
  *text = channel ? static_cast<BsdChannel *>(channel)->error : "no message";
  return 0;
}

}  // namespace

int BSDinit(DriverEntry *row) {
  row->description = "BSD Sockets Interface";
  row->term = bsd_term;
  row->conn = bsd_conn;
  row->disc = bsd_disc;
  row->send = bsd_send;
  row->recv = bsd_recv;
  row->error = bsd_error;
  row->hold = bsd_hold;
  return 0;
}
