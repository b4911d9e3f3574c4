// tests/rpc/marshal_test.cpp — the bytes the RPC runtime puts on the wire and how it reads
// them: frames, scalars, blocks, compression, byte swapping, pointer tables, negotiation texts,
// the function table and the float store format.
//
// One side of each conversation is a real handle on the TTY driver over a socketpair; the
// other side is this test, reading and writing raw packets, so every byte can be checked.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zorpc.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Used twice: RPCConnect gets it in Link::connect, and kVersion embeds it in the version text. The
// two must agree, since a peer announcing another uid is refused with RPC_E_BADUID.
const char kUid[] = "2002-02001-0000000002001";

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Puts one packet on the wire: a 4-byte big-endian length, then the payload, in a single write. An
// empty payload is legal and sends just four zero bytes. A failed ASSERT here leaves this helper
// alone; the calling test goes on.
void write_packet(int fd, const Bytes &payload) {
  Bytes wire = {uint8_t(payload.size() >> 24), uint8_t(payload.size() >> 16),
                uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  wire.insert(wire.end(), payload.begin(), payload.end());
  ASSERT_EQ(write(fd, wire.data(), wire.size()), ssize_t(wire.size()));
}

// Text messages travel with their terminating NUL, which is counted in the packet length.
void write_text(int fd, std::string_view text) {
  Bytes b = bytes_of(text);
  b.push_back(0);
  write_packet(fd, b);
}

// Collects exactly n bytes however the stream splits them. The 5-second limit restarts with every
// piece received, so it bounds silence and not the total time. End of stream and read errors also
// give false.
bool read_exact(int fd, uint8_t *out, size_t n) {
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return false;
    ssize_t got = read(fd, out, n);
    if (got <= 0) return false;
    out += got;
    n -= size_t(got);
  }
  return true;
}

// The next packet the handle sent; fails the test on a time-out.
Bytes read_packet(int fd) {
  uint8_t header[4];
  if (!read_exact(fd, header, 4)) {
    ADD_FAILURE() << "no packet arrived";
    // An empty result can mean a time-out or a genuine zero-length packet; the recorded failure
    // tells them apart. Loops that read until a marker must therefore stop on empty as well.
    return {};
  }
  // The first byte is widened to unsigned before the shift because a value of 128 or more shifted
  // by 24 would not fit in an int. The others stay within int range.
  uint32_t n = uint32_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
  Bytes payload(n);
  if (n > 0 && !read_exact(fd, payload.data(), n)) ADD_FAILURE() << "short packet";
  return payload;
}

// Waits 100 ms for silence. A hang-up wakes poll too, so a closed other end counts as something
// pending.
bool nothing_pending(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 100) == 0;
}

// Declared ahead of PeerParams, whose default member value calls it.
std::string native_mark();

struct PeerParams;
PeerParams peer_with(const char *pointer_size, const char *tracing, std::string endianness,
                     const char *compression);

// The two bytes of 0x1199 as they lie in memory: 0x99 0x11 on a little-endian host, 0x11 0x99 on a
// big-endian one. The explicit length of 2 is needed because m has no terminator.
std::string native_mark() {
  uint16_t v = 0x1199;
  char m[2];
  std::memcpy(m, &v, 2);
  return std::string(m, 2);
}
std::string other_mark() {
  std::string m = native_mark();
  return std::string{m[1], m[0]};
}

// What a peer announces in its parameter message.
struct PeerParams {
  std::string system = "Linux";
  std::string pointer_size = "8";
  // Empty by default, which leaves both trace flags off whatever the local handle has set.
  std::string tracing;
  std::string endianness = native_mark();
  std::string compression = "1";
  // Joins the fields as number, colon, value, caret. An empty value still keeps its field, so
  // default tracing appears as "05:^". The values must not contain a caret, as that ends a field.
  std::string text() const {
    return "01:" + system + "^02:6.1^03:x86_64^04:" + pointer_size + "^05:" + tracing +
           "^06:" + endianness + "^07:" + compression + "^";
  }
};

PeerParams peer_with(const char *pointer_size, const char *tracing, std::string endianness,
                     const char *compression) {
  PeerParams p;
  p.pointer_size = pointer_size;
  p.tracing = tracing;
  p.endianness = endianness;
  p.compression = compression;
  return p;
}

// Looks the driver up by name, so the tests don't depend on its position. The loop ends when
// enumeration fails past the last driver, giving -1. The handle must be initialised first,
// otherwise enumeration fails at index 0.
int tty_index(RpcHandle *h) {
  for (int i = 0;; i++) {
    const char *name = nullptr, *description = nullptr;
    if (RPCEnumerateTransports(h, i, &name, &description) != 0) return -1;
    if (std::strcmp(name, "*TTY Driver") == 0) return i;
  }
}

std::string error_text(RpcHandle *h) {
  const char *text = nullptr;
  RPCReportError(h, &text);
  // A null text becomes an empty string, because building a std::string from a null pointer is
  // undefined.
  return text != nullptr ? text : "";
}

// A socketpair whose first end belongs to a handle and whose second end is the test's.
struct Link {
  int fds[2] = {-1, -1};
  // Stays null until prepare() runs, and the destructor then skips the handle calls.
  RpcHandle *h = nullptr;
  // SOCK_SEQPACKET keeps each write of the handle a record of its own.
  explicit Link(int type = SOCK_STREAM) { EXPECT_EQ(socketpair(AF_UNIX, type, 0, fds), 0); }
  // The order matters: RPCFreeHandle refuses a handle that is connected or still initialised, so
  // disconnect and terminate come first. Their results are ignored, because a failed connect may
  // already have run the disconnect. The descriptors are closed after the handle is gone.
  ~Link() {
    if (h != nullptr) {
      RPCDisconnect(h);
      RPCTerminate(h);
      RPCFreeHandle(h);
    }
    close(fds[0]);
    close(fds[1]);
  }
  int peer() const { return fds[1]; }

  // Prepares a handle of `mode` on our end, up to the connect.
  void prepare(int mode, const char *tracing = nullptr) {
    // Mode 0 makes the exporting side and mode 1 the importing side. Tracing is set before
    // RPCInitialise, and a null tracing argument leaves the handle's own setting alone.
    h = RPCAllocHandle();
    ASSERT_NE(h, nullptr);
    if (tracing != nullptr) SetTracing(h, tracing);
    ASSERT_EQ(RPCInitialise(h, mode, fds[0]), 0);
  }
  int connect(int index_override = -1) {
    int tty = index_override >= 0 ? index_override : tty_index(h);
    EXPECT_EQ(
        RPCSetTransportOpts(h, tty, nullptr, nullptr, nullptr, nullptr, nullptr, "15", nullptr), 0);
    // Version 2.0 and the uid match kVersion, so a preamble built from kVersion is accepted and a
    // change to one of the three parts is refused.
    return RPCConnect(h, 2, 0, kUid);
  }

  // An exporting handle with `table`, negotiated against `peer`; returns the packets it sent.
  std::vector<Bytes> exporter(const PeerParams &peer, const FunctionEntry *table = nullptr,
                              const char *tracing = nullptr) {
    // Everything runs on one thread, so the peer's parameters must already sit in the socket when
    // RPCConnect waits for them. Likewise all that the handle sends has to fit in the socket
    // buffer until it is read below.
    prepare(0, tracing);
    if (table != nullptr) {
      EXPECT_EQ(RPCExport(h, table), 0);
    }
    write_text(this->peer(), peer.text());
    EXPECT_EQ(connect(), 0) << error_text(h);
    std::vector<Bytes> sent;
    // Reads up to and including the closing 'C' packet. The empty check ends the loop after a
    // time-out, where 'C' would not come.
    for (;;) {
      sent.push_back(read_packet(this->peer()));
      if (sent.back() == Bytes{'C'} || sent.back().empty()) break;
    }
    return sent;
  }

