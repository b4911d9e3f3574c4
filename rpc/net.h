// rpc/net.h — the inside of the network layer: the driver table, instances, connections, and
// the packet helpers that both drivers share.
//
// The RPC core calls only the NET operations of zorpc_net.h. This header is for the layer
// itself (net.cpp) and its two drivers (ttyio.cpp, bsdio.cpp): it fixes the six operations a
// driver fills into its DriverEntry row and the records the layer owns.
#ifndef ZORPC_NET_INTERNAL_H
#define ZORPC_NET_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zorpc_net.h"

ZO_BEGIN_DECLS

// The connect-options vector: NET_OPTION_COUNT texts, any of them null.
typedef const char *const *ConnectOptions;

// One row of the driver table. The first two fields are fixed by the table; init fills the
// description and the six operations, and NETLoad sets `available`.
struct DriverEntry {
  const char *name;
  int (*init)(DriverEntry *row);
  int available;
  const char *description;
  int (*term)(void);
  // Opens a channel. On failure *channel may still hold a channel that explains it.
  int (*conn)(void **channel, int listen, ConnectOptions options, int fd);
  // Closes and frees the channel (null is fine).
  int (*disc)(void *channel);
  int (*send)(void *channel, const void *data, size_t length);
  int (*recv)(void *channel, void *buffer, size_t capacity, size_t *length);
  // The channel's error text, or "no message" for a null channel.
  int (*error)(void *channel, const char **text);
  // Gathers the packets sent from now on (on != 0), or writes what was gathered and sends
  // each packet at once again (on == 0).
  int (*hold)(void *channel, int on);
};

// The built-in drivers, in this order: "*TTY Driver", "*BSD Driver".
extern ZO_EXPORT DriverEntry drvs[2];
// The rows whose init succeeded, in table order; every transport index is an index into this.
extern ZO_EXPORT DriverEntry *available_drvs;
extern ZO_EXPORT int available_drv_count;

int TTYinit(DriverEntry *row);
int BSDinit(DriverEntry *row);

ZO_END_DECLS

// One per RPC handle.
struct NetInstance {
  int transport;                   // index into available_drvs
  char message[NET_MESSAGE_SIZE];  // empty when there is no error
};

// One per open conversation.
struct NetConnection {
  char message[NET_MESSAGE_SIZE];
  void *channel;        // what the driver's conn returned
  DriverEntry *driver;  // row in available_drvs
};

