// tests/rpc/net_test.cpp — the network layer and its two drivers over real descriptors.
//
// Each behaviour that both drivers share runs on three kinds of link: the TTY driver on one end
// of a socketpair, the BSD driver connecting out to a plain listening socket, and the BSD driver
// listening for one connection that a plain socket makes. The far end is always a raw
// descriptor, so the bytes on the wire are seen exactly as a peer written elsewhere sees them.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "../../rpc/net.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The casts drop all but the low byte and the shifts put the high byte first, so the result
// doesn't depend on the host's byte order: 300 (0x12C) becomes 00 00 01 2C.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
// Takes the first part by value and grows that copy, so the caller's vector stays as it was.
Bytes concat(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Starts 3, 10, 17 and wraps modulo 256. As 7 is odd, 256 bytes in a row are all different, so a
// shifted, lost or doubled byte shows up when a payload is compared.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + 3);
  return b;
}

// A failed ASSERT here returns from this helper and not from the test that called it. The
// descriptor must be a socket, because send() does not work on a pipe.
void write_raw(int fd, const Bytes &b) {
  size_t done = 0;
  while (done < b.size()) {
    // The kernel may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed peer into an error that the ASSERT can print, where SIGPIPE would end the program.
    ssize_t n = ::send(fd, b.data() + done, b.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += size_t(n);
  }
}

// Reads until `n` bytes, end of stream or `wait_ms` of silence.
Bytes read_raw(int fd, size_t n, int wait_ms = 2000) {
  Bytes out;
  uint8_t buf[8192];
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // The time-out starts anew on each pass, so it bounds one silence and not the whole read. A
    // hang-up also counts as ready; the read below then returns 0 and ends the loop.
    if (poll(&p, 1, wait_ms) <= 0) break;
    // Asking for no more than is still missing leaves later bytes in the socket, so a following
    // call can pick them up.
    ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Returns a copy of the text, so the result can outlive the connection. failed_bsd_connect relies
// on this: it disconnects before it returns the message.
std::string error_of(NetConnection *c) {
  const char *text = nullptr;
  NETError(nullptr, c, &text);
  return text ? text : "(null)";
}

// A listening IPv4 socket on a port the kernel picked.
int raw_listener(uint16_t *port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0 here, which asks the kernel to choose. On failure the caller gets -1 and
  // its port variable is left as it was.
  if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 5) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  // The chosen port exists only after the bind, so it is read back from the socket.
  getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

// A port where nothing listens (it was free a moment ago).
uint16_t closed_port() {
  uint16_t port = 0;
  int fd = raw_listener(&port);
  ::close(fd);
  return port;
}

// Returns -1 when the connection is refused. open_link takes that as a sign to try again, and the
// single-connection test takes it as proof that nothing listens any more.
int raw_connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The connect-options vector, with its texts kept alive.
struct Options {
  // The slots point into these strings. A copied Options still points into the strings of its
  // source until a slot is set again, so the source must stay alive while the copy is used, as it
  // does when a test passes its own Options to open_link.
  std::array<std::string, NET_OPTION_COUNT> text;
  // A null slot means that the option was not given, which is a different input from an empty
  // string.
  std::array<const char *, NET_OPTION_COUNT> slot{};
  Options &set(int i, std::string v) {
    text[i] = std::move(v);
    // The pointer is taken after the move, from the string that stays. A pointer into v would
    // dangle as soon as this function returns.
    slot[i] = text[i].c_str();
    return *this;
  }
  const char *const *get() const { return slot.data(); }
};

// These are indexes into the driver table; DriverTableNamesBothDriversInOrder checks that the two
// drivers stand at these places.
constexpr int kTty = 0;
constexpr int kBsd = 1;

// A BSD connect that must fail: its error text, and how long it took.
std::string failed_bsd_connect(int listen, const Options &opts, Clock::duration *took = nullptr) {
  NetInstance *inst = nullptr;
  NetConnection *conn = nullptr;
  EXPECT_EQ(NETInitialise(kBsd, &inst), 0);
  // The clock starts after the initialise call, so the time covers the connect alone.
  auto start = Clock::now();
  EXPECT_EQ(NETConnect(inst, listen, opts.get(), -1, &conn), 1);
  if (took) *took = Clock::now() - start;
  // A failed BSD connect still hands out a connection. It carries the error text and has to be
  // disconnected like one that was opened.
  EXPECT_NE(conn, nullptr);
  std::string text = conn ? error_of(conn) : "(no connection)";
  NETDisconnect(conn);
  NETTerminate(inst);
  return text;
}

enum class Kind { Tty, BsdOut, BsdListen };
const char *kind_name(Kind k) {
  return k == Kind::Tty ? "TTY" : k == Kind::BsdOut ? "BSD connecting" : "BSD listening";
}
constexpr Kind kAllKinds[] = {Kind::Tty, Kind::BsdOut, Kind::BsdListen};

// One open conversation: our connection and the raw far end.
struct Link {
  Kind kind = Kind::Tty;
  NetInstance *inst = nullptr;
  NetConnection *conn = nullptr;
  // The raw far end, or -1 when it is closed or was not opened.
  int peer = -1;
  // The descriptor given to the TTY driver. The driver leaves it open, so the link closes it
  // itself; it stays -1 for the BSD kinds.
  int tty_fd = -1;
  Link() = default;
  // A second copy would close the same descriptors and release the same connection again.
  Link(const Link &) = delete;
  Link &operator=(const Link &) = delete;
  ~Link() {
    // The order matters: the connection goes before the instance it was opened on, and the TTY
    // descriptor is closed last, when no connection uses it any longer.
    close_peer();
    NETDisconnect(conn);
    NETTerminate(inst);
    if (tty_fd >= 0) ::close(tty_fd);
  }
  void close_peer() {
    if (peer >= 0) ::close(peer);
    // Resetting to -1 lets a test close the far end early and the destructor call this again
    // without closing a descriptor number that may have been reused.
    peer = -1;
  }
};

class Net : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(NETLoad(), 0); }
  static void TearDownTestSuite() { NETUnload(); }

  // A failed ASSERT leaves just this function, and the test goes on unless it asks
  // HasFatalFailure(). What was already stored in the link is still released by its destructor.
  static void open_link(Link &l, Kind kind, Options opts = {}) {
    l.kind = kind;
    switch (kind) {
      case Kind::Tty: {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        l.tty_fd = sv[0];
        l.peer = sv[1];
        ASSERT_EQ(NETInitialise(kTty, &l.inst), 0);
        // The TTY driver gets its open descriptor as the fourth argument. The BSD calls below pass
        // -1 there and name host and port in the options.
        ASSERT_EQ(NETConnect(l.inst, 1, opts.get(), l.tty_fd, &l.conn), 0);
        break;
      }
      case Kind::BsdOut: {
        uint16_t port = 0;
        int lfd = raw_listener(&port);
        ASSERT_GE(lfd, 0);
        opts.set(NET_OPT_HOST, "127.0.0.1").set(NET_OPT_PORT, std::to_string(port));
        ASSERT_EQ(NETInitialise(kBsd, &l.inst), 0);
        // This can run before accept() on the same thread, because the kernel completes the
        // handshake for a connection that waits in the listener's queue.
        ASSERT_EQ(NETConnect(l.inst, 0, opts.get(), -1, &l.conn), 0) << error_of(l.conn);
        l.peer = ::accept(lfd, nullptr, nullptr);
        ::close(lfd);
        ASSERT_GE(l.peer, 0);
        break;
      }
      case Kind::BsdListen: {
        uint16_t port = closed_port();
        opts.set(NET_OPT_PORT, std::to_string(port));
        ASSERT_EQ(NETInitialise(kBsd, &l.inst), 0);
        int rc = -1;
        // NETConnect waits here for someone to connect, so it needs a thread of its own while this
        // one plays the client.
        std::thread server([&] { rc = NETConnect(l.inst, 1, opts.get(), -1, &l.conn); });
        auto until = Clock::now() + std::chrono::seconds(5);
        // The server thread may not be listening yet, and an early connect is refused. It is tried
        // again every 20 ms for up to 5 seconds.
        while (l.peer < 0 && Clock::now() < until) {
          l.peer = raw_connect(port);
          if (l.peer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The thread writes rc and l.conn, so neither may be read before the join.
        server.join();
        ASSERT_GE(l.peer, 0);
        ASSERT_EQ(rc, 0) << error_of(l.conn);
        break;
      }
    }
  }
};

TEST_F(Net, DriverTableNamesBothDriversInOrder) {
  struct Case {
    int index;
    int rc;
    const char *name, *description;
  } cases[] = {
      {0, 0, "*TTY Driver", "SYSV TTY interface"},
      {1, 0, "*BSD Driver", "BSD Sockets Interface"},
      {2, 1, nullptr, nullptr},
      {-1, 1, nullptr, nullptr},
  };
  EXPECT_EQ(available_drv_count, 2);
  for (auto &c : cases) {
    SCOPED_TRACE(c.index);
    const char *name = nullptr, *description = nullptr;
    // An index just past the table and a negative one both return 1; the names are compared only
    // for the two valid indexes.
    ASSERT_EQ(NETTransportName(c.index, &name, &description), c.rc);
    if (c.rc == 0) {
      EXPECT_STREQ(name, c.name);
      EXPECT_STREQ(description, c.description);
    }
  }
}

TEST_F(Net, InvalidTransportStillHandsOutAnInstanceThatExplains) {
  for (int index : {-1, 2, 99}) {
    SCOPED_TRACE(index);
    NetInstance *inst = nullptr;
    EXPECT_EQ(NETInitialise(index, &inst), 1);
    ASSERT_NE(inst, nullptr);
    const char *text = nullptr;
    NETError(inst, nullptr, &text);
    EXPECT_EQ(std::string(text), "Invalid Transport - " + std::to_string(index) + "\n");
    // A junk non-null start value proves that the failing connect really sets the result to null
    // and does not just leave it alone.
    NetConnection *conn = reinterpret_cast<NetConnection *>(1);
    EXPECT_EQ(NETConnect(inst, 1, nullptr, 0, &conn), 1);
    EXPECT_EQ(conn, nullptr);
    // The instance from a failed initialise is a real one that holds the message, so it is
    // terminated like the others.
    NETTerminate(inst);
  }
  const char *text = nullptr;
  // With neither an instance nor a connection there is nowhere to look for a message, and a fixed
  // text comes back.
  NETError(nullptr, nullptr, &text);
  EXPECT_STREQ(text, "unknown error");
}

TEST_F(Net, SentPacketsAreTheBigEndianLengthThenThePayload) {
  for (Kind kind : kAllKinds) {
    // Zero gives a packet that is just the header, and NET_MAX_PAYLOAD is the largest length
    // accepted. Nothing reads until NETSend has returned, so even that packet must fit in the
    // socket buffers.
    for (size_t n : {size_t(0), size_t(1), size_t(300), size_t(4096), size_t(NET_MAX_PAYLOAD)}) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " payload " + std::to_string(n));
      Link l;
      open_link(l, kind);
      Bytes payload = pattern(n);
      ASSERT_EQ(NETSend(l.conn, payload.data(), n), 0) << error_of(l.conn);
      EXPECT_EQ(read_raw(l.peer, 4 + n), concat(be32(uint32_t(n)), payload));
    }
  }
  // The length word's byte order, spelled out.
  Link l;
  open_link(l, Kind::Tty);
  Bytes payload = pattern(0x12C);
  ASSERT_EQ(NETSend(l.conn, payload.data(), payload.size()), 0);
  Bytes got = read_raw(l.peer, 4);
  EXPECT_EQ(got, (Bytes{0x00, 0x00, 0x01, 0x2C}));
}