  // An importing handle that reads the given preamble; returns RPCConnect's result.
  int importer(const std::vector<Bytes> &preamble) {
    // The whole preamble is queued before the connect, because RPCConnect reads it on this same
    // thread.
    prepare(1);
    for (const Bytes &b : preamble) write_packet(peer(), b);
    return connect();
  }
};

// Same layout as write_text sends, but returned as a payload so that it can be compared or queued.
Bytes text_packet(std::string_view s) {
  Bytes b = bytes_of(s);
  b.push_back(0);
  return b;
}

// Builds what an exporting side says, in its required order: magic, version, parameters, the 'A'
// that opens the function table, one text per function, and the closing 'C'. Callers damage one
// piece at a time to test the importing side.
std::vector<Bytes> exporter_preamble(const std::string &magic, const std::string &version,
                                     const std::string &params,
                                     const std::vector<std::string> &functions) {
  std::vector<Bytes> p = {text_packet(magic), text_packet(version), text_packet(params), {'A'}};
  for (const std::string &f : functions) p.push_back(text_packet(f));
  p.push_back({'C'});
  return p;
}

const std::string kVersion = std::string("2:0:") + kUid;

// The top byte is made unsigned before its shift, which turns the whole expression unsigned; the
// final cast brings back negative values.
int32_t le32(const uint8_t *p) {
  return int32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

// Repeats a 19-character text; the modulus keeps the literal's NUL out. The repetition makes
// blocks compress well, and as no byte is zero, a zero-filled gap in a received block shows up in
// a comparison.
Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t("zotav gateway rows "[i % 19]);
  return b;
}

// ---- frames ------------------------------------------------------------------------------

TEST(Frames, ScalarsNeverStraddleAPacketAndBulkBytesFillIt) {
  Link link;
  link.exporter(PeerParams{});
  RpcHandle *h = link.h;
  // 4094 bytes in the frame: the next int16 would reach the capacity, so it starts a packet.
  Bytes filler = pattern(4089);
  // The count to 4094 is 1 for the 'D', 4 for the int32 and 4089 filler bytes. Adding the int16
  // would give 4096, which is already too much for a scalar, although bulk bytes may fill a packet
  // to exactly that size.
  ASSERT_EQ(RPCStartOFrame(h), 0);
  ASSERT_EQ(RPCPushInt32(h, 7, "x"), 0);
  for (uint8_t b : filler) ASSERT_EQ(RPCPushByte(h, b, "b"), 0);
  ASSERT_EQ(RPCPushInt16(h, 0x0102, "v"), 0);
  ASSERT_EQ(RPCPostFrame(h), 0);
  Bytes first = read_packet(link.peer());
  Bytes second = read_packet(link.peer());
  ASSERT_EQ(first.size(), 4094u);
  EXPECT_EQ(first[0], 'D');
  EXPECT_EQ(le32(&first[1]), 7);
  // The continuation packet has no 'D' of its own; that byte opens a message, not a packet. The
  // int16 0x0102 travels low byte first.
  EXPECT_EQ(second, (Bytes{0x02, 0x01}));

  // A 4096-byte block after 100 bytes: the first packet is filled to 4096 bytes, 104 remain.
  Link plain;
  PeerParams peer;
  // Without this the 4096-byte block would be compressed, as it lies between 500 and 32768 bytes,
  // and the packet sizes could not be predicted.
  peer.compression = "0";
  plain.exporter(peer);
  h = plain.h;
  Bytes block = pattern(4096);
  ASSERT_EQ(RPCStartOFrame(h), 0);
  // The 'D' and these 99 bytes make 100, and the block's length word ends at 104. That leaves 4096
  // - 104 = 3992 block bytes for the first packet and 4096 - 3992 = 104 for the second.
  for (int i = 0; i < 99; i++) ASSERT_EQ(RPCPushByte(h, uint8_t(i), "b"), 0);
  ASSERT_EQ(RPCPushDesc(h, 4096, block.data(), "blk"), 0);
  ASSERT_EQ(RPCPostFrame(h), 0);
  first = read_packet(plain.peer());
  second = read_packet(plain.peer());
  ASSERT_EQ(first.size(), 4096u);
  ASSERT_EQ(second.size(), 104u);
  EXPECT_EQ(le32(&first[100]), 4096);
  Bytes joined(first.begin() + 104, first.end());
  joined.insert(joined.end(), second.begin(), second.end());
  EXPECT_EQ(joined, block);
}

