// rpc/net.cpp — the network layer: the driver table, instances and connections, and the
// packet helpers both drivers share.
//
// Every NET operation clears the message it may write, forwards to the driver in the row the
// instance was bound to, and leaves the explanation of a failure where NETError finds it. The
// helpers below are the one place where bytes meet a descriptor, so that whole packets, EINTR
// and a vanished peer are handled the same way by both drivers.
#include "net.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tls.h"
#include "zo_bytes.h"

int RECEIVE_LOWWATERMARK = 8192;
int RECEIVE_BUFFER_SIZE = 16384;
int SEND_BUFFER_SIZE = 16384;
int RECEIVE_TIMEOUT = 0;
int SEND_TIMEOUT = 0;

// Only the name and the init function are filled in here. NETLoad hands each row to its own init,
// which has to supply the remaining entries before the row is copied; NETHold accepts a row whose
// hold entry stays null.
DriverEntry drvs[2] = {
    {"*TTY Driver", TTYinit, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
    {"*BSD Driver", BSDinit, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
     nullptr},
};
// Heap copy holding just the rows whose init succeeded. Transport numbers index this array, not
// drvs, and every open connection keeps a pointer into it, so it must outlive the connections.
DriverEntry *available_drvs = nullptr;
int available_drv_count = 0;

namespace zo_net {

// Cuts the text to fit and always terminates it: "abcdef" into four bytes gives "abc". The empty
// check comes first because size() - 1 would wrap around on an empty span.
void copy_text(std::span<char> dst, std::string_view text) {
  if (dst.empty()) return;
  size_t n = text.size() < dst.size() - 1 ? text.size() : dst.size() - 1;
  if (n) std::memcpy(dst.data(), text.data(), n);
  dst[n] = '\0';
}

void format_text(std::span<char> dst, const char *fmt, ...) {
  if (dst.empty()) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(dst.data(), dst.size(), fmt, ap);
  va_end(ap);
}

namespace {
// strerror_r comes in two shapes; both end up as a text in the caller's buffer.
[[maybe_unused]] const char *pick_text(int rc, const char *buf) {
  return rc == 0 ? buf : "Unknown error";
}
// Overload resolution on the return type of strerror_r picks the shape: int is the POSIX form,
// char * the GNU form, which may return a text of its own and leave the buffer untouched.
[[maybe_unused]] const char *pick_text(const char *text, const char *) { return text; }
}  // namespace

// The TLS layer is asked first, and the system's wording is used only when it has no text for this
// code. The result is returned by value, so no static buffer is shared between callers.
ErrText system_text(int err) {
  ErrText out{};
  if (const char *tls = zo_tls::failure_text(err)) {
    copy_text(out.text, tls);
    return out;
  }
  char buf[sizeof out.text] = {};
  const char *text = pick_text(strerror_r(err, buf, sizeof buf), buf);
  copy_text(out.text, text ? text : "");
  return out;
}

// Based on the monotonic clock, so setting the wall clock neither shortens nor stretches a wait.
// Deadlines passed to read_exact must be on this scale.
int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {
int (*volatile interrupt_check)(void) = nullptr;
}  // namespace

void set_interrupt_check(int (*check)(void)) { interrupt_check = check; }

bool stop_after_interrupt() {
  // The pointer is read once into a local, so the null test and the call see the same value even
  // if the check is replaced in between. With no check installed, interrupted calls are simply
  // retried.
  int (*check)(void) = interrupt_check;
  return check != nullptr && check() != 0;
}

bool is_socket(int fd) {
  int type = 0;
  socklen_t len = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

namespace {

// Holds SIGPIPE back while writing to a descriptor that is not a socket, and swallows the one
// that a broken pipe raised, unless one was already pending before.
struct SigpipeGuard {
  sigset_t old{};
  bool was_pending = false;
  SigpipeGuard() {
    sigset_t pending, block;
    sigemptyset(&pending);
    sigpending(&pending);
    // Remembered before any write, because a SIGPIPE that was already pending belongs to someone
    // else and must still be delivered after the guard is gone.
    was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &old);
  }
  ~SigpipeGuard() {
    if (!was_pending) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, SIGPIPE);
      timespec zero{0, 0};
      // sigtimedwait sets errno when nothing is pending, which would hide the EPIPE that the
      // caller of write is about to look at.
      int saved = errno;
      while (sigtimedwait(&only, nullptr, &zero) == SIGPIPE) {}
      errno = saved;
    }
    // The old mask comes back only after the signal has been drained; unblocking first would
    // deliver it.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
};

bool nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && (flags & O_NONBLOCK) != 0;
}

// A secured socket has to go through the TLS layer, as raw bytes would break its stream. A plain
// socket suppresses SIGPIPE per call with MSG_NOSIGNAL; write has no such flag, hence the guard.
ssize_t write_some(int fd, bool socket, const uint8_t *p, size_t n) {
  if (socket && zo_tls::secured(fd)) return zo_tls::write_some(fd, p, n);
  if (socket) return ::send(fd, p, n, MSG_NOSIGNAL);
  SigpipeGuard guard;
  return ::write(fd, p, n);
}

// `whole` asks a socket to return only once all n bytes are there (or the stream ends), so a
// packet costs one wake-up however it was segmented.
ssize_t read_some(int fd, bool socket, uint8_t *p, size_t n, bool whole) {
  // `whole` has no effect on a secured socket or a non-socket, so callers must still loop over
  // short reads.
  if (socket && zo_tls::secured(fd)) return zo_tls::read_some(fd, p, n);
  return socket ? ::recv(fd, p, n, whole ? MSG_WAITALL : 0) : ::read(fd, p, n);
}

// Waits until `fd` is readable (or writable), at most `wait_ms` (-1 = no bound).
// Returns >0 ready, 0 timed out, -1 failed.
int wait_for(int fd, short events, int wait_ms) {
  // Bytes the TLS layer has already taken off the socket are invisible to poll, so without this
  // test a wait could time out with data at hand.
  if (events == POLLIN && zo_tls::pending(fd)) return 1;
  // Fixed once, so that a signal does not restart the full wait: a 500 ms wait interrupted after
  // 200 ms polls again for 300.
  int64_t deadline = wait_ms < 0 ? -1 : monotonic_ms() + wait_ms;
  for (;;) {
    int left = -1;
    if (deadline >= 0) {
      int64_t d = deadline - monotonic_ms();
      left = d < 0 ? 0 : int(d);
    }
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, left);
    // A hangup or socket error also counts as ready; the read or write that follows is what
    // reports it.
    if (rc >= 0) return rc;
    if (errno != EINTR || stop_after_interrupt()) return -1;
  }
}

}  // namespace