TEST_F(Net, PayloadsBeyondTheStagingAreaAreNotSent) {
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(kind_name(kind));
    Link l;
    open_link(l, kind);
    Bytes payload = pattern(NET_MAX_PAYLOAD + 1);
    EXPECT_EQ(NETSend(l.conn, payload.data(), payload.size()), 1);
    EXPECT_NE(error_of(l.conn).find("too big to send"), std::string::npos) << error_of(l.conn);
    // A null payload with a length above zero is refused as well.
    EXPECT_EQ(NETSend(l.conn, nullptr, 10), 1);
    // A silence of 100 ms after both refusals shows that not even a header went out. A header
    // without its payload would put the peer out of step.
    EXPECT_TRUE(read_raw(l.peer, 1, 100).empty());
  }
}

TEST_F(Net, ReceivesWholePacketsWhateverTheSegmentation) {
  struct Case {
    const char *name;
    // Offsets into the wire bytes after which the writer pauses; what follows the last cut goes
    // out as the final piece. With 204 bytes on the wire, {1, 3} gives pieces of 1, 2 and 201
    // bytes, and a cut at 104 is the header plus half the payload.
    std::vector<size_t> cuts;
  } cases[] = {
      {"one write", {}},
      {"header split", {1, 3}},
      {"byte by byte header, payload in halves", {1, 2, 3, 4, 104}},
  };
  for (Kind kind : kAllKinds) {
    for (auto &c : cases) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ": " + c.name);
      Link l;
      open_link(l, kind);
      Bytes payload = pattern(200);
      Bytes wire = concat(be32(200), payload);
      std::thread writer([&] {
        size_t from = 0;
        for (size_t cut : c.cuts) {
          write_raw(l.peer, Bytes(wire.begin() + from, wire.begin() + cut));
          from = cut;
          // Without a pause the pieces could merge in the socket buffer and arrive as one.
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        write_raw(l.peer, Bytes(wire.begin() + from, wire.end()));
      });
      Bytes buf(256);
      // The odd start value shows that the receive sets the length itself.
      size_t len = 999;
      int rc = NETReceive(l.conn, buf.data(), buf.size(), &len);
      // The join comes before the first ASSERT: leaving the scope with a joinable thread would end
      // the whole program.
      writer.join();
      ASSERT_EQ(rc, 0) << error_of(l.conn);
      ASSERT_EQ(len, 200u);
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 200), payload);
    }
  }
}