// Collects one posted message's payload bytes, packets joined.
Bytes message(int fd, size_t total) {
  // With a total of 0 it returns at once without waiting, which happens when the first packet
  // already held the whole message. An empty packet stops the loop early and the caller's
  // comparison then fails.
  Bytes all;
  while (all.size() < total) {
    Bytes p = read_packet(fd);
    if (p.empty()) break;
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

TEST(Frames, BlocksAreCompressedOnlyBetween500And32768Bytes) {
  Link link;
  link.exporter(PeerParams{});
  RpcHandle *h = link.h;
  ASSERT_TRUE(RPCGetFlags(h) & RPC_F_COMPRESS);
  struct Case {
    int32_t length;
    bool compressed;
  } cases[] = {{499, false}, {500, true}, {32768, true}, {32769, false}};
  // Both limits are inclusive, so the cases sit on either side of them. The same handle serves all
  // four; bytes left over from one case would spoil the next.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    Bytes block = pattern(size_t(c.length));
    ASSERT_EQ(RPCStartOFrame(h), 0);
    ASSERT_EQ(RPCPushDesc(h, c.length, block.data(), "blk"), 0);
    ASSERT_EQ(RPCPostFrame(h), 0);
    Bytes first = read_packet(link.peer());
    ASSERT_GE(first.size(), 9u);
    EXPECT_EQ(le32(&first[1]), c.length);
    if (!c.compressed) {
      // An uncompressed block has 5 bytes in front: 'D' and the length. For 499 bytes the first
      // packet holds all 504, so nothing more is read; the 32769-byte block goes on over further
      // packets.
      Bytes rest = message(link.peer(), size_t(c.length) + 5 - first.size());
      first.insert(first.end(), rest.begin(), rest.end());
      EXPECT_EQ(Bytes(first.begin() + 5, first.end()), block);
      continue;
    }
    // A compressed block carries two length words, the original length and then the packed length,
    // so its data starts at offset 9.
    int32_t packed = le32(&first[5]);
    ASSERT_GT(packed, 0);
    ASSERT_LT(packed, c.length);
    Bytes rest = message(link.peer(), size_t(packed) + 9 - first.size());
    first.insert(first.end(), rest.begin(), rest.end());
    ASSERT_EQ(first.size(), size_t(packed) + 9);
    Bytes out(size_t(c.length));
    // In and out argument: it goes in as the room in the output buffer and comes back as the
    // number of bytes produced.
    lzo_uint produced = out.size();
    ASSERT_EQ(
        lzo1x_decompress_safe(first.data() + 9, lzo_uint(packed), out.data(), &produced, nullptr),
        LZO_E_OK);
    EXPECT_EQ(out, block);
  }
  // A surplus packet after the last case would otherwise go unnoticed.
  EXPECT_TRUE(nothing_pending(link.peer()));
}

// The peer announces the opposite byte order, and the sending side does the swapping. The expected
// bytes are big-endian, as seen from a little-endian host.
TEST(Frames, SwappingSenderReversesIntegersButNeverTheCallersArray) {
  Link link;
  PeerParams peer;
  peer.endianness = other_mark();
  link.exporter(peer);
  RpcHandle *h = link.h;
  ASSERT_TRUE(RPCGetFlags(h) & RPC_F_SWAP);
  // Room for one letter and its NUL. Item 1 reads "Y" on this handle, whose swap flag is set.
  char info[2];
  EXPECT_EQ(RPCGetInfo(h, 1, info, 2), 0);
  EXPECT_STREQ(info, "Y");
  int16_t array[2] = {1, 2};
  ASSERT_EQ(RPCStartOFrame(h), 0);
  ASSERT_EQ(RPCPushInt32(h, 1, "one"), 0);
  // The 4 is a length in bytes, not elements: two int16 values. The length word is swapped as one
  // int32 and the elements one by one, giving 0 0 0 4, 0 1, 0 2.
  ASSERT_EQ(RPCPushInt16Array(h, 4, array, "arr"), 0);
  ASSERT_EQ(RPCPushInt64(h, 0x0102030405060708LL, "wide"), 0);
  ASSERT_EQ(RPCPostFrame(h), 0);
  EXPECT_EQ(read_packet(link.peer()),
            (Bytes{'D', 0, 0, 0, 1, 0, 0, 0, 4, 0, 1, 0, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Swapping in place would have left 256 and 512 in the caller's array.
  EXPECT_EQ(array[0], 1);
  EXPECT_EQ(array[1], 2);
}

TEST(Frames, TextsOfLengthMinusThreeTravelWithTheirNul) {
  Link link;
  link.exporter(PeerParams{});
  RpcHandle *h = link.h;
  ASSERT_EQ(RPCStartOFrame(h), 0);
  // Length -3 makes the runtime measure the text itself: "abc" goes out as length 4 with its NUL
  // included. A null pointer becomes length 0 with no bytes after it.
  ASSERT_EQ(RPCPushDesc(h, -3, "abc", "t"), 0);
  ASSERT_EQ(RPCPushDesc(h, -3, nullptr, "t"), 0);
  ASSERT_EQ(RPCPostFrame(h), 0);
  EXPECT_EQ(read_packet(link.peer()), (Bytes{'D', 4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0}));
}

// The sound packet is 'D' (0x44) and an int16 of 1. A different first byte gives RPC_E_BADSTR and
// a zero-length packet gives RPC_E_EPKT.
TEST(Frames, InputFramesCheckTheirStartAndLength) {
  struct Case {
    Bytes packet;
    int rc;
    int code;
  } cases[] = {
      {{0x44, 0x01, 0x00}, 0, 0},
      {{'X', 0x01, 0x00}, 1, RPC_E_BADSTR},
      {{}, 1, RPC_E_EPKT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    Link link;
    link.exporter(PeerParams{});
    write_packet(link.peer(), c.packet);
    int16_t v = 0;
    // Start and pop are folded into one result, so the cases pin the outcome and the code but not
    // which of the two calls reports it.
    int rc = RPCStartIFrame(link.h);
    if (rc == 0) rc = RPCPopInt16(link.h, &v, "v");
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(RPCGetError(link.h), c.code);
    if (c.rc == 0) {
      EXPECT_EQ(v, 1);
    }
  }
}

// The four bytes AA to DD are skipped and the next two read as 5. If the null destination left the
// read position alone, v would start at 0xAA instead.
TEST(Frames, NullDestinationsStillConsumeTheirBytes) {
  Link link;
  link.exporter(PeerParams{});
  Bytes msg = {'D', 0xAA, 0xBB, 0xCC, 0xDD, 0x05, 0x00};
  write_packet(link.peer(), msg);
  int16_t v = 0;
  ASSERT_EQ(RPCStartIFrame(link.h), 0);
  ASSERT_EQ(RPCPopArray(link.h, 4, 4, nullptr, "skipped"), 0);
  ASSERT_EQ(RPCPopInt16(link.h, &v, "v"), 0);
  EXPECT_EQ(v, 5);
}

TEST(Frames, CompressedLengthsAreBoundedAndMustExpandExactly) {
  Bytes block = pattern(1000);
  // LZO can enlarge data that doesn't compress, so the output buffer must be larger than the
  // input; 2000 bytes is ample for 1000.
  Bytes packed(2000);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  ASSERT_EQ(lzo_init(), LZO_E_OK);
  lzo_uint packed_len = 0;
  ASSERT_EQ(lzo1x_1_compress(block.data(), block.size(), packed.data(), &packed_len, work.data()),
            LZO_E_OK);
  packed.resize(packed_len);
  // The field wire is the packed length handed to RPCPopMem and announced is the expanded length
  // it must reach. The case with 999 reuses the sound stream, which makes 1000 bytes, one more
  // than announced. A packed length of 0 is refused as well, not taken for an empty block.
  struct Case {
    const char *what;
    int32_t wire;
    int32_t announced;
    Bytes bytes;
    int rc;
  } cases[] = {
      {"sound", int32_t(packed_len), 1000, packed, 0},
      {"beyond the staging area", 200000, 1000, Bytes(4000, 0), 1},
      {"zero", 0, 1000, {}, 1},
      {"expands short", int32_t(packed_len), 999, packed, 1},
      {"garbage", 40, 1000, Bytes(40, 0xEE), 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link;
    link.exporter(PeerParams{});
    // The packet holds just the 'D' and the packed bytes. Both lengths are passed to RPCPopMem
    // directly, so they are not on the wire.
    Bytes msg = {'D'};
    msg.insert(msg.end(), c.bytes.begin(), c.bytes.end());
    if (msg.size() > 4096) msg.resize(4096);
    write_packet(link.peer(), msg);
    ASSERT_EQ(RPCStartIFrame(link.h), 0);
    // Sixteen spare bytes of 0x55 lie behind the announced length; the probe at the end of the
    // case reads one of them, out[1001] for 1000.
    Bytes out(size_t(c.announced) + 16, 0x55);
    EXPECT_EQ(RPCPopMem(link.h, c.wire, c.announced, out.data(), "m"), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + 1000), block);
    } else {
      EXPECT_EQ(RPCGetError(link.h), RPC_E_DECOMP);
    }
    EXPECT_EQ(out[size_t(c.announced) + 1], 0x55) << "nothing written past the announced length";
  }
}

TEST(Frames, ExportingSideSendsPointersAsTableIndexesOnly) {
  // A peer with smaller pointers gets indexes of its size; a peer with ours gets indexes of
  // ours, so no address of the server ever leaves it and no peer-made address comes back in.
  struct Case {
    const char *pointer_size;
    unsigned flags;
    int width;
    uint64_t bad;
  } cases[] = {
      {"4", RPC_F_PTR_TABLE | RPC_F_PTR_SIZE_DIFFERS, 4, 3},       // equal to the table's count
      {"8", 0, 8, uint64_t(reinterpret_cast<uintptr_t>(&cases))},  // a real address
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pointer_size);
    Link link;
    PeerParams peer;
    peer.pointer_size = c.pointer_size;
    link.exporter(peer);
    RpcHandle *h = link.h;
    // With equal pointer sizes both flags are clear, yet the checks below still expect indexes;
    // the flags alone don't tell how pointers travel.
    EXPECT_EQ(RPCGetFlags(h) & (RPC_F_PTR_TABLE | RPC_F_PTR_SIZE_DIFFERS), c.flags);
    int a = 0, b = 0;
    ASSERT_EQ(RPCStartOFrame(h), 0);
    RPCPushPtr(h, &a, RPC_PTR, "a");
    RPCPushPtr(h, &b, RPC_PTR, "b");
    // A pointer already in the table gets its old index back, so this sends 1 again and the table
    // doesn't grow.
    RPCPushPtr(h, &a, RPC_PTR, "a again");
    RPCPushPtr(h, nullptr, RPC_PTR, "null");
    ASSERT_EQ(RPCPostFrame(h), 0);
    // An index as it lies on the wire: little-endian, as wide as the peer's pointers. Index 2 is
    // 02 00 00 00 for the 4-byte peer, and has four more zero bytes for the 8-byte one.
    auto index = [&](uint8_t i) {
      Bytes b(size_t(c.width), 0);
      b[0] = i;
      return b;
    };
    Bytes want = {'D'};
    for (uint8_t i : {1, 2, 1, 0}) {
      Bytes b = index(i);
      want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(read_packet(link.peer()), want);
    // Indexes coming back select the table entries; one past the table is refused, and so is
    // anything that is an address rather than an index.
    Bytes msg = {'D'};
    for (uint8_t i : {2, 0}) {
      Bytes b = index(i);
      msg.insert(msg.end(), b.begin(), b.end());
    }
    // Sends the low width bytes of bad, lowest first: 03 00 00 00 in the first case, the full
    // 8-byte address in the second.
    for (int i = 0; i < c.width; i++) msg.push_back(uint8_t(c.bad >> (8 * i)));
    write_packet(link.peer(), msg);
    // Starts at &a so that a pop which succeeds without storing anything is caught by the
    // comparison with &b.
    void *p = &a;
    ASSERT_EQ(RPCStartIFrame(h), 0);
    ASSERT_EQ(RPCPopPtr(h, &p, "b"), 0);
    EXPECT_EQ(p, &b);
    ASSERT_EQ(RPCPopPtr(h, &p, "null"), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(RPCPopPtr(h, &p, "unknown"), 1);
    EXPECT_EQ(RPCGetError(h), RPC_E_HMARSHAL);
  }
}

// ---- negotiation -----------------------------------------------------------------------

void *no_op(ParamRecord *) { return nullptr; }

// The entry keeps the name pointer and not a copy, so the caller's string must outlive the table.
// Parameters after the given ones stay zeroed by the value initialisation. The list length isn't
// checked against the params array.
FunctionEntry entry(const char *name, std::initializer_list<ParamRecord> params) {
  FunctionEntry e{};
  e.name = name;
  e.function = no_op;
  int i = 0;
  for (const ParamRecord &p : params) e.params[i++] = p;
  return e;
}

ParamRecord param(uint32_t type, const char *name) {
  ParamRecord p{};
  p.type = type;
  p.name = name;
  return p;
}

TEST(Negotiation, ExportingSideSpeaksFirstAndPublishesItsTableInReverse) {
  std::vector<FunctionEntry> table;
  table.push_back(entry("tav_checkVersion",
                        {param(RPC_IN_INT32, "tavHandle"), param(RPC_IN_MEM, "versionid"),
                         param(RPC_OUT_INT16, "response"), param(RPC_OUT_INT16, "return_value")}));
  table.push_back(
      entry("JdbcAllocHandle", {param(RPC_IN_HANDLE, "rpc"), param(RPC_OUT_INT32, nullptr),
                                param(RPC_OUT_INT16, "return_value")}));
  std::vector<std::string> names;
  // All names are stored before the first c_str() is taken. Growing the vector moves its strings,
  // and a short string holds its characters inside itself, so earlier pointers would dangle.
  for (int i = 0; i < 19; i++) names.push_back("filler" + std::to_string(i));
  for (const std::string &n : names)
    table.push_back(entry(n.c_str(), {param(RPC_OUT_INT16, "return_value")}));
  // The zeroed entry ends the table, which is passed without a length.
  table.push_back(FunctionEntry{});
  Link link;
  std::vector<Bytes> sent = link.exporter(PeerParams{}, table.data());
  // Magic, version and parameters, then 'A', 21 functions and 'C': 26 packets. Function n is in
  // sent[4 + n], and as the order is reversed, table entry i gets ordinal 20 - i: JdbcAllocHandle
  // at index 1 becomes B19 in sent[23].
  ASSERT_EQ(sent.size(), 3u + 1u + 21u + 1u);
  EXPECT_EQ(sent[0], text_packet("87FA9694"));
  EXPECT_EQ(sent[1], text_packet(kVersion));
  std::string params = "01:" + std::string(ZORPCGetSystemType()) +
                       "^02:" + ZORPCGetSystemInformation() + "^03:" + ZORPCGetProcessorType() +
                       "^04:8^05:^06:" + native_mark() + "^07:1^";
  EXPECT_EQ(sent[2], text_packet(params));
  EXPECT_EQ(sent[3], Bytes{'A'});
  EXPECT_EQ(sent[4], text_packet("B0!filler18!2049!0!return_value!"));
  // The RPC_IN_HANDLE parameter is left out of the published text, and the parameter with a null
  // name is published as "n". The type numbers show the direction: 2050 is an int32 going out,
  // 1026 in the next text an int32 going in.
  EXPECT_EQ(sent[23], text_packet("B19!JdbcAllocHandle!2050!0!n!2049!0!return_value!"));
  EXPECT_EQ(sent[24], text_packet("B20!tav_checkVersion!1026!0!tavHandle!1028!0!versionid!2049!0!"
                                  "response!2049!0!return_value!"));
  EXPECT_EQ(sent[25], Bytes{'C'});
}

// The payloads of a run of whole packets; empty when the run is anything else.
std::vector<Bytes> split_packets(const Bytes &run) {
  std::vector<Bytes> packets;
  size_t at = 0;
  // Stops when fewer than four bytes remain. A stray tail of 1 to 3 bytes then fails the check
  // after the loop, and a length that runs past the end returns empty at once.
  while (at + 4 <= run.size()) {
    size_t n =
        size_t(run[at]) << 24 | size_t(run[at + 1]) << 16 | size_t(run[at + 2]) << 8 | run[at + 3];
    if (at + 4 + n > run.size()) return {};
    packets.emplace_back(run.begin() + long(at + 4), run.begin() + long(at + 4 + n));
    at += 4 + n;
  }
  if (at != run.size()) return {};
  return packets;
}

// One record of a SOCK_SEQPACKET socket: exactly one write of the peer.
Bytes read_record(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return {};
  // Must be larger than the longest record expected, because a receive on this socket type drops
  // whatever doesn't fit.
  Bytes record(256 * 1024);
  ssize_t n = recv(fd, record.data(), record.size(), 0);
  record.resize(n > 0 ? size_t(n) : 0);
  return record;
}

// Each record of a SOCK_SEQPACKET socket is one write of the handle, so the records show how
// the negotiation left: the preamble in one write before the handle waits for the peer's
// parameters, a table of 101 functions in one more, and together exactly the packets that a
// stream receives one by one.
TEST(Negotiation, PreambleAndTableLeaveInOneWriteEach) {
  // Filled completely before the entries take pointers into it, and alive until both handles are
  // done with the table.
  std::vector<std::string> names;
  for (int i = 0; i < 101; i++) names.push_back("service_function_" + std::to_string(i));
  std::vector<FunctionEntry> table;
  for (const std::string &n : names)
    table.push_back(
        entry(n.c_str(), {param(RPC_IN_INT32, "hStmt"), param(RPC_IN_MEM, "value"),
                          param(RPC_OUT_MEM, "outValue"), param(RPC_OUT_INT16, "return_value")}));
  table.push_back(FunctionEntry{});
  // The temporary Link lives until the end of this statement, so its handle is gone before the
  // second one exports the same table.
  std::vector<Bytes> plain = Link().exporter(PeerParams{}, table.data());
  ASSERT_EQ(plain.size(), 3u + 1u + 101u + 1u);

  Link link(SOCK_SEQPACKET);
  link.prepare(0);
  ASSERT_EQ(RPCExport(link.h, table.data()), 0);
  // The handle reads a packet as its length word, then its payload: one record each.
  Bytes params = text_packet(PeerParams{}.text());
  // Big-endian length word; two bytes are enough for a text of this size. It is sent apart from
  // the payload because a read that takes just the length would discard the rest of a combined
  // record.
  const uint8_t header[4] = {0, 0, uint8_t(params.size() >> 8), uint8_t(params.size())};
  ASSERT_EQ(send(link.peer(), header, 4, 0), 4);
  ASSERT_EQ(send(link.peer(), params.data(), params.size(), 0), ssize_t(params.size()));
  ASSERT_EQ(link.connect(), 0) << error_text(link.h);
  std::vector<Bytes> preamble = split_packets(read_record(link.peer()));
  std::vector<Bytes> functions = split_packets(read_record(link.peer()));
  EXPECT_TRUE(nothing_pending(link.peer()));
  ASSERT_EQ(preamble.size(), 3u);
  // 'A', 101 functions and 'C'. Together with the three preamble packets this gives the 106 that
  // the stream variant received.
  ASSERT_EQ(functions.size(), 103u);
  preamble.insert(preamble.end(), functions.begin(), functions.end());
  EXPECT_EQ(preamble, plain);
}

// The flags are compared as a whole, so an unexpected extra flag fails a case too. Trace flags
// need both sides: the local setting "c" permits tracing and the peer's "ca" selects calls and
// values. The two narrower pointer sizes both give the same pair of pointer flags.
TEST(Negotiation, PeerParametersSetTheConversationFlags) {
  struct Case {
    const char *what;
    PeerParams peer;
    const char *local_tracing;
    unsigned want;
  } cases[] = {
      {"plain", PeerParams{}, nullptr, RPC_F_PEER_COMPRESSES | RPC_F_COMPRESS},
      {"64-bit peer", peer_with("8", "", native_mark(), "0"), nullptr, 0},
      {"32-bit peer", peer_with("4", "", native_mark(), "0"), nullptr,
       RPC_F_PTR_TABLE | RPC_F_PTR_SIZE_DIFFERS},
      {"16-bit peer", peer_with("2", "", native_mark(), "0"), nullptr,
       RPC_F_PTR_TABLE | RPC_F_PTR_SIZE_DIFFERS},
      {"tracing asked of a silent server", peer_with("8", "ca", native_mark(), "0"), nullptr, 0},
      {"tracing asked of a tracing server", peer_with("8", "ca", native_mark(), "0"), "c",
       RPC_F_TRACE_CALLS | RPC_F_TRACE_VALUES},
      {"empty tracing", peer_with("8", "", native_mark(), "0"), "y", 0},
      {"other byte order", peer_with("8", "", other_mark(), "0"), nullptr, RPC_F_SWAP},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link;
    link.exporter(c.peer, nullptr, c.local_tracing);
    EXPECT_EQ(RPCGetFlags(link.h), c.want);
  }
}

TEST(Negotiation, VmsPeersGetFramesOf1024Bytes) {
  Link link;
  PeerParams peer;
  peer.system = "OpenVMS";
  link.exporter(peer);
  Bytes block = pattern(2000);
  ASSERT_EQ(RPCStartOFrame(link.h), 0);
  // 499 bytes is just under the compression limit, which keeps the sizes predictable although this
  // peer accepts compression.
  ASSERT_EQ(RPCPushDesc(link.h, 499, block.data(), "b"), 0);
  ASSERT_EQ(RPCPushDesc(link.h, 499, block.data(), "b"), 0);
  ASSERT_EQ(RPCPushDesc(link.h, 499, block.data(), "b"), 0);
  ASSERT_EQ(RPCPostFrame(link.h), 0);
  EXPECT_EQ(read_packet(link.peer()).size(), 1024u);
  // Three blocks of 4 + 499 bytes and the 'D' make 1510 bytes; 1024 fill the first packet and 486
  // remain.
  EXPECT_EQ(read_packet(link.peer()).size(), 1 + 3 * 503 - 1024u);
}

TEST(Negotiation, ExportingSideRefusesBadParameterMessages) {
  // The messages are a text that is too long, a field number without a colon, a field without its
  // closing caret, and a pointer size of 0.
  struct Case {
    std::string params;
    int code;
  } cases[] = {
      {std::string(999, 'x'), RPC_E_PARAMS_TOO_BIG},
      {"04", RPC_E_BADNEG},
      {"04:8", RPC_E_INVPARAM},
      {"04:0^", RPC_E_INVPARAM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.params.substr(0, 20));
    Link link;
    link.prepare(0);
    write_text(link.peer(), c.params);
    EXPECT_EQ(link.connect(), 1);
    EXPECT_EQ(RPCGetError(link.h), c.code);
    EXPECT_FALSE(RPCIsConnected(link.h));
    // Item 2 tells a failed negotiation from other errors: it reads "Y" for RPC_E_BADNEG and "N"
    // for the other codes here, although the connect failed in all of them.
    char failed_negotiation[2];
    EXPECT_EQ(RPCGetInfo(link.h, 2, failed_negotiation, 2), 0);
    EXPECT_STREQ(failed_negotiation, c.code == RPC_E_BADNEG ? "Y" : "N");
  }
}

TEST(Negotiation, FunctionMessagesStayWithin1024Bytes) {
  // The name alone is longer than a function message may be. The connect then fails with
  // RPC_E_NOMEM instead of sending a shortened name.
  std::string long_name(1100, 'f');
  FunctionEntry table[2] = {entry(long_name.c_str(), {param(RPC_OUT_INT16, "return_value")}),
                            FunctionEntry{}};
  Link link;
  link.prepare(0);
  ASSERT_EQ(RPCExport(link.h, table), 0);
  write_text(link.peer(), PeerParams{}.text());
  EXPECT_EQ(link.connect(), 1);
  EXPECT_EQ(RPCGetError(link.h), RPC_E_NOMEM);
}

TEST(Negotiation, ImportingSideChecksMagicVersionAndTable) {
  // Fields 02, 03 and 05 are left out, and the sound case still connects, so a peer need not
  // announce them.
  const std::string params = "01:Linux^04:8^06:" + native_mark() + "^07:1^";
  const std::string f1 = "B0!alpha!1026!0!h!2049!0!return_value!";
  const std::string f2 = "B1!beta!2052!256!out!";
  std::string twenty = "B2!wide!";
  // Twenty triples of type, number and name are more parameters than a function may have, so this
  // entry is refused although its syntax is sound.
  for (int i = 0; i < 20; i++) twenty += "1026!0!p!";
  // A code of 0 marks the case that must connect. The magic must match to the letter case, and a
  // different minor version is refused just like a different major one. The duplicate case repeats
  // the name alpha under another ordinal, so names must be unique, not ordinals.
  struct Case {
    const char *what;
    std::vector<Bytes> preamble;
    int code;
  } cases[] = {
      {"sound", exporter_preamble("87FA9694", kVersion, params, {f1, f2}), 0},
      {"one digit off", exporter_preamble("87FA9695", kVersion, params, {f1}), RPC_E_BADMGK},
      {"lower case", exporter_preamble("87fa9694", kVersion, params, {f1}), RPC_E_BADMGK},
      {"other minor", exporter_preamble("87FA9694", std::string("2:1:") + kUid, params, {f1}),
       RPC_E_BADVER},
      {"other major", exporter_preamble("87FA9694", std::string("3:0:") + kUid, params, {f1}),
       RPC_E_BADVER},
      {"no colon", exporter_preamble("87FA9694", "20", params, {f1}), RPC_E_BADVER},
      {"other uid", exporter_preamble("87FA9694", "2:0:2002-02001-0000000002002", params, {f1}),
       RPC_E_BADUID},
      {"long version", exporter_preamble("87FA9694", std::string(300, '2'), params, {f1}),
       RPC_E_VERSION_TOO_BIG},
      {"long params",
       exporter_preamble("87FA9694", kVersion, "04:8^" + std::string(300, 'p'), {f1}),
       RPC_E_PARAMS_TOO_BIG},
      {"duplicate", exporter_preamble("87FA9694", kVersion, params, {f1, "B3!alpha!"}),
       RPC_E_DUPEXPFN},
      {"cut triple", exporter_preamble("87FA9694", kVersion, params, {"B0!alpha!1026!0!"}),
       RPC_E_FUNCFAIL},
      {"twenty parameters", exporter_preamble("87FA9694", kVersion, params, {twenty}),
       RPC_E_FUNCFAIL},
      {"neither B nor C", exporter_preamble("87FA9694", kVersion, params, {"Zzz"}), RPC_E_FUNCFAIL},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link;
    int rc = link.importer(c.preamble);
    EXPECT_EQ(rc, c.code == 0 ? 0 : 1);
    EXPECT_EQ(RPCGetError(link.h), c.code);
    if (c.code != 0) {
      EXPECT_FALSE(RPCIsConnected(link.h));
      // The code survives the disconnect that the failed connect ran.
      const RpcErrorRow *row = rpc_errmap;
      while (row->code != c.code) row++;
      // The search for the row has no end check, so a new case must use a code that rpc_errmap
      // contains.
      EXPECT_EQ(error_text(link.h), row->text);
      continue;
    }
    EXPECT_TRUE(RPCIsConnected(link.h));
    EXPECT_TRUE(RPCFuncExists(link.h, "alpha"));
    EXPECT_TRUE(RPCFuncExists(link.h, "beta"));
    EXPECT_FALSE(RPCFuncExists(link.h, "gamma"));
    // The importer answered with its own parameters after the preamble.
    Bytes answer = read_packet(link.peer());
    // The payload includes its NUL, which the last check relies on: text.back() is the terminator
    // and not the closing caret.
    std::string text(answer.begin(), answer.end());
    EXPECT_NE(text.find("04:8^"), std::string::npos);
    EXPECT_EQ(text.back(), '\0');
  }
}

// A file that can't be opened gives an empty string, which the comparisons then report as a
// mismatch.
std::string slurp(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Negotiation, MissingPointerSizeIsDiagnosedButNeverThroughALink) {
  // The path is fixed, so two runs of this test at the same time on one machine would disturb each
  // other.
  const char diag[] = "/tmp/ovalrpc_error.log";
  const std::string params = "01:Linux^06:" + native_mark() + "^";
  // First a planted link: the target must stay as it is.
  std::string target = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                       "/zorpc_target_" + std::to_string(getpid());
  { std::ofstream(target) << "precious\n"; }
  // symlink() fails if the name already exists, so a log left from earlier has to go first.
  unlink(diag);
  ASSERT_EQ(symlink(target.c_str(), diag), 0);
  {
    Link link;
    EXPECT_EQ(link.importer(exporter_preamble("87FA9694", kVersion, params, {})), 1);
    EXPECT_EQ(RPCGetError(link.h), RPC_E_MISSPARAM);
  }
  EXPECT_EQ(slurp(target.c_str()), "precious\n");
  // Removing the link is what makes the second half start without a file.
  unlink(diag);
  unlink(target.c_str());
  // Then a fresh file: private, holding the parameters and only the bytes received.
  {
    Link link;
    EXPECT_EQ(link.importer(exporter_preamble("87FA9694", kVersion, params, {})), 1);
    EXPECT_EQ(RPCGetError(link.h), RPC_E_MISSPARAM);
  }
  struct stat st;
  // lstat looks at the entry itself; stat would follow a link and report the regular file behind
  // it.
  ASSERT_EQ(lstat(diag, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = slurp(diag);
  // Each parameter is logged as number, value and the value's bytes in hex: 4c 69 6e 75 78 spells
  // Linux. The two buffers are written character by character with a space after each.
  EXPECT_NE(text.find("Parameter Number: 1\nParameter Value: Linux\n\t0x4c,0x69,0x6e,0x75,0x78,\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("param buffer:\n0 1 : L i n u x ^ 0 6 : "), std::string::npos) << text;
  EXPECT_NE(text.find("version buffer:\n2 : 0 : 2 0 0 2 -"), std::string::npos) << text;
  unlink(diag);
}

TEST(Negotiation, ErrorTextPacketBecomesTheConversationsError) {
  Link link;
  link.prepare(1);
  const char refusal[] = "Client has too many connections";
  // Four 0xFF bytes stand where a packet length would be and announce an error text instead. The
  // text follows with neither a length nor a NUL; sizeof - 1 drops the terminator.
  Bytes packet = {0xFF, 0xFF, 0xFF, 0xFF};
  packet.insert(packet.end(), refusal, refusal + sizeof refusal - 1);
  ASSERT_EQ(write(link.peer(), packet.data(), packet.size()), ssize_t(packet.size()));
  // Ending the stream marks where the text stops, as nothing in the message does. The error code
  // is then RPC_E_NET, but the reported text is the peer's own and not the table's.
  shutdown(link.peer(), SHUT_WR);
  EXPECT_EQ(link.connect(), 1);
  EXPECT_EQ(RPCGetError(link.h), RPC_E_NET);
  EXPECT_EQ(error_text(link.h), refusal);
}

// Walks one handle through its states: allocated, initialised, transport chosen, terminated,
// freed. Calls that come too early or too late must fail and leave the handle usable for the next
// step.
TEST(Lifecycle, OperationsOutOfSequenceFailWithBadState) {
  RpcHandle *h = RPCAllocHandle();
  ASSERT_NE(h, nullptr);
  const char *name = nullptr;
  EXPECT_EQ(RPCEnumerateTransports(h, 0, &name, nullptr), 1);
  EXPECT_EQ(RPCGetError(h), RPC_E_BADSTATE);
  EXPECT_EQ(
      RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(RPCGetError(h), RPC_E_BADSTATE);
  EXPECT_EQ(RPCConnect(h, 2, 0, kUid), 1);
  EXPECT_EQ(RPCDisconnect(h), 1);
  EXPECT_EQ(RPCTerminate(h), 1);
  EXPECT_EQ(RPCRun(h), 1);
  EXPECT_EQ(RPCGetError(h), RPC_E_BADSTATE);
  // A refused mode doesn't count as an initialisation, which is why the valid call that follows
  // succeeds and the one after that is out of sequence.
  EXPECT_EQ(RPCInitialise(h, 2, -1), 1);
  EXPECT_EQ(RPCGetError(h), RPC_E_INVMODE);
  ASSERT_EQ(RPCInitialise(h, 0, -1), 0);
  EXPECT_EQ(RPCInitialise(h, 0, -1), 1);
  EXPECT_EQ(RPCGetError(h), RPC_E_BADSTATE);
  EXPECT_EQ(RPCEnumerateTransports(h, 10, &name, nullptr), 1);
  EXPECT_EQ(RPCGetError(h), RPC_E_BADARG);
  // Low-level options need a chosen transport. The call fails here and succeeds further down, once
  // RPCSetTransportOpts has accepted transport 0.
  EXPECT_EQ(RPCSetLowLTransportOpts(h, 1, 1, "8192"), 1);
  EXPECT_EQ(
      RPCSetTransportOpts(h, 99, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(RPCGetError(h), RPC_E_BADTRAN);
  ASSERT_EQ(RPCSetTransportOpts(h, 0, nullptr, "8831", nullptr, nullptr, nullptr, "7200", nullptr),
            0);
  EXPECT_EQ(RPCSetLowLTransportOpts(h, 3, 1, "8192", 77, 2, "16384"), 0);
  EXPECT_EQ(RPCFreeHandle(h), 1);
  EXPECT_EQ(RPCGetError(h), RPC_E_BADSTATE);
  // The callback receives this address and counts its own runs; one RPCTerminate must run it
  // exactly once.
  int terminated = 0;
  RPCRegisterTerminateFn(
      h, [](void *arg) { ++*static_cast<int *>(arg); }, &terminated);
  // Comes from malloc because the handle takes it over and frees it; the test must not free it as
  // well.
  void *mine = malloc(32);
  EXPECT_EQ(RPCRegisterPrivatePtr(h, mine, 1), 0);
  EXPECT_EQ(RPCGetPrivatePtr(h), mine);
  EXPECT_EQ(RPCTerminate(h), 0);
  EXPECT_EQ(terminated, 1);
  EXPECT_EQ(RPCFreeHandle(h), 0);  // frees the private pointer too (the leak checker sees it)
}

TEST(Lifecycle, ConnectedHandleCannotBeFreed) {
  Link link;
  link.exporter(PeerParams{});
  // The refusal must leave the connection as it was, so the Link destructor can still take the
  // handle down in the proper order.
  EXPECT_EQ(RPCFreeHandle(link.h), 1);
  EXPECT_EQ(RPCGetError(link.h), RPC_E_BADSTATE);
  EXPECT_TRUE(RPCIsConnected(link.h));
}

TEST(Errors, ReportsUseTheTableTexts) {
  RpcHandle *h = RPCAllocHandle();
  struct Case {
    int code;
    const char *text;
  } cases[] = {
      {0, "RPC-NOERROR No error currently active"},
      {2, "RPC-BADSTATE Function called out of sequence"},
      {19, "RPC-BADUID, Bad uid - incompatible client and server versions"},
      {36, "RPC_PARAMS_TOO_BIG, RPC parameter string too long"},
  };
  for (const Case &c : cases) {
    const RpcErrorRow *row = rpc_errmap;
    while (row->code != -1 && row->code != c.code) row++;
    // The table ends with a row of code -1, where the search above stops when a code is missing.
    ASSERT_NE(row->code, -1);
    EXPECT_STREQ(row->text, c.text);
  }
  EXPECT_EQ(RPCInitialise(h, 5, -1), 1);
  EXPECT_EQ(error_text(h), "RPC-INVMODE Mode argument invalid");
  char buf[4];
  // One byte can't hold the letter and its NUL, so the size is refused; in the next call the size
  // is fine but item 3 doesn't exist.
  EXPECT_EQ(RPCGetInfo(h, 1, buf, 1), -1);
  EXPECT_EQ(RPCGetInfo(h, 3, buf, 4), -1);
  EXPECT_EQ(RPCGetInfo(h, 2, buf, 2), 0);
  EXPECT_STREQ(buf, "N");
  EXPECT_EQ(RPCLastRPC(h, nullptr), -1);
  // No RPCTerminate is needed, as the initialisation with mode 5 was refused.
  RPCFreeHandle(h);
}

// ---- float store format ------------------------------------------------------------------

TEST(FloatStore, DoublesAndFloatsAreLittleEndianIeee) {
  // 1.0 is 0x3FF0000000000000, so the low six bytes are zero and F0 3F come last. Both conversions
  // work in place.
  double d = 1.0;
  double_to_store(&d);
  uint8_t bytes[8];
  std::memcpy(bytes, &d, 8);
  EXPECT_EQ(Bytes(bytes, bytes + 8), (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
  store_to_double(&d);
  EXPECT_EQ(d, 1.0);
  // Turns a type flag into a small number, with 0 for no type. The same numbers serve as element
  // tags in wide arrays, where an int16 travels as 1 and a block as 3.
  EXPECT_EQ(bitno(0), 0);
  EXPECT_EQ(bitno(RPC_INT16), 1);
  EXPECT_EQ(bitno(RPC_MEM), 3);
  EXPECT_EQ(bitno(RPC_INT64_ARRAY), 15);
}

TEST(FloatStore, TableDrivenConversionMovesSignExponentAndMantissa) {
  // A float read through the stored float layout into the stored double layout (different
  // identities) is the same number as a double: rebias the exponent, widen the mantissa.
  const float values[] = {1.0f, -2.5f, 0.15625f, 3.0e10f, 0.0f};
  // Rebiasing adds 1023 - 127 = 896 to the exponent, so 1.0f goes from 127 to 1023. Zero needs
  // care of its own: its exponent field must stay 0, or the result would be a small non-zero
  // number.
  for (float f : values) {
    SCOPED_TRACE(f);
    // Eight bytes although a float fills four, because the conversion widens the value in the same
    // buffer.
    uint8_t data[8] = {};
    std::memcpy(data, &f, 4);
    float_to_float(&stored_float, &stored_double, data);
    double d;
    std::memcpy(&d, data, 8);
    EXPECT_EQ(d, double(f));
    // And back: the extra mantissa bits are dropped (these values have none).
    float_to_float(&stored_double, &stored_float, data);
    float back;
    std::memcpy(&back, data, 4);
    EXPECT_EQ(back, f);
  }
  // A big-endian layout of the same double reverses the bytes.
  FloatFormat big = stored_double;
  // The copy inherits stored_double's identity, so it needs another one to count as a different
  // layout.
  big.identity = 99;
  // The low 8 bits of an entry are a byte position, mirrored here as 7 minus itself, so byte 7
  // becomes byte 0. The bits above them are kept. The same is done for the mantissa parts and the
  // sign.
  for (int i = 0; i < 2; i++)
    big.exponent[i] = (7 - (big.exponent[i] & 0xFF)) | (big.exponent[i] & ~0xFF);
  for (int i = 0; i < 7; i++)
    big.mantissa[i] = (7 - (big.mantissa[i] & 0xFF)) | (big.mantissa[i] & ~0xFF);
  big.sign = (7 - (big.sign & 0xFF)) | (big.sign & ~0xFF);
  // A negative value with a fraction puts set bits in the sign, the exponent and the mantissa.
  double d = -1234.5;
  uint8_t data[8];
  std::memcpy(data, &d, 8);
  float_to_float(&stored_double, &big, data);
  uint8_t native[8];
  std::memcpy(native, &d, 8);
  for (int i = 0; i < 8; i++) EXPECT_EQ(data[i], native[7 - i]);
}

}  // namespace

// ---- importing side against a scripted exporting side ----------------------------------

namespace {

// Compression is announced as 0, so blocks in the scripted replies are plain bytes after one
// length word.
const std::string kPlainParams = "01:Linux^04:8^06:" + native_mark() + "^07:0^";

TEST(Exec, ReplyBlocksLandWithinTheCallersCapacity) {
  Bytes reply = {'D', 0, 0, 44, 1, 0, 0};  // ordinal, then a 300-byte block
  Bytes body = pattern(300);
  reply.insert(reply.end(), body.begin(), body.end());
  // Capacity 0 goes with a null value and asks the runtime to allocate the buffer itself. The
  // other capacities are below, equal to and above the 300 bytes that arrive.
  struct Case {
    int32_t capacity;
    int rc;
    int code;
  } cases[] = {
      {100, 1, RPC_E_TRUNC},
      {0, 0, 0},
      {300, 0, 0},
      {400, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.capacity);
    Link link;
    ASSERT_EQ(link.importer(
                  exporter_preamble("87FA9694", kVersion, kPlainParams, {"B0!get!2052!0!value!"})),
              0);
    read_packet(link.peer());  // the importer's parameters
    // The reply is queued before the call, because RPCExec sends its request and waits for the
    // answer on this thread. The request is read afterwards.
    write_packet(link.peer(), reply);
    // One byte beyond the capacity serves as a guard, and gives the zero-capacity case a valid
    // buffer address to compare with.
    Bytes buffer(size_t(c.capacity) + 1, 0x77);
    ParamRecord rec{};
    rec.length = c.capacity;
    rec.value = c.capacity > 0 ? reinterpret_cast<intptr_t>(buffer.data()) : 0;
    EXPECT_EQ(RPCExec(link.h, "get", &rec), c.rc);
    EXPECT_EQ(RPCGetError(link.h), c.code);
    // For an outgoing block the request carries the ordinal and the caller's capacity but no data:
    // 400 travels as 0x90 0x01 0 0.
    EXPECT_EQ(read_packet(link.peer()),
              (Bytes{'D', 0, 0, uint8_t(c.capacity), uint8_t(c.capacity >> 8), 0, 0}));
    if (c.rc != 0) {
      EXPECT_EQ(buffer[0], 0x77) << "nothing stored";
      EXPECT_EQ(RPCExec(link.h, "get", &rec), 1) << "the conversation stays failed";
      continue;
    }
    // The length field goes in as the capacity and comes back as the number of bytes received.
    EXPECT_EQ(rec.length, 300);
    auto *got = reinterpret_cast<uint8_t *>(rec.value);
    EXPECT_EQ(Bytes(got, got + 300), body);
    if (c.capacity == 0) {
      EXPECT_NE(got, buffer.data());
      // The buffer the runtime allocated belongs to the caller, who releases it with free().
      free(got);
    } else {
      EXPECT_EQ(buffer[size_t(c.capacity)], 0x77) << "nothing past the capacity";
    }
  }
}

// A further reply must be a reply of the function called: one with another ordinal, a start
// other than "D", or a stream cut short fails the call with its code and leaves the
// conversation failed.
TEST(Exec, AFurtherReplyThatIsNotTheFunctionsFailsCleanly) {
  const Bytes first = {'D', 1, 0, 3, 0, 0, 0, 'a', 'b', 'c'};  // ordinal 1, a 3-byte block
  struct Case {
    const char *what;
    Bytes further;  // empty: the peer closes instead
    int code;
  } cases[] = {
      {"sound", {'D', 1, 0, 2, 0, 0, 0, 'd', 'e'}, 0},
      {"another function's ordinal", {'D', 0, 0, 2, 0, 0, 0, 'd', 'e'}, RPC_E_BADSTR},
      {"not a reply", {'E', 1, 0, 2, 0, 0, 0, 'd', 'e'}, RPC_E_BADSTR},
      {"cut short", {'D', 1, 0, 9, 0, 0, 0, 'd'}, RPC_E_NET},
      {"closed", {}, RPC_E_NET},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link;
    ASSERT_EQ(link.importer(exporter_preamble("87FA9694", kVersion, kPlainParams,
                                              {"B0!other!2049!0!n!", "B1!get!2052!0!value!"})),
              0);
    read_packet(link.peer());  // the importer's parameters
    write_packet(link.peer(), first);
    if (c.further.empty()) shutdown(link.peer(), SHUT_WR);
    else write_packet(link.peer(), c.further);
    // The short message promises 9 bytes and delivers one. Closing the sending direction turns the
    // wait for the rest into RPC_E_NET.
    if (c.code == RPC_E_NET && !c.further.empty()) shutdown(link.peer(), SHUT_WR);
    char buffer[16] = {};
    ParamRecord rec{};
    rec.length = sizeof buffer;
    rec.value = reinterpret_cast<intptr_t>(buffer);
    ASSERT_EQ(RPCExec(link.h, "get", &rec), 0) << error_text(link.h);
    EXPECT_EQ(std::string(buffer, size_t(rec.length)), "abc");
    std::memset(buffer, 0x77, sizeof buffer);
    // The first reply overwrote this with 3, so the capacity has to be restored before the record
    // is used again.
    rec.length = sizeof buffer;
    RpcArg arg{};
    arg.type = RPC_MEM;
    arg.address = &rec;
    EXPECT_EQ(RPCReceiveReply(link.h, "get", &arg, 1), c.code == 0 ? 0 : 1);
    EXPECT_EQ(RPCGetError(link.h), c.code);
    if (c.code == 0) {
      EXPECT_EQ(std::string(buffer, size_t(rec.length)), "de");
      continue;
    }
    // A reply of another function is refused before any of its values is read.
    if (c.code == RPC_E_BADSTR) {
      EXPECT_EQ(uint8_t(buffer[0]), 0x77) << "nothing stored";
    }
    EXPECT_EQ(RPCReceiveReply(link.h, "get", &arg, 1), 1) << "the conversation stays failed";
  }
}

TEST(WideArrays, InArraysTravelInValueFormAndOutArraysInShapeForm) {
  Link link;
  ASSERT_EQ(link.importer(exporter_preamble("87FA9694", kVersion, kPlainParams, {})), 0);
  read_packet(link.peer());
  int32_t seven = 7;
  char ab[] = "ab";
  // The lengths are in bytes, and the 3 for "ab" includes its NUL. Each element goes out as a tag
  // byte and its value; a block has its length word in between.
  WideValue ins[2] = {{&seven, 4, RPC_INT32}, {ab, 3, RPC_MEM}};
  int16_t small = 0;
  char block[100];
  // For results the receiver just needs the shape: the int16 sends tag 1 and no value, the element
  // with a null address sends tag 0, and the block sends tag 3 with its capacity of 100.
  WideValue outs[3] = {{&small, 2, RPC_INT16}, {nullptr, 2, RPC_INT16}, {block, 100, RPC_MEM}};
  float floats[3] = {1.0f, -2.0f, 0.5f};
  // An incoming float array is sent with its data: tag 13, the length 12 in bytes, then the three
  // floats.
  WideValue fl[1] = {{floats, 12, RPC_FLOAT}};
  ASSERT_EQ(RPCStartOFrame(link.h), 0);
  ASSERT_EQ(RPCPushWVArray(link.h, 2, ins, RPC_IN | RPC_WVARRAY, "ins"), 0);
  ASSERT_EQ(RPCPushWVArray(link.h, 3, outs, RPC_OUT | RPC_WVARRAY, "outs"), 0);
  ASSERT_EQ(RPCPushWVArray(link.h, 1, fl, RPC_IN | RPC_WVARRAY, "floats"), 0);
  ASSERT_EQ(RPCPostFrame(link.h), 0);
  Bytes want = {'D', 2, 0, 0, 0, 2, 7,   0, 0, 0, 3, 3, 0, 0, 0,  'a', 'b', 0, 3,
                0,   0, 0, 1, 0, 3, 100, 0, 0, 0, 1, 0, 0, 0, 13, 12,  0,   0, 0};
  for (float f : floats) {
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    want.insert(want.end(), b, b + 4);
  }
  EXPECT_EQ(read_packet(link.peer()), want);
  // Converting the floats for the wire must not alter the caller's array.
  EXPECT_EQ(floats[1], -2.0f);
  // Sending a null element array is refused.
  EXPECT_EQ(RPCPushWVArray(link.h, 1, nullptr, RPC_IN | RPC_WVARRAY, "none"), 1);
  EXPECT_EQ(RPCGetError(link.h), RPC_E_BADARG);
}

TEST(WideArrays, MalformedRepliesFailTheCall) {
  // The replies are read with RPCPopWVArray directly, so no ordinal follows the 'D'. They hold two
  // elements where the caller has one, a tag of 12, and a block of 9 bytes for an 8-byte element.
  struct Case {
    const char *what;
    Bytes reply;
    int code;
  } cases[] = {
      {"count differs", {'D', 2, 0, 0, 0, 1, 5, 0}, RPC_E_INVPARAM},
      {"unknown element type", {'D', 1, 0, 0, 0, 12}, RPC_E_INVPARAM},
      {"block beyond the element",
       {'D', 1, 0, 0, 0, 3, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
       RPC_E_TRUNC},
      {"sound", {'D', 1, 0, 0, 0, 3, 4, 0, 0, 0, 'o', 'k', '!', 0}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Link link;
    ASSERT_EQ(link.importer(exporter_preamble("87FA9694", kVersion, kPlainParams, {})), 0);
    read_packet(link.peer());
    write_packet(link.peer(), c.reply);
    char block[8] = {};
    WideValue outs[1] = {{block, 8, RPC_MEM}};
    // Passed by address together with the count. The caller supplies its own array and the count
    // it expects, and a reply with another count is refused.
    WideValue *elements = outs;
    int32_t count = 1;
    ASSERT_EQ(RPCStartIFrame(link.h), 0);
    EXPECT_EQ(RPCPopWVArray(link.h, &elements, &count, RPC_OUT | RPC_WVARRAY, "outs"),
              c.code == 0 ? 0 : 1);
    EXPECT_EQ(RPCGetError(link.h), c.code);
    if (c.code == 0) {
      EXPECT_STREQ(block, "ok!");
      // As with plain blocks, the received length replaces the capacity: 8 becomes 4, the NUL
      // included.
      EXPECT_EQ(outs[0].length, 4u);
    }
  }
}

}  // namespace