int wait_readable(int fd, int wait_ms) { return wait_for(fd, POLLIN, wait_ms); }

// Spins with zero-timeout polls instead of sleeping, yielding the processor between rounds. The
// loop tests the clock last, so even a watch of zero microseconds polls once.
bool readable_soon(int fd, int64_t watch_us) {
  const auto stop = std::chrono::steady_clock::now() + std::chrono::microseconds(watch_us);
  if (zo_tls::pending(fd)) return true;
  do {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, 0);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    sched_yield();
  } while (std::chrono::steady_clock::now() < stop);
  return false;
}

namespace {
int64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}
}  // namespace

void note_reply(RequestWatch &watch) { watch.replied_us = monotonic_us(); }

// Until a turn has been measured the longest watch applies. Afterwards it is three times the turn
// plus 20, held within the two limits: a turn of 10 asks for 50 microseconds before clamping.
int64_t request_watch_us(const RequestWatch &watch) {
  if (watch.turn_us <= 0) return kRequestWatchUs;
  return std::clamp<int64_t>(3 * watch.turn_us + 20, kRequestWatchMinUs, kRequestWatchUs);
}

bool watch_for_request(RequestWatch &watch, int fd) {
  // After a fruitless watch the next kRequestWatchRetry calls return at once without spinning, and
  // the one after them tries again. While the watch is on, the counter is not advanced.
  if (!watch.on && ++watch.unwatched <= kRequestWatchRetry) return false;
  watch.unwatched = 0;
  if (readable_soon(fd, request_watch_us(watch))) {
    watch.on = true;
    return true;
  }
  watch.on = false;
  return false;
}

// Measures the time from the last note_reply to now, so it is meaningful only when called as the
// next request arrives. Without an earlier reply there is nothing to measure.
void note_request(RequestWatch &watch) {
  if (watch.replied_us <= 0) return;
  const int64_t turn = monotonic_us() - watch.replied_us;
  // A turn this long could not have been caught by watching, so it neither switches the watch on
  // nor distorts the estimate.
  if (turn >= kRequestWatchUs) return;
  watch.on = true;
  // A longer turn is adopted at once, a shorter one only gradually: from 80, a turn of 10 gives
  // max(10, 80 - 10) = 70. One quick request therefore does not cut the next watch too short.
  watch.turn_us = std::max(turn, watch.turn_us - watch.turn_us / 8);
}