TEST_F(Net, EmptyPacketIsValid) {
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(kind_name(kind));
    Link l;
    open_link(l, kind);
    // Four zero bytes are a complete packet. The receive must report success with length 0 and not
    // take it for the end of the stream.
    write_raw(l.peer, be32(0));
    uint8_t buf[8];
    size_t len = 999;
    ASSERT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 0) << error_of(l.conn);
    EXPECT_EQ(len, 0u);
  }
}

TEST_F(Net, PacketOfExactlyTheCapacityPassesOneMoreIsRefused) {
  constexpr size_t kCap = 256;
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(kind_name(kind));
    {
      Link l;
      open_link(l, kind);
      Bytes payload = pattern(kCap);
      write_raw(l.peer, concat(be32(kCap), payload));
      Bytes buf(kCap);
      size_t len = 0;
      ASSERT_EQ(NETReceive(l.conn, buf.data(), kCap, &len), 0) << error_of(l.conn);
      EXPECT_EQ(len, kCap);
      EXPECT_EQ(buf, payload);
    }
    {
      Link l;
      open_link(l, kind);
      // The length is 257, one above the capacity. The error text expected below prints the packet
      // size in hexadecimal, 101, but the buffer size in decimal, 256.
      write_raw(l.peer, concat(be32(kCap + 1), pattern(kCap + 1)));
      // A guard after the buffer shows that nothing was stored beyond the capacity.
      Bytes buf(kCap + 16, 0xEE);
      size_t len = 999;
      EXPECT_EQ(NETReceive(l.conn, buf.data(), kCap, &len), 1);
      EXPECT_LE(len, kCap);
      EXPECT_EQ(error_of(l.conn),
                "Failed to receive data \nPacket (size=101) too big for buffer (size=256) ()\n");
      for (size_t i = kCap; i < buf.size(); i++) ASSERT_EQ(buf[i], 0xEE) << i;
    }
  }
}

TEST_F(Net, OversizedPacketQuotesWhatArrivedSuchAsAnHttpRequest) {
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(kind_name(kind));
    Link l;
    open_link(l, kind);
    // The first four characters are taken as the length: G, E, T and the space are 47 45 54 20.
    // The message quotes them as text together with what follows, up to the first line end.
    write_raw(l.peer, text_bytes("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"));
    Bytes buf(4096);
    size_t len = 0;
    EXPECT_EQ(NETReceive(l.conn, buf.data(), buf.size(), &len), 1);
    EXPECT_EQ(error_of(l.conn),
              "Failed to receive data \nPacket (size=47455420) too big for buffer (size=4096) "
              "(GET /index.html HTTP/1.1)\n");
  }
}