namespace zo_net {

// Copies `text` into `dst` with its terminator, cut to fit.
void copy_text(std::span<char> dst, std::string_view text);
// snprintf into `dst`, cut to fit.
void format_text(std::span<char> dst, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The system's text for `err`, cut to fit into a 512-byte buffer.
struct ErrText {
  char text[512];
};
ErrText system_text(int err);

// Whether `fd` is a socket (SO_TYPE can be read).
bool is_socket(int fd);

// True when the interrupt check named by NETSetInterruptCheck asks that an operation
// interrupted by a signal give up rather than be resumed.
bool stop_after_interrupt();
void set_interrupt_check(int (*check)(void));

// Milliseconds of the monotonic clock.
int64_t monotonic_ms();
// Waits until `fd` is readable (or at end of stream), at most `wait_ms` (-1 = no bound),
// resuming after EINTR unless stop_after_interrupt() says otherwise (then -1, errno EINTR). Returns >0 ready, 0 timed out, -1 failed.
int wait_readable(int fd, int wait_ms);

// Packets a channel gathers while its connection is held, so that a run of packets leaves in
// as few writes as the buffer allows. The bytes on the wire are those of single sends.
constexpr size_t kBatchBytes = 64 * 1024;
struct PacketBatch {
  uint8_t bytes[kBatchBytes];
  size_t fill;
  bool held;
};

// How a batched send ended: sent (or gathered), refused before any byte was written (too big,
// no data), or failed writing (errno set; *unsent gives the bytes that did not go out).
enum class BatchEnd { Sent, Unsendable, Failed };
// Adds one packet (header and payload) behind those gathered, writing first when it would not
// fit, and writes at once unless the batch is held.
BatchEnd batch_send(PacketBatch &batch, int fd, bool socket, const void *data, size_t length,
                    size_t *unsent);
// Writes what was gathered. 0, or -1 with errno set and *unsent.
int batch_flush(PacketBatch &batch, int fd, bool socket, size_t *unsent);

// Watches `fd` without sleeping for up to `watch_us` microseconds: true as soon as it is
// readable (data or end of stream), false when the time ran out or the socket failed (the
// sleeping wait that follows reports it). Between looks it yields the processor, so a process
// woken on the same CPU (often the peer) runs at once rather than after us.
bool readable_soon(int fd, int64_t watch_us);

// Whether a serving side watches for the next request before it sleeps. It watches while its
// client calls in a tight loop: while the last request came within the watch, or within the
// longest watch of the reply before it even though the side had to be woken for it. After a
// request that came later it sleeps at once, and watches again only for a request that comes
// quickly, or once after kRequestWatchRetry receives without a watch (a loaded machine can make
// a wake-up alone outlast the watch). A watch lasts a few times the client's recent turn between
// a reply and its next request (kept as the largest recent turn, forgotten by an eighth per
// request), between kRequestWatchMinUs and kRequestWatchUs: a client that calls in a loop is
// answered without being woken each time, and a session whose client stops spends one such
// short watch after its last reply, then nothing while it waits.
constexpr int64_t kRequestWatchUs = 200;
constexpr int64_t kRequestWatchMinUs = 30;
constexpr unsigned kRequestWatchRetry = 32;
struct RequestWatch {
  int64_t replied_us;  // monotonic microseconds of the last reply, 0 before the first
  int64_t turn_us;     // the client's recent turn, 0 before the first quick request
  bool on;
  unsigned unwatched;  // receives since the watch went off
};
// How long the next watch lasts.
int64_t request_watch_us(const RequestWatch &watch);
void note_reply(RequestWatch &watch);
// Before sleeping for a request: true when one arrived while watching.
bool watch_for_request(RequestWatch &watch, int fd);
// A request woke the side from its sleep: watch again only if it came quickly after the reply.
void note_request(RequestWatch &watch);

// Writes all of `bytes`, looping over partial writes and EINTR. Sockets are written with
// MSG_NOSIGNAL, other descriptors with SIGPIPE held back, so a vanished peer is an error and
// never a signal. A send time-out on a blocking socket is an error. Returns 0, or -1 with errno
// set; *done (when given) receives the bytes that went out.
int write_all(int fd, bool socket, std::span<const uint8_t> bytes, size_t *done = nullptr);

// How a bounded read ended.
enum class ReadEnd { Done, Eof, Error, Timeout };
// Reads exactly bytes.size() bytes, looping over partial reads and EINTR. Each wait for more
// data lasts at most `wait_ms` (-1 = no bound); a receive time-out on a blocking socket is an
// Error (EAGAIN). *got receives the bytes read; on Error errno is set. A `deadline_ms` of the
// monotonic clock (-1 = none) bounds the whole read: past it the read ends with Timeout however
// steadily bytes arrive.
ReadEnd read_exact(int fd, bool socket, std::span<uint8_t> bytes, int wait_ms, size_t *got,
                   int64_t deadline_ms = -1);

// Reads the text of an error-text packet: up to NET_ERROR_TEXT_MAX bytes or until the peer
// closes or goes quiet, into `out` (at least NET_ERROR_TEXT_MAX + 1 bytes), terminated.
// Returns the number of text bytes.
size_t read_error_text(int fd, bool socket, std::span<char> out);

// Builds the refusal text of a packet too big for the receiver's buffer: the header bytes,
// then whatever else arrives within half a second per piece, up to 255 bytes or `capacity`,
// cut at its first non-printable character.
void too_big_text(std::span<char> out, int fd, bool socket, std::span<const uint8_t, 4> header,
                  uint32_t announced, size_t capacity);

// Fills `staging` (NET_HEADER_SIZE + NET_MAX_PAYLOAD bytes) with the header and payload and
// returns the bytes to send; false when the payload is too big or missing.
bool stage_packet(std::span<uint8_t> staging, const void *data, size_t length, size_t *total);

// The error text for a payload that stage_packet refused.
void unsendable_text(std::span<char> out, const void *data, size_t length);

}  // namespace zo_net

#endif