// Repeats partial writes until everything is out. On failure it returns -1 with errno set, and
// `done`, if given, tells how many bytes had already left.
int write_all(int fd, bool socket, std::span<const uint8_t> bytes, size_t *done) {
  size_t sent = 0;
  int rc = 0;
  while (sent < bytes.size()) {
    ssize_t n = write_some(fd, socket, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR && !stop_after_interrupt()) continue;
    // On a non-blocking descriptor this only means the buffer is full, so it waits without bound
    // for room. On a blocking one it means a send timeout ran out, which is a failure.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && nonblocking(fd)) {
      if (wait_for(fd, POLLOUT, -1) >= 0) continue;
    }
    // A write that returns 0 leaves errno alone, so a value is supplied for callers that turn it
    // into text.
    if (n == 0) errno = EIO;
    rc = -1;
    break;
  }
  if (done) *done = sent;
  return rc;
}

// One wait of a bounded read: its own bound, cut to what is left before the deadline.
static int piece_wait(int wait_ms, int64_t deadline_ms) {
  // A negative deadline means none. Otherwise the shorter bound wins: a wait of 500 with 120 ms
  // left gives 120, and so does an unbounded wait; a deadline already passed gives 0, which merely
  // checks for data.
  if (deadline_ms < 0) return wait_ms;
  int64_t left = deadline_ms - monotonic_ms();
  if (left <= 0) return 0;
  return wait_ms >= 0 && wait_ms < left ? wait_ms : left > INT32_MAX ? INT32_MAX : int(left);
}

// A bounded read from a socket first takes what is already there without waiting, so a packet
// that has arrived costs no poll; only an empty socket is polled against the bound.
ReadEnd read_exact(int fd, bool socket, std::span<uint8_t> bytes, int wait_ms, size_t *got,
                   int64_t deadline_ms) {
  // With a deadline every wait is cut to what is left of it, so bytes that trickle in cannot
  // stretch the read past it.
  if (deadline_ms >= 0) {
    int64_t left = deadline_ms - monotonic_ms();
    left = left < 0 ? 0 : left > INT32_MAX ? INT32_MAX : left;
    // With a deadline wait_ms always ends up non-negative, so even a caller that asked for no
    // bound takes the bounded path below.
    if (wait_ms < 0 || left < wait_ms) wait_ms = int(left);
  }
  size_t done = 0;
  ReadEnd end = ReadEnd::Done;
  // A stop asked for while the process was busy elsewhere is not left to the next signal.
  if (stop_after_interrupt()) {
    // No system call has failed at this point, so errno is set by hand to make the stop look like
    // an interrupted read.
    errno = EINTR;
    end = ReadEnd::Error;
  }
  while (end == ReadEnd::Done && done < bytes.size()) {
    if (wait_ms >= 0 && socket) {
      ssize_t n = zo_tls::secured(fd)
                      ? zo_tls::read_some(fd, bytes.data() + done, bytes.size() - done)
                      : ::recv(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n == 0) {
        // The end of the stream may fall in the middle of the requested bytes; `got` lets the
        // caller tell a clean close (0) from a truncated packet.
        end = ReadEnd::Eof;
        break;
      }
      // An empty or interrupted socket is no error here; it falls through to the bounded poll.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        end = ReadEnd::Error;
        break;
      }
    }
    if (wait_ms >= 0) {
      int ready = wait_for(fd, POLLIN, piece_wait(wait_ms, deadline_ms));
      if (ready == 0) {
        end = ReadEnd::Timeout;
        break;
      }
      if (ready < 0) {
        end = ReadEnd::Error;
        break;
      }
    }
    // Reached by unbounded reads, by descriptors that are not sockets, and by bounded reads once
    // poll reports data. MSG_WAITALL is asked for only without a bound, since it could block past
    // one.
    ssize_t n = read_some(fd, socket, bytes.data() + done, bytes.size() - done, wait_ms < 0);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n == 0) {
      end = ReadEnd::Eof;
      break;
    }
    if (errno == EINTR && !stop_after_interrupt()) continue;
    // Here too only a non-blocking descriptor is waited on; on a blocking one a receive timeout
    // has expired and the read ends as an error.
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && nonblocking(fd)) {
      int ready = wait_for(fd, POLLIN, piece_wait(wait_ms, deadline_ms));
      if (ready > 0) continue;
      end = ready == 0 ? ReadEnd::Timeout : ReadEnd::Error;
      break;
    }
    end = ReadEnd::Error;
    break;
  }
  if (got) *got = done;
  return end;
}