TEST_F(Net, ErrorTextPacketBecomesTheErrorMessage) {
  std::string long_text(600, 'x');
  struct Case {
    const char *name;
    // The sender joins these two texts with nothing between them, which is why the extra text
    // brings its own comma.
    std::string text, extra;
    std::string expect;
  } cases[] = {
      {"refusal", "Client has too many connections", ",3 active",
       "Client has too many connections,3 active"},
      {"cut to the packet limit", long_text, "", std::string(NET_ERROR_PACKET_MAX - 4, 'x')},
      {"empty", "", "", ""},
  };
  for (Kind kind : kAllKinds) {
    for (auto &c : cases) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ": " + c.name);
      Link l;
      open_link(l, kind);
      // The sending function works on a bare descriptor, so the far end can play a server that
      // turns the client away.
      ASSERT_EQ(NETSendErrorTexts(l.peer, c.text.c_str(), c.extra.c_str()), 0);
      // The packet has a marker where a length would stand, so the text carries no size; closing
      // the peer marks its end.
      l.close_peer();
      uint8_t buf[64];
      size_t len = 999;
      EXPECT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 1);
      EXPECT_EQ(error_of(l.conn), c.expect);
      // The receive fails, yet the length is set to that of the text.
      EXPECT_EQ(len, c.expect.size());
    }
  }
}

TEST_F(Net, ErrorTextOfFullLengthIsTerminatedAndExtraBytesAreLeft) {
  // A peer that overshoots the limit: 512 text bytes are taken, the rest left unread.
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(kind_name(kind));
    Link l;
    open_link(l, kind);
    std::string text(NET_ERROR_TEXT_MAX, 'r');
    write_raw(l.peer, concat(be32(NET_ERROR_TEXT_MARKER), text_bytes(text + "TAIL")));
    // Much smaller than the text on purpose. The full message is kept with the connection, and the
    // length reported below exceeds this buffer, so after a failure it must not be used to index
    // the caller's buffer.
    uint8_t buf[16];
    size_t len = 0;
    EXPECT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 1);
    EXPECT_EQ(error_of(l.conn), text);
    EXPECT_EQ(len, size_t(NET_ERROR_TEXT_MAX));
  }
}

TEST_F(Net, ErrorTextFromAPeerThatStaysOpenStillEnds) {
  Link l;
  open_link(l, Kind::BsdOut);
  write_raw(l.peer, concat(be32(NET_ERROR_TEXT_MARKER), text_bytes("go away")));
  uint8_t buf[16];
  size_t len = 0;
  EXPECT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 1);
  EXPECT_EQ(error_of(l.conn), "go away");
  // The BSD driver closes its side after a refusal: the peer sees the end of the stream.
  EXPECT_TRUE(read_raw(l.peer, 1, 2000).empty());
  EXPECT_EQ(NETSend(l.conn, "x", 1), 1);
}

TEST_F(Net, ErrorTextPacketIsByteExact) {
  std::string long_text(600, 'y');
  struct Case {
    const char *text, *extra;
    // The marker takes 4 bytes of the packet limit, and both texts share what is left. After
    // "head" there is room for NET_ERROR_PACKET_MAX - 8 bytes of the long text.
    Bytes expect;
  } cases[] = {
      {"abc", nullptr, concat(be32(NET_ERROR_TEXT_MARKER), text_bytes("abc"))},
      {"Client has too many connections", ",12 active",
       concat(be32(NET_ERROR_TEXT_MARKER),
              text_bytes("Client has too many connections,12 active"))},
      {long_text.c_str(), nullptr,
       concat(be32(NET_ERROR_TEXT_MARKER), Bytes(NET_ERROR_PACKET_MAX - 4, 'y'))},
      {"head", long_text.c_str(),
       concat(be32(NET_ERROR_TEXT_MARKER),
              concat(text_bytes("head"), Bytes(NET_ERROR_PACKET_MAX - 8, 'y')))},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.expect.size());
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(NETSendErrorTexts(sv[0], c.text, c.extra), 0);
    ::close(sv[0]);
    // The limit of 2048 is above the longest expected packet, so surplus bytes would be seen. With
    // the sending end closed, the read stops at the end of the stream instead of waiting for
    // silence.
    EXPECT_EQ(read_raw(sv[1], 2048), c.expect);
    ::close(sv[1]);
  }
  EXPECT_EQ(NETSendErrorText(-1, "x"), 1);
}

TEST_F(Net, PeerThatClosesEndsTheReceiveWithItsReason) {
  struct Case {
    Kind kind;
    Bytes sent;
    // The reason depends on the driver and on how far the packet got. The TTY text counts the
    // header bytes that came, 0 or 2 of 4, but is empty for a cut payload. On a close before the
    // header the connecting BSD side names the peer, while the listening side reports errno 0.
    const char *expect;
  } cases[] = {
      {Kind::Tty, {}, "Failed to read data \n recv(..,4,...)=0 - short read"},
      {Kind::Tty, {0, 0}, "Failed to read data \n recv(..,4,...)=2 - short read"},
      {Kind::Tty, concat(be32(100), pattern(10)), ""},
      {Kind::BsdOut, {}, "Connection closed by peer"},
      {Kind::BsdOut, concat(be32(100), pattern(10)),
       "Failed to receive data \nrecv(len=100)\n- Connection closed by peer\n"},
      {Kind::BsdListen, {}, "Failed to receive packet header, recv()=-1 - Success (errno=0)"},
      {Kind::BsdListen, concat(be32(100), pattern(10)),
       "Failed to receive data \nrecv(len=100)\n- Connection closed by peer\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " after " + std::to_string(c.sent.size()) +
                 " bytes");
    Link l;
    open_link(l, c.kind);
    if (!c.sent.empty()) write_raw(l.peer, c.sent);
    // Bytes already written are still delivered before the end of the stream, so each case breaks
    // off at a known place in the packet.
    l.close_peer();
    Bytes buf(256);
    size_t len = 999;
    EXPECT_EQ(NETReceive(l.conn, buf.data(), buf.size(), &len), 1);
    EXPECT_EQ(error_of(l.conn), c.expect);
  }
}

