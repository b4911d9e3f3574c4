// rpc/ttyio.cpp — the "*TTY Driver": packets on a descriptor that is already open.
//
// The server hands it the accepted client socket (or standard input under inetd). The driver
// never closes that descriptor, which belongs to whoever opened it. A receive waits for data at
// most the idle limit (option slot 5), so a client that stays silent loses its conversation;
// within a packet every read and write is looped until the packet is whole, and the whole
// packet must arrive within the idle limit from its first byte on.
//
// A receive sleeps until the client's next packet arrives, so a session whose client has its
// reply spends no processor time until it asks again; only while the client calls in a tight
// loop (its last request came within 200 us of the reply; see zo_net::RequestWatch) does a
// receive first watch the socket for a few times the client's turn, since a request that finds
// the process asleep pays for waking it (on a virtual machine whose idle CPUs halt, often well
// over 100 us).
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net.h"
#include "tls.h"
#include "zo_bytes.h"
#include "zorpc_tls.h"

namespace {

struct TtyChannel {
  char error[NET_ERROR_TEXT_MAX + 1];  // room for a whole refusal text
  zo_net::PacketBatch batch;           // packets waiting to be written
  zo_net::RequestWatch watch;          // whether the next request is watched for
  int fd;
  bool socket;
  unsigned idle_limit;  // seconds, 0 = none
};

// Takes the idle limit only when the whole text is decimal digits and fits.
unsigned read_idle_limit(const char *text) {
  if (!text || !*text) return 0;
  for (const char *p = text; *p; p++)
    if (*p < '0' || *p > '9') return 0;
  errno = 0;
  unsigned long v = std::strtoul(text, nullptr, 10);
  if (errno == ERANGE || v > UINT_MAX) return 0;
  return unsigned(v);
}

// Waits for the first byte of a packet within the idle limit, in one sleep: a session whose
// client is quiet is not woken until the client speaks or the limit runs out. Returns true when
// data (or end of stream) is ready, false when the limit ran out or the wait failed.
bool wait_within_idle_limit(TtyChannel *ch) {
  if (ch->socket && zo_net::watch_for_request(ch->watch, ch->fd)) return true;
  if (ch->idle_limit == 0) return true;  // the reads block as long as it takes
  const int64_t deadline = zo_net::monotonic_ms() + int64_t(ch->idle_limit) * 1000;
  for (;;) {
    const int64_t left = deadline - zo_net::monotonic_ms();
    if (left <= 0) return false;
    const int ready = zo_net::wait_readable(ch->fd, left < INT_MAX ? int(left) : INT_MAX);
    if (ready != 0) return ready > 0;
  }
}

// How long one read inside a packet may wait for more bytes: the idle limit, when there is one.
int piece_wait_ms(const TtyChannel *ch) {
  if (ch->idle_limit == 0) return -1;
  return ch->idle_limit > unsigned(INT_MAX / 1000) ? INT_MAX : int(ch->idle_limit * 1000);
}

int tty_term() { return 0; }

int tty_conn(void **channel, int /*listen*/, ConnectOptions options, int fd) {
  auto *ch = new (std::nothrow) TtyChannel{};
  *channel = ch;
  if (!ch) return 1;
  ch->fd = fd;
  ch->socket = zo_net::is_socket(fd);
  if (ch->socket) {
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // not TCP (a UNIX socket): fine
  }
  ch->idle_limit = read_idle_limit(options[NET_OPT_IDLE_LIMIT]);
  return zo_tls::secure_new_connection(fd, nullptr, ch->error) ? 0 : 1;
}

// Explains a write that failed with `err` for a packet run of `total` bytes.
void send_failed_text(TtyChannel *ch, int err, size_t total) {
  zo_net::format_text(ch->error, "Failed to write data \nsend(len=%d)=%d- errno=%d(%s)\n",
                      int(total), -1, err, zo_net::system_text(err).text);
}

int tty_send(void *channel, const void *data, size_t length) {
  auto *ch = static_cast<TtyChannel *>(channel);
  ch->error[0] = '\0';
  const size_t total = ch->batch.fill + NET_HEADER_SIZE + length;
  size_t unsent = 0;
  switch (zo_net::batch_send(ch->batch, ch->fd, ch->socket, data, length, &unsent)) {
    case zo_net::BatchEnd::Sent: zo_net::note_reply(ch->watch); return 0;
    case zo_net::BatchEnd::Unsendable: zo_net::unsendable_text(ch->error, data, length); return 1;
    case zo_net::BatchEnd::Failed: break;
  }
  send_failed_text(ch, errno, total);
  return 1;
}

// Writes what was gathered; false (with the text) when that failed.
bool tty_flush(TtyChannel *ch) {
  const size_t total = ch->batch.fill;
  size_t unsent = 0;
  if (zo_net::batch_flush(ch->batch, ch->fd, ch->socket, &unsent) == 0) return true;
  send_failed_text(ch, errno, total);
  return false;
}

int tty_hold(void *channel, int on) {
  auto *ch = static_cast<TtyChannel *>(channel);
  ch->error[0] = '\0';
  ch->batch.held = on != 0;
  return on != 0 || tty_flush(ch) ? 0 : 1;
}

int tty_disc(void *channel) {
  auto *ch = static_cast<TtyChannel *>(channel);
  if (ch) {
    tty_flush(ch);
    NETTlsEnd(ch->fd);  // after the last reply
  }
  delete ch;
  return 0;
}

int tty_recv(void *channel, void *buffer, size_t capacity, size_t *length) {
  auto *ch = static_cast<TtyChannel *>(channel);
  ch->error[0] = '\0';
  *length = 0;
  // A reply still gathered would never be answered.
  if (!tty_flush(ch)) return 1;
  if (!wait_within_idle_limit(ch)) return 1;  // idle limit: the text stays empty
  // The idle limit also bounds the packet itself, from its first byte to its last, so a
  // client that trickles a byte now and then cannot hold the child past it.
  const int64_t deadline =
      ch->idle_limit ? zo_net::monotonic_ms() + int64_t(ch->idle_limit) * 1000 : -1;

  uint8_t header[NET_HEADER_SIZE];
  size_t got = 0;
  zo_net::ReadEnd end =
      zo_net::read_exact(ch->fd, ch->socket, header, piece_wait_ms(ch), &got, deadline);
  if (end != zo_net::ReadEnd::Done) {
    zo_net::format_text(ch->error, "Failed to read data \n recv(..,4,...)=%d - short read",
                        end == zo_net::ReadEnd::Error ? -1 : int(got));
    return 1;
  }
  if (ch->socket) zo_net::note_request(ch->watch);
  uint32_t announced = zo::get_be32(std::span<const uint8_t, 4>(header));
  if (announced == NET_ERROR_TEXT_MARKER) {
    *length = zo_net::read_error_text(ch->fd, ch->socket, ch->error);
    return 1;
  }
  if (announced > capacity) {
    zo_net::too_big_text(ch->error, ch->fd, ch->socket, header, announced, capacity);
    return 1;
  }
  if (announced > 0) {
    auto *bytes = static_cast<uint8_t *>(buffer);
    if (zo_net::read_exact(ch->fd, ch->socket, std::span<uint8_t>(bytes, announced),
                           piece_wait_ms(ch), &got, deadline) != zo_net::ReadEnd::Done)
      return 1;  // end of stream or a read error inside the packet: the text stays empty
  }
  *length = announced;
  return 0;
}

int tty_error(void *channel, const char **text) {
  *text = channel ? static_cast<TtyChannel *>(channel)->error : "no message";
  return 0;
}

}  // namespace

int TTYinit(DriverEntry *row) {
  row->description = "SYSV TTY interface";
  row->term = tty_term;
  row->conn = tty_conn;
  row->disc = tty_disc;
  row->send = tty_send;
  row->recv = tty_recv;
  row->error = tty_error;
  row->hold = tty_hold;
  return 0;
}