namespace {

// How long a receiver waits for each further piece of a text that the peer is known to be
// sending (refusal text, diagnostic of an oversized packet), and for the whole of it, so that a
// peer trickling bytes cannot hold the receiver for long.
constexpr int kTextPieceWaitMs = 500;
constexpr int kErrorTextWaitMs = 2000;
constexpr int kTextTotalMs = 5000;

// Reads what arrives, piece by piece, until `out` is full, the peer closes, is quiet for
// `wait_ms` or kTextTotalMs have passed. Returns the bytes read.
size_t read_available(int fd, bool socket, std::span<uint8_t> out, int wait_ms) {
  size_t done = 0;
  int64_t deadline = monotonic_ms() + kTextTotalMs;
  while (done < out.size()) {
    int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    // Each wait is the shorter of the quiet limit and the time left overall; a timeout and a
    // failed wait both end the text with what has been read so far.
    if (wait_for(fd, POLLIN, left < wait_ms ? int(left) : wait_ms) <= 0) break;
    ssize_t n = read_some(fd, socket, out.data() + done, out.size() - done, false);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    break;
  }
  return done;
}

}  // namespace

// Leaves one byte for the terminator, so `out` is a valid string even when nothing arrives. The
// returned count excludes the terminator.
size_t read_error_text(int fd, bool socket, std::span<char> out) {
  if (out.empty()) return 0;
  size_t room =
      out.size() - 1 < size_t(NET_ERROR_TEXT_MAX) ? out.size() - 1 : size_t(NET_ERROR_TEXT_MAX);
  size_t n =
      read_available(fd, socket, std::span<uint8_t>(reinterpret_cast<uint8_t *>(out.data()), room),
                     kErrorTextWaitMs);
  out[n] = '\0';
  return n;
}

void too_big_text(std::span<char> out, int fd, bool socket, std::span<const uint8_t, 4> header,
                  uint32_t announced, size_t capacity) {
  constexpr size_t kMaxQuote = 255;
  uint8_t quote[kMaxQuote + 1] = {};
  // The quote, header included, is at most 255 bytes and no longer than the caller's buffer, but
  // never below the header size, or the subtraction further down would wrap. A capacity of 100
  // leaves 96 bytes to read after the 4 header bytes.
  size_t limit = capacity < kMaxQuote ? capacity : kMaxQuote;
  if (limit < header.size()) limit = header.size();
  std::memcpy(quote, header.data(), header.size());
  size_t n =
      header.size() +
      read_available(fd, socket, std::span<uint8_t>(quote + header.size(), limit - header.size()),
                     kTextPieceWaitMs);
  // The header is quoted as well because a peer speaking another protocol has text there: "HTTP"
  // read as a length is 48545450 in hex, and the quote shows the word. Quoting stops at the first
  // unprintable byte, so an ordinary binary length yields an empty quote.
  size_t printable = 0;
  while (printable < n && quote[printable] >= 0x20 && quote[printable] < 0x7f) printable++;
  quote[printable] = '\0';
  format_text(out, "Failed to receive data \nPacket (size=%x) too big for buffer (size=%d) (%s)\n",
              announced, capacity > size_t(INT32_MAX) ? INT32_MAX : int(capacity),
              reinterpret_cast<const char *>(quote));
}

// Lays out a packet as big-endian length followed by payload, so five bytes of data are preceded
// by 00 00 00 05. When it refuses, neither the staging area nor `total` is touched.
bool stage_packet(std::span<uint8_t> staging, const void *data, size_t length, size_t *total) {
  if (length > size_t(NET_MAX_PAYLOAD) || (length > 0 && data == nullptr)) return false;
  if (staging.size() < NET_HEADER_SIZE + length) return false;
  zo::put_be32(staging.first<4>(), uint32_t(length));
  if (length) std::memcpy(staging.data() + NET_HEADER_SIZE, data, length);
  *total = NET_HEADER_SIZE + length;
  return true;
}

int batch_flush(PacketBatch &batch, int fd, bool socket, size_t *unsent) {
  *unsent = 0;
  if (batch.fill == 0) return 0;
  size_t done = 0;
  const int rc = write_all(fd, socket, std::span<const uint8_t>(batch.bytes, batch.fill), &done);
  *unsent = batch.fill - done;
  // The batch is emptied even after a failed write. Part of it may already be with the peer, so
  // sending it again would repeat bytes; `unsent` keeps the count that never left.
  batch.fill = 0;
  return rc;
}