TEST_F(Net, SendingToAPeerThatWentAwayFailsWithoutSignal) {
  // The default action of SIGPIPE would end this test program.
  struct sigaction dfl {
  }, old{};
  // Set explicitly, because a handler or an ignored signal taken over from the environment would
  // hide a SIGPIPE that was raised.
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, &old);
  for (Kind kind : kAllKinds) {
    SCOPED_TRACE(kind_name(kind));
    Link l;
    open_link(l, kind);
    l.close_peer();
    Bytes payload = pattern(1000);
    int rc = 0;
    // Over TCP the first sends may still succeed: the kernel accepts the data and learns of the
    // closed peer only when a reset comes back. The loop therefore repeats until a send fails.
    for (int i = 0; i < 100 && rc == 0; i++) rc = NETSend(l.conn, payload.data(), payload.size());
    EXPECT_EQ(rc, 1);
    EXPECT_FALSE(error_of(l.conn).empty());
  }
  {
    // A pipe whose reader is gone, through the TTY driver.
    int p[2];
    // MSG_NOSIGNAL exists only for sockets, so on a pipe the driver has to hold off SIGPIPE by
    // other means.
    ASSERT_EQ(pipe(p), 0);
    ::close(p[0]);
    NetInstance *inst = nullptr;
    NetConnection *conn = nullptr;
    ASSERT_EQ(NETInitialise(kTty, &inst), 0);
    ASSERT_EQ(NETConnect(inst, 1, nullptr, p[1], &conn), 0);
    EXPECT_EQ(NETSend(conn, "abc", 3), 1);
    // The length 7 is the 4-byte header plus "abc", tried as one write; errno 32 is EPIPE.
    EXPECT_NE(error_of(conn).find("Failed to write data \nsend(len=7)=-1- errno=32("),
              std::string::npos)
        << error_of(conn);
    sigset_t pending;
    sigpending(&pending);
    // Blocking the signal alone would leave it pending, to strike when it is unblocked. It must be
    // gone altogether.
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    NETDisconnect(conn);
    NETTerminate(inst);
    ::close(p[1]);
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(Net, TtyDriverWorksOnPipesAndLeavesTheDescriptorOpen) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  NetInstance *inst = nullptr;
  NetConnection *in = nullptr, *out = nullptr;
  ASSERT_EQ(NETInitialise(kTty, &inst), 0);
  // A pipe carries data one way, so each end gets its own connection; both share one instance.
  ASSERT_EQ(NETConnect(inst, 1, nullptr, p[0], &in), 0);
  ASSERT_EQ(NETConnect(inst, 1, nullptr, p[1], &out), 0);
  Bytes payload = pattern(3000);
  // Header and payload, 3004 bytes, must fit in the pipe's buffer, as the receive starts only
  // after this returns.
  ASSERT_EQ(NETSend(out, payload.data(), payload.size()), 0) << error_of(out);
  Bytes buf(4096);
  size_t len = 0;
  ASSERT_EQ(NETReceive(in, buf.data(), buf.size(), &len), 0) << error_of(in);
  ASSERT_EQ(len, payload.size());
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + len), payload);
  NETDisconnect(in);
  NETDisconnect(out);
  NETTerminate(inst);
  // F_GETFD fails on a closed descriptor, so this shows that disconnecting left both ends to the
  // caller.
  EXPECT_NE(fcntl(p[0], F_GETFD), -1);
  EXPECT_NE(fcntl(p[1], F_GETFD), -1);
  ::close(p[0]);
  ::close(p[1]);
}

TEST_F(Net, TtyIdleLimitEndsASilentWait) {
  // Each case: the idle-limit slot, and whether a packet that comes after 1.5 s still arrives.
  // The limits are whole seconds, so the cases wait side by side, each on a link of its own.
  struct Case {
    const char *slot;
    // A limit of 1 ends before the packet at 1.5 s, and 2 outlasts it. The text "1x" must not be
    // read as 1, and the empty, negative and overflowing values must not cut the wait short
    // either.
    bool arrives;
  } cases[] = {
      {"1", false}, {"2", true},  {"1x", true},
      {"", true},   {"-1", true}, {"99999999999999999999", true},
  };
  constexpr size_t count = std::size(cases);
  // Each receiver thread writes its own element and the test reads them after joining, so no lock
  // is needed.
  struct Outcome {
    int rc = -1;
    size_t len = 0;
    Clock::duration waited{};
  };
  Link links[count];
  Outcome outcomes[count];
  for (size_t i = 0; i < count; i++) {
    Options opts;
    opts.set(NET_OPT_IDLE_LIMIT, cases[i].slot);
    open_link(links[i], Kind::Tty, opts);
    // Stops before threads are started on links that are only half open.
    if (HasFatalFailure()) return;
  }
  std::vector<std::thread> receivers;
  for (size_t i = 0; i < count; i++) {
    // The index is captured by value because the loop changes it while the threads run.
    receivers.emplace_back([&, i] {
      std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        write_raw(links[i].peer, concat(be32(3), text_bytes("abc")));
      });
      uint8_t buf[8];
      auto start = Clock::now();
      outcomes[i].rc = NETReceive(links[i].conn, buf, sizeof buf, &outcomes[i].len);
      outcomes[i].waited = Clock::now() - start;
      // In the case that timed out, this write still comes about half a second after the receive
      // ended, so the thread must be waited for while the link is alive.
      late.join();
    });
  }
  for (std::thread &t : receivers) t.join();
  for (size_t i = 0; i < count; i++) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(outcomes[i].rc, c.arrives ? 0 : 1);
    if (c.arrives) {
      EXPECT_EQ(outcomes[i].len, 3u);
    } else {
      EXPECT_GE(outcomes[i].waited, std::chrono::milliseconds(950));  // not before the limit
      EXPECT_EQ(error_of(links[i].conn), "");  // the idle limit has no text of its own
    }
  }
}