BatchEnd batch_send(PacketBatch &batch, int fd, bool socket, const void *data, size_t length,
                    size_t *unsent) {
  *unsent = 0;
  // Checked before the batch is touched, so a refused packet leaves the packets already staged in
  // place.
  if (length > size_t(NET_MAX_PAYLOAD) || (length > 0 && data == nullptr))
    return BatchEnd::Unsendable;
  // Makes room by sending the staged packets first, which keeps the order. If that fails, the new
  // packet was never staged and is not counted in `unsent`.
  if (batch.fill + NET_HEADER_SIZE + length > sizeof batch.bytes &&
      batch_flush(batch, fd, socket, unsent) != 0)
    return BatchEnd::Failed;
  size_t total = 0;
  // By now the packet either fitted or the batch was emptied, so a refusal here means it is larger
  // than the whole batch.
  if (!stage_packet(std::span<uint8_t>(batch.bytes + batch.fill, sizeof batch.bytes - batch.fill),
                    data, length, &total))
    return BatchEnd::Unsendable;
  batch.fill += total;
  // While the batch is held, Sent only means staged; the bytes leave with a later flush, and a
  // write error shows up there.
  if (!batch.held && batch_flush(batch, fd, socket, unsent) != 0) return BatchEnd::Failed;
  return BatchEnd::Sent;
}

// Words the two refusals of stage_packet and batch_send. Missing data is tested first, so it is
// what gets reported when the length is too large as well.
void unsendable_text(std::span<char> out, const void *data, size_t length) {
  if (length > 0 && data == nullptr)
    format_text(out, "Failed to write data \nno data for packet of %zu bytes\n", length);
  else
    format_text(out, "Failed to write data \nPacket (size=%zu) too big to send (limit=%d)\n",
                length, int(NET_MAX_PAYLOAD));
}

}  // namespace zo_net

using zo_net::copy_text;
using zo_net::format_text;

extern "C" {

// Builds the table of usable drivers and must run before NETInitialise can accept any transport.
// It replaces an earlier table, so no connection may be open across a second call.
int NETLoad(void) {
  std::free(available_drvs);
  available_drvs = nullptr;
  available_drv_count = 0;
  int count = 0;
  for (DriverEntry &row : drvs) {
    row.available = row.init(&row) == 0 ? 1 : 0;
    if (row.available) count++;
  }
  // At least one row is requested, because calloc of zero rows may return null and would then look
  // like lack of memory.
  auto *rows =
      static_cast<DriverEntry *>(std::calloc(count ? size_t(count) : 1, sizeof(DriverEntry)));
  if (!rows) return 1;
  int i = 0;
  // Packs the usable rows together in order: if the first driver's init fails, the second becomes
  // transport 0.
  for (const DriverEntry &row : drvs)
    if (row.available) rows[i++] = row;
  available_drvs = rows;
  available_drv_count = count;
  return 0;
}

// Connections reach their driver through this table, so they must be disconnected first.
int NETUnload(void) {
  std::free(available_drvs);
  available_drvs = nullptr;
  available_drv_count = 0;
  return 0;
}

int NETTransportName(int index, const char **name, const char **description) {
  if (index < 0 || index >= available_drv_count || !available_drvs) return 1;
  if (name) *name = available_drvs[index].name;
  if (description) *description = available_drvs[index].description;
  return 0;
}

// An invalid transport returns 1 but still hands out the instance, so that NETError can read the
// message; the caller has to pass it to NETTerminate in that case too.
int NETInitialise(int transport, NetInstance **out) {
  if (!out) return 1;
  auto *inst = new (std::nothrow) NetInstance{};
  *out = inst;
  if (!inst) return 1;
  inst->transport = transport;
  if (transport < 0 || transport >= available_drv_count) {
    format_text(inst->message, "Invalid Transport - %d\n", transport);
    return 1;
  }
  return 0;
}

int NETTerminate(NetInstance *instance) {
  delete instance;
  return 0;
}

int NETConnect(NetInstance *instance, int listen, const char *const *options, int fd,
               NetConnection **out) {
  if (out) *out = nullptr;
  if (!instance || !out) return 1;
  instance->message[0] = '\0';
  // Checked again because NETInitialise hands out instances with a bad transport, and the table
  // may have changed since.
  if (instance->transport < 0 || instance->transport >= available_drv_count) {
    format_text(instance->message, "Invalid Transport - %d\n", instance->transport);
    return 1;
  }
  auto *conn = new (std::nothrow) NetConnection{};
  if (!conn) {
    copy_text(instance->message, "Insufficient virtual memory");
    return 1;
  }
  // The connection is handed out before the driver runs, so after a failed connect the caller can
  // still ask NETError for the reason and must still call NETDisconnect.
  conn->driver = &available_drvs[instance->transport];
  *out = conn;
  // Stands in for a missing options array, letting the driver index it without a null test; each
  // option then reads as not given.
  const char *none[NET_OPTION_COUNT] = {};
  void *channel = nullptr;
  int rc = conn->driver->conn(&channel, listen, options ? options : none, fd);
  conn->channel = channel;
  // Without a channel the driver has nowhere to keep its explanation, so the text goes to the
  // instance instead.
  if (rc != 0 && !channel) copy_text(instance->message, "Insufficient virtual memory\n");
  return rc == 0 ? 0 : 1;
}

// Closes the channel through the driver before freeing the connection, which must not be used
// afterwards. A null connection is accepted, so cleanup code needs no test.
int NETDisconnect(NetConnection *connection) {
  if (!connection) return 0;
  connection->message[0] = '\0';
  if (connection->driver && connection->driver->disc) connection->driver->disc(connection->channel);
  delete connection;
  return 0;
}

int NETSend(NetConnection *connection, const void *data, size_t length) {
  if (!connection) return 1;
  // Emptying the message matters beyond tidiness: NETError prefers it to the driver's text, so a
  // stale one would mask the reason for this failure.
  connection->message[0] = '\0';
  if (!connection->channel) {
    copy_text(connection->message, "Connection not open\n");
    return 1;
  }
  return connection->driver->send(connection->channel, data, length) == 0 ? 0 : 1;
}

int NETReceive(NetConnection *connection, void *buffer, size_t capacity, size_t *length) {
  if (!connection) return 1;
  connection->message[0] = '\0';
  if (!connection->channel) {
    copy_text(connection->message, "Connection not open\n");
    return 1;
  }
  if (!buffer && capacity > 0) {
    copy_text(connection->message, "Failed to receive data \nno buffer\n");
    return 1;
  }
  // Gives the driver a place to store the length when the caller does not want it.
  size_t dummy = 0;
  return connection->driver->recv(connection->channel, buffer, capacity,
                                  length ? length : &dummy) == 0
             ? 0
             : 1;
}

int NETHold(NetConnection *connection, int on) {
  if (!connection) return 1;
  connection->message[0] = '\0';
  if (!connection->channel) {
    copy_text(connection->message, "Connection not open\n");
    return 1;
  }
  // A driver without hold support sends as it goes, so the request counts as fulfilled.
  if (!connection->driver->hold) return 0;
  return connection->driver->hold(connection->channel, on) == 0 ? 0 : 1;
}

// Looks in order at the instance, the connection's own message and the driver; an instance wins
// when both are passed. The text is borrowed, not copied, and a later operation may overwrite it.
int NETError(NetInstance *instance, NetConnection *connection, const char **text) {
  if (!text) return 0;
  if (instance || !connection) {
    *text = instance ? instance->message : "unknown error";
    return 0;
  }
  if (connection->message[0] || !connection->driver) {
    *text = connection->message;
    return 0;
  }
  connection->driver->error(connection->channel, text);
  return 0;
}

// Sends a marker where a packet's length would stand, followed by both texts run together without
// a terminator: "abc" and "de" arrive as "abcde". What exceeds the packet is cut off, and a null
// part is skipped.
int NETSendErrorTexts(int fd, const char *text, const char *extra) {
  uint8_t packet[NET_ERROR_PACKET_MAX] = {};
  zo::put_be32(std::span<uint8_t, 4>(packet, 4), NET_ERROR_TEXT_MARKER);
  size_t used = NET_HEADER_SIZE;
  for (const char *part : {text, extra}) {
    if (!part) continue;
    size_t n = std::strlen(part);
    if (n > sizeof packet - used) n = sizeof packet - used;
    std::memcpy(packet + used, part, n);
    used += n;
  }
  if (fd < 0) return 1;
  return zo_net::write_all(fd, zo_net::is_socket(fd), std::span<const uint8_t>(packet, used)) == 0
             ? 0
             : 1;
}

int NETSendErrorText(int fd, const char *text) { return NETSendErrorTexts(fd, text, nullptr); }

void NETSetInterruptCheck(int (*check)(void)) { zo_net::set_interrupt_check(check); }

}  // extern "C"