TEST_F(Net, TtyWithIdleLimitReadsWholePacketsWhateverTheTiming) {
  // Each case: the pieces the peer writes, and the pause before each. A packet there at once is
  // found while the receive still watches the socket; a later one after it went to sleep.
  using namespace std::chrono_literals;
  // The first packet is 204 bytes and the second 7, so offsets into the joined bytes run from 0 to
  // 211.
  Bytes first = concat(be32(200), pattern(200));
  Bytes second = concat(be32(3), text_bytes("xyz"));
  Bytes both = concat(first, second);
  struct Piece {
    std::chrono::milliseconds pause;
    size_t from, to;
  };
  struct Case {
    const char *name;
    std::vector<Piece> pieces;
  } cases[] = {
      {"two packets in one write, at once", {{0ms, 0, both.size()}}},
      {"two packets in one write, late", {{60ms, 0, both.size()}}},
      {"header split, payload late", {{0ms, 0, 2}, {30ms, 2, 4}, {60ms, 4, both.size()}}},
      {"payload cut inside, then the second packet",
       {{0ms, 0, 104}, {40ms, 104, first.size()}, {40ms, first.size(), both.size()}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Link l;
    Options opts;
    // Well above the pauses, which add up to less than 0.1 s in each case, so the limit is
    // switched on but does not run out.
    opts.set(NET_OPT_IDLE_LIMIT, "5");
    open_link(l, Kind::Tty, opts);
    std::thread writer([&] {
      for (const Piece &p : c.pieces) {
        std::this_thread::sleep_for(p.pause);
        write_raw(l.peer, Bytes(both.begin() + long(p.from), both.begin() + long(p.to)));
      }
    });
    Bytes buf(256);
    size_t len = 0;
    int rc1 = NETReceive(l.conn, buf.data(), buf.size(), &len);
    // Copied at once, because the second receive writes into the same buffer.
    Bytes got1(buf.begin(), buf.begin() + long(len));
    // When both packets came in one write, the first receive may have read past its own packet.
    // The surplus has to be kept for this call, or it would wait for bytes that were already
    // taken.
    int rc2 = NETReceive(l.conn, buf.data(), buf.size(), &len);
    Bytes got2(buf.begin(), buf.begin() + long(len));
    writer.join();
    // The checks wait until the writer has been joined; an ASSERT that returned earlier would
    // destroy a running thread.
    ASSERT_EQ(rc1, 0) << error_of(l.conn);
    EXPECT_EQ(got1, pattern(200));
    ASSERT_EQ(rc2, 0) << error_of(l.conn);
    EXPECT_EQ(got2, text_bytes("xyz"));
  }
}

TEST_F(Net, AServingSideAnswersEveryRequestWhateverThePauseBeforeIt) {
  // The client calls in a tight loop, then pauses for each length in turn (within the watch,
  // around its end, long past it) and calls in a loop again: each request arrives whole and in
  // order, whether the serving side was still watching or asleep; a TTY idle limit well above the
  // pauses never ends the conversation.
  using namespace std::chrono_literals;
  const std::chrono::microseconds pauses[] = {0us, 20us,  150us, 250us,  5ms, 0us,
                                              0us, 400ms, 0us,   1200ms, 0us};
  for (Kind kind : {Kind::Tty, Kind::BsdListen}) {
    SCOPED_TRACE(kind_name(kind));
    Link l;
    Options opts;
    if (kind == Kind::Tty) opts.set(NET_OPT_IDLE_LIMIT, "3");
    open_link(l, kind, opts);
    constexpr int kLoop = 50;  // quick calls before and after each pause
    std::vector<Bytes> replies;
    std::thread client([&] {
      int n = 0;
      for (auto pause : pauses) {
        // The number n runs on across the rounds, so with 11 pauses and 50 calls each the requests
        // carry 0 to 549.
        for (int i = 0; i < kLoop; i++, n++) {
          if (i == 0) std::this_thread::sleep_for(pause);
          write_raw(l.peer, concat(be32(4), be32(uint32_t(n))));
          replies.push_back(read_raw(l.peer, 8));
          // An empty reply means end of stream or 2 seconds of silence. Returning here keeps the
          // join below from hanging when the serving loop has broken off.
          if (replies.back().empty()) return;  // the serving side stopped answering
        }
      }
    });
    const int total = int(std::size(pauses)) * kLoop;
    int served = 0;
    for (; served < total; served++) {
      uint8_t buf[16];
      size_t len = 0;
      if (NETReceive(l.conn, buf, sizeof buf, &len) != 0) break;
      // Comparing with the running count catches a lost, repeated or reordered request as well as
      // a damaged one.
      if (len != 4 || Bytes(buf, buf + 4) != be32(uint32_t(served))) break;
      if (NETSend(l.conn, buf, len) != 0) break;
    }
    client.join();
    EXPECT_EQ(served, total) << error_of(l.conn);
    // The size is asserted first because the loop below indexes the replies up to the total.
    ASSERT_EQ(replies.size(), size_t(total));
    for (int n = 0; n < total; n++)
      ASSERT_EQ(replies[size_t(n)], concat(be32(4), be32(uint32_t(n)))) << n;
  }
}

TEST_F(Net, TtyIdleLimitAlsoBoundsAStalledPacket) {
  Link l;
  Options opts;
  opts.set(NET_OPT_IDLE_LIMIT, "1");
  open_link(l, Kind::Tty, opts);
  // The header promises 10 bytes and 4 arrive. A limit that covered only the wait for a header
  // would leave the receive stuck in the payload.
  write_raw(l.peer, concat(be32(10), pattern(4)));
  uint8_t buf[16];
  size_t len = 0;
  auto start = Clock::now();
  EXPECT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST_F(Net, TtyIdleLimitBoundsAPacketWhoseBytesTrickleIn) {
  // One byte every 300 ms would keep a receive going for 6 s if each byte restarted the limit.
  Link l;
  Options opts;
  opts.set(NET_OPT_IDLE_LIMIT, "1");
  open_link(l, Kind::Tty, opts);
  // 20 bytes at 300 ms apart make the 6 seconds. Under a limit of 1 second for the whole packet,
  // the receive has to end before the 2.5 seconds checked below.
  Bytes packet = concat(be32(16), pattern(16));
  // Atomic because the test sets it while the writer reads it. It spares the test the rest of the
  // slow writing once the receive has ended.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint8_t byte : packet) {
      if (stop) break;
      write_raw(l.peer, Bytes{byte});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  uint8_t buf[32];
  size_t len = 0;
  auto start = Clock::now();
  EXPECT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2500));
  stop = true;
  writer.join();
}

TEST_F(Net, BsdConnectingSideWaitsForTheFirstPacketOnlyTheConnectPhaseLimit) {
  // A peer that accepted and says nothing: the first receive ends after the limit, with the
  // time-out's text; once a first packet came, later receives are not bounded by it.
  Link l;
  Options opts;
  opts.set(NET_OPT_CONNECT_LIMIT, "1");
  open_link(l, Kind::BsdOut, opts);
  uint8_t buf[8];
  size_t len = 0;
  auto start = Clock::now();
  EXPECT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 1);
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // ETIMEDOUT sets this limit apart from the plain receive time-out, which reports EAGAIN in
  // BsdReceiveTimeOutEndsAWaitForAHeader.
  EXPECT_EQ(error_of(l.conn),
            "Failed to receive packet header, recv()=-1 - Connection timed out (errno=" +
                std::to_string(ETIMEDOUT) + ")");

  // The same options on a new link, but with the first packet already sent. The second then comes
  // after 1.5 s, beyond the limit of 1, and must still arrive.
  Link later;
  open_link(later, Kind::BsdOut, opts);
  write_raw(later.peer, concat(be32(1), text_bytes("a")));
  ASSERT_EQ(NETReceive(later.conn, buf, sizeof buf, &len), 0);
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    write_raw(later.peer, concat(be32(1), text_bytes("b")));
  });
  EXPECT_EQ(NETReceive(later.conn, buf, sizeof buf, &len), 0) << error_of(later.conn);
  writer.join();
}

TEST_F(Net, BsdReceiveTimeOutEndsAWaitForAHeader) {
  for (Kind kind : {Kind::BsdOut, Kind::BsdListen}) {
    SCOPED_TRACE(kind_name(kind));
    Link l;
    Options opts;
    // Unlike the connect-phase limit, this one is tested on both BSD roles, with no packet
    // received before it runs out.
    opts.set(NET_OPT_RCVTIMEO, "1");
    open_link(l, kind, opts);
    uint8_t buf[8];
    size_t len = 0;
    auto start = Clock::now();
    EXPECT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 1);
    auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(error_of(l.conn),
              "Failed to receive packet header, recv()=-1 - Resource temporarily unavailable "
              "(errno=" +
                  std::to_string(EAGAIN) + ")");
  }
}

TEST_F(Net, BsdOptionErrorsAreNamed) {
  std::string port = std::to_string(closed_port());
  struct Case {
    const char *name;
    int listen;
    // A null entry leaves its slot unset below, which gives the "Missing" texts; a port that is
    // present but zero, not numeric or above 65535 is called invalid and quoted.
    const char *host, *port;
    const char *expect;
  } cases[] = {
      {"listen without port", 1, nullptr, nullptr, "Missing Port\n"},
      {"connect without port", 0, "127.0.0.1", nullptr, "Missing Port\n"},
      {"port zero", 1, nullptr, "0", "Invalid Port 0\n"},
      {"port not a number", 0, "127.0.0.1", "abc", "Invalid Port abc\n"},
      {"port too large", 1, nullptr, "70000", "Invalid Port 70000\n"},
      {"connect without host", 0, nullptr, port.c_str(), "Missing Host\n"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Options opts;
    if (c.host) opts.set(NET_OPT_HOST, c.host);
    if (c.port) opts.set(NET_OPT_PORT, c.port);
    EXPECT_EQ(failed_bsd_connect(c.listen, opts), c.expect);
  }
}

TEST_F(Net, ConnectingToAClosedPortGivesUpAfterTheAttempts) {
  std::string port = std::to_string(closed_port());
  struct Case {
    const char *attempts;
    // The number of attempts expected in the message. A missing count and a negative one both fall
    // back to 5.
    long tried;
  } cases[] = {
      {"3", 3},
      {nullptr, 5},
      {"-2", 5},
      {"1", 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.attempts ? c.attempts : "default");
    Options opts;
    opts.set(NET_OPT_HOST, "127.0.0.1").set(NET_OPT_PORT, port);
    if (c.attempts) opts.set(NET_OPT_ATTEMPTS, c.attempts);
    Clock::duration took{};
    EXPECT_EQ(failed_bsd_connect(0, opts, &took),
              "Connection refused, connect(), after " + std::to_string(c.tried) + " attempts\n");
    // The pauses between attempts grow by 0.1 s: 0.1 + 0.2 + ... for each attempt made.
    EXPECT_GE(took, std::chrono::milliseconds(100 * c.tried * (c.tried + 1) / 2 - 20));
  }
}

TEST_F(Net, ConnectPhaseLimitCutsTheAttemptsShort) {
  Options opts;
  // With growing pauses, 100 attempts would take over 8 minutes, so it must be the 1-second limit
  // that ends this connect.
  opts.set(NET_OPT_HOST, "127.0.0.1")
      .set(NET_OPT_PORT, std::to_string(closed_port()))
      .set(NET_OPT_ATTEMPTS, "100")
      .set(NET_OPT_CONNECT_LIMIT, "1");
  // The connect phase installs no signal handler and leaves a caller's alarm alone.
  struct sigaction mine {
  }, before{}, after{};
  mine.sa_handler = [](int) {};
  sigaction(SIGALRM, &mine, &before);
  // An alarm far in the future that belongs to the caller. Had the connect phase used alarm()
  // itself, this one would be replaced or cancelled.
  alarm(100);
  Clock::duration took{};
  EXPECT_EQ(failed_bsd_connect(0, opts, &took), "Connection attempt timed out\n");
  EXPECT_GE(took, std::chrono::milliseconds(950));
  EXPECT_LT(took, std::chrono::seconds(5));
  // Cancels the alarm and returns the seconds that were left. The connect took less than 5 of the
  // 100, so more than 90 must remain.
  unsigned left = alarm(0);
  EXPECT_GT(left, 90u);
  // One call puts the old handler back and reports the one in force until now, which must still be
  // the test's own.
  sigaction(SIGALRM, &before, &after);
  EXPECT_EQ(after.sa_handler, mine.sa_handler);
}

TEST_F(Net, ConnectsByHostNameAndTalksBothWays) {
  uint16_t port = 0;
  int lfd = raw_listener(&port);
  ASSERT_GE(lfd, 0);
  Options opts;
  // The listener is bound to the IPv4 loopback address alone, so the name has to lead there.
  opts.set(NET_OPT_HOST, "localhost").set(NET_OPT_PORT, std::to_string(port));
  NetInstance *inst = nullptr;
  NetConnection *conn = nullptr;
  ASSERT_EQ(NETInitialise(kBsd, &inst), 0);
  ASSERT_EQ(NETConnect(inst, 0, opts.get(), -1, &conn), 0) << error_of(conn);
  int peer = ::accept(lfd, nullptr, nullptr);
  ::close(lfd);
  ASSERT_GE(peer, 0);
  write_raw(peer, concat(be32(5), text_bytes("hello")));
  char buf[16];
  size_t len = 0;
  ASSERT_EQ(NETReceive(conn, buf, sizeof buf, &len), 0) << error_of(conn);
  // The packet carries no terminating zero, so the string is built from the length.
  EXPECT_EQ(std::string(buf, len), "hello");
  ASSERT_EQ(NETSend(conn, "pong", 4), 0);
  EXPECT_EQ(read_raw(peer, 8), concat(be32(4), text_bytes("pong")));
  // Disconnecting shuts our side down first, so the peer sees the end of the stream.
  std::thread closer([&] {
    // This runs beside NETDisconnect so that the far end is still open, and reading, while our
    // side shuts down; it closes only after the read has ended.
    EXPECT_TRUE(read_raw(peer, 1, 3000).empty());
    ::close(peer);
  });
  NETDisconnect(conn);
  closer.join();
  NETTerminate(inst);
}

TEST_F(Net, ListeningSideServesExactlyOneConnection) {
  Link l;
  open_link(l, Kind::BsdListen);
  // The far end's peer is the listening port; after the one accept nothing listens there.
  sockaddr_in server{};
  socklen_t alen = sizeof server;
  // An accepted socket keeps the local port of its listener, so the far end can learn the port
  // that open_link picked.
  ASSERT_EQ(getpeername(l.peer, reinterpret_cast<sockaddr *>(&server), &alen), 0);
  int second = raw_connect(ntohs(server.sin_port));
  EXPECT_EQ(second, -1);
  if (second >= 0) ::close(second);
  // The one conversation works in both directions.
  write_raw(l.peer, concat(be32(2), text_bytes("hi")));
  char buf[8];
  size_t len = 0;
  ASSERT_EQ(NETReceive(l.conn, buf, sizeof buf, &len), 0);
  EXPECT_EQ(std::string(buf, len), "hi");
}

TEST_F(Net, ListeningOnAPortInUseFailsToBind) {
  uint16_t port = 0;
  int lfd = raw_listener(&port);
  ASSERT_GE(lfd, 0);
  // Bound on the loopback address only: binding every address of the same port collides.
  Options opts;
  opts.set(NET_OPT_PORT, std::to_string(port));
  // The raw listener stays open until after this call, so the port is in use for the whole
  // attempt.
  EXPECT_EQ(failed_bsd_connect(1, opts),
            "Failed to bind socket \nbind()\n- Address already in use\n");
  ::close(lfd);
}

TEST_F(Net, DriverErrorWithoutChannelSaysNoMessage) {
  const char *text = nullptr;
  for (int i = 0; i < available_drv_count; i++) {
    SCOPED_TRACE(available_drvs[i].name);
    // Goes through the driver's own table entry and not through NETError, which answers "unknown
    // error" when it has neither an instance nor a connection.
    available_drvs[i].error(nullptr, &text);
    EXPECT_STREQ(text, "no message");
  }
}

}  // namespace
