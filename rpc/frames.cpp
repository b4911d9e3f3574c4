// rpc/frames.cpp — the output and input frames of one conversation and every typed push and pop.
//
// A message is written into the handle's 4096-byte output frame and leaves as one or more
// packets. A scalar never straddles two packets; bulk bytes fill each packet to the brim. The
// sender puts integers in its own order, reversed when the peer's order differs; the receiver
// never swaps. Blocks of 500 to 32768 bytes travel LZO1X-1 compressed when both peers agree.
// Nothing here allocates per packet: the frames and compression areas live in the RpcHandle.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc_internal.h"

namespace zorpc_core {

// Leaves by exception, so no caller has to check a result, and whatever follows a failed step in a
// push or pop is skipped.
void rpc_fail(RpcHandle &h, int code) {
  (void)h;
  throw RpcFailure{code};
}

static bool swapping(const RpcHandle &h) { return (h.flags & RPC_F_SWAP) != 0; }

// Begins a message with its marker byte. Bytes still waiting in the frame are dropped, so an
// earlier message must have been posted before. Only the first packet of a message carries the
// marker, because post_frame empties the frame completely.
void start_oframe(RpcHandle &h) {
  h.out_frame[0] = 'D';
  h.out_fill = 1;
}

void post_frame(RpcHandle &h) {
  // An empty frame sends nothing. This matters because get_frame treats a packet of length zero as
  // an error.
  if (h.out_fill <= 0) return;
  if (h.connection == nullptr || NETSend(h.connection, h.out_frame, size_t(h.out_fill)) != 0)
    rpc_fail(h, RPC_E_NET);
  h.out_fill = 0;
}

void hold_packets(RpcHandle &h, bool on) {
  if (h.connection == nullptr || NETHold(h.connection, on ? 1 : 0) != 0) rpc_fail(h, RPC_E_NET);
}

void get_frame(RpcHandle &h) {
  size_t length = 0;
  // The read position is cleared before receiving, so a failed receive leaves no old bytes to be
  // popped. Unread bytes of the previous packet are lost here.
  h.in_avail = 0;
  h.in_pos = 0;
  if (h.connection == nullptr || NETReceive(h.connection, h.in_frame, kFrameSize, &length) != 0 ||
      length > kFrameSize)
    rpc_fail(h, RPC_E_NET);
  if (length == 0) rpc_fail(h, RPC_E_EPKT);
  h.in_avail = int(length);
}

// Counterpart of start_oframe, for the first packet of a message. Continuation packets are fetched
// by read_buf and pop_scalar through get_frame, which expects no marker.
void start_iframe(RpcHandle &h) {
  get_frame(h);
  if (h.in_frame[0] != 'D') rpc_fail(h, RPC_E_BADSTR);
  h.in_pos = 1;
  h.in_avail--;
}

void write_buf(RpcHandle &h, const void *data, size_t length) {
  auto *src = static_cast<const uint8_t *>(data);
  while (length > 0) {
    // The frame is posted only when another byte needs room, so a frame filled exactly stays
    // pending until the next push or post_frame. With a capacity of 4096 and 4090 bytes filled, a
    // block of 10000 is split into 6, 4096, 4096 and 1802 bytes, the last part waiting in the
    // frame.
    if (h.out_fill >= h.out_capacity) post_frame(h);
    size_t room = size_t(h.out_capacity - h.out_fill);
    size_t n = length < room ? length : room;
    std::memcpy(h.out_frame + h.out_fill, src, n);
    h.out_fill += int(n);
    src += n;
    length -= n;
  }
}

void read_buf(RpcHandle &h, void *dest, size_t length) {
  auto *out = static_cast<uint8_t *>(dest);
  while (length > 0) {
    if (h.in_avail <= 0) get_frame(h);
    size_t n = length < size_t(h.in_avail) ? length : size_t(h.in_avail);
    // A null destination still consumes the bytes, which keeps the following values at their right
    // place in the stream.
    if (out != nullptr) {
      std::memcpy(out, h.in_frame + h.in_pos, n);
      out += n;
    }
    h.in_pos += int(n);
    h.in_avail -= int(n);
    length -= n;
  }
}

// A scalar of n bytes goes whole into the current packet or starts the next one.
static void push_scalar(RpcHandle &h, const void *value, int n, bool swap) {
  // A scalar that would end exactly at the capacity also moves to the next packet: with a capacity
  // of 4096 and 4092 filled, a 4-byte value is sent in a new one. The packet goes out with its
  // real length, so the receiver finds nothing left and fetches the next.
  if (h.out_fill + n >= h.out_capacity) post_frame(h);
  // Copied bytewise because the fill position has no alignment. The swap then works on the copy in
  // the frame and leaves the caller's value alone.
  std::memcpy(h.out_frame + h.out_fill, value, size_t(n));
  if (swap) ByteSwap(h.out_frame + h.out_fill, n);
  h.out_fill += n;
}

// The sender never splits a scalar, so a shorter remainder is padding of a broken peer.
static void pop_scalar(RpcHandle &h, void *value, int n) {
  if (h.in_avail < n) {
    // The value must be whole in the newly fetched packet. A second short packet ends the
    // conversation instead of being joined with the first.
    get_frame(h);
    if (h.in_avail < n) rpc_fail(h, RPC_E_NET);
  }
  std::memcpy(value, h.in_frame + h.in_pos, size_t(n));
  h.in_pos += n;
  h.in_avail -= n;
}

static const char *label(const char *name) { return name != nullptr ? name : ""; }

void push_byte(RpcHandle &h, uint8_t v, const char *name) {
  if (tracing_values(h)) trace("pushing byte %s : %d\n", label(name), int(v));
  push_scalar(h, &v, 1, false);
}

void push_i16(RpcHandle &h, int16_t v, const char *name) {
  if (tracing_values(h)) trace("pushing int16 %s : %d\n", label(name), int(v));
  push_scalar(h, &v, 2, swapping(h));
}

void push_i32(RpcHandle &h, int32_t v, const char *name) {
  if (tracing_values(h)) trace("pushing int32 %s : %d\n", label(name), int(v));
  push_scalar(h, &v, 4, swapping(h));
}

void push_i64(RpcHandle &h, int64_t v, const char *name) {
  if (tracing_values(h)) trace("pushing int64 %s: %lld\n", label(name), (long long)v);
  push_scalar(h, &v, 8, swapping(h));
}

// The wrappers pass traced as false when their caller discards the value, so a skipped value
// leaves no trace entry. The bytes are consumed either way.
uint8_t pop_byte(RpcHandle &h, const char *name, bool traced) {
  uint8_t v = 0;
  pop_scalar(h, &v, 1);
  if (traced && tracing_values(h)) trace("popped byte %s %d\n", label(name), int(v));
  return v;
}

int16_t pop_i16(RpcHandle &h, const char *name, bool traced) {
  int16_t v = 0;
  pop_scalar(h, &v, 2);
  if (traced && tracing_values(h)) trace("popped int16 %s %d\n", label(name), int(v));
  return v;
}

int32_t pop_i32(RpcHandle &h, const char *name, bool traced) {
  int32_t v = 0;
  pop_scalar(h, &v, 4);
  if (traced && tracing_values(h)) trace("popped int32 %s %ld\n", label(name), long(v));
  return v;
}

int64_t pop_i64(RpcHandle &h, const char *name, bool traced) {
  int64_t v = 0;
  pop_scalar(h, &v, 8);
  if (traced && tracing_values(h)) trace("popped int64 %s %lld\n", label(name), (long long)v);
  return v;
}

// ---- pointers ----------------------------------------------------------------------------

void reserve_null_ptr(RpcHandle &h) {
  // Runs before each table lookup on the sending path, and does its work only while the table is
  // empty.
  if (h.ptr_count > 0) return;
  if (h.ptr_capacity == 0) {
    auto *table = static_cast<void **>(std::calloc(10, sizeof(void *)));
    if (table == nullptr) {
      trace("Pointer lookup table full\n");
      rpc_fail(h, RPC_E_TBLFULL);
    }
    h.ptr_table = table;
    h.ptr_capacity = 10;
  }
  // Slot 0 is taken by null, so index 0 on the wire means a null pointer and real pointers count
  // from 1.
  h.ptr_table[0] = nullptr;
  h.ptr_count = 1;
}

// The exporting side never hands out its addresses: every pointer it sends is an index into
// its table, so a peer can only ever return pointers it was given. The index takes the
// peer's pointer size when that is smaller, else ours; the peer keeps it as an opaque value.
static bool translated(const RpcHandle &h) {
  // The exporting side (mode 0) uses its table in any case. Without the table flag the importing
  // side keeps the received bits as a pointer of its own and sends the same bits back, so it needs
  // no translation.
  return (h.flags & RPC_F_PTR_TABLE) != 0 || h.mode == 0;
}
static int pointer_width(const RpcHandle &h) {
  return (h.flags & RPC_F_PTR_TABLE) != 0 ? h.peer_ptr_size : int(sizeof(void *));
}

// The largest index that fits in a pointer's width on the wire.
static uint64_t max_index(const RpcHandle &h) {
  int width = pointer_width(h);
  // Width 8 is handled apart because shifting a 64-bit value by 64 is undefined. A width of 4
  // gives 4294967295.
  return width >= 8 ? UINT64_MAX : (uint64_t(1) << (8 * width)) - 1;
}

// Exporting side, sending: the pointer's index, appended when new.
static uint64_t add_ptr_to_list_l(RpcHandle &h, void *p) {
  if (p == nullptr) return 0;
  reserve_null_ptr(h);
  // Searching first gives a pointer the same index each time it is sent, and keeps repeated sends
  // from growing the table. The cost is linear in the number of pointers known.
  for (int i = 1; i < h.ptr_count; i++)
    if (h.ptr_table[i] == p) return uint64_t(i);
  // The current count is the index the new pointer would get, so this checks that index before it
  // is cut to the wire width.
  if (uint64_t(h.ptr_count) > max_index(h)) {
    trace("Pointer lookup table full\n");
    rpc_fail(h, RPC_E_TBLFULL);
  }
  if (h.ptr_count == h.ptr_capacity) {
    if (h.ptr_capacity > (1 << 24)) {
      trace("Pointer lookup table full\n");
      rpc_fail(h, RPC_E_TBLFULL);
    }
    // The result goes into a separate variable, so if realloc fails the handle still owns the old
    // table and release_ptr_tables can free it.
    auto *grown = static_cast<void **>(
        std::realloc(h.ptr_table, size_t(h.ptr_capacity + 10) * sizeof(void *)));
    if (grown == nullptr) {
      trace("Pointer lookup table full\n");
      rpc_fail(h, RPC_E_TBLFULL);
    }
    h.ptr_table = grown;
    h.ptr_capacity += 10;
  }
  h.ptr_table[h.ptr_count] = p;
  return uint64_t(h.ptr_count++);
}

// Exporting side, receiving: the table entry of an index.
static void *find_ptr_in_list_s(RpcHandle &h, uint64_t index) {
  if (index == 0) return nullptr;
  // Valid indexes run from 1 to ptr_count - 1. Before anything was exported the count is 0, so
  // each nonzero index is refused without touching the table.
  if (index >= uint64_t(h.ptr_count)) {
    trace("Pointer marshalling error\n");
    trace("...lookup with index %llu, failed\n", (unsigned long long)index);
    rpc_fail(h, RPC_E_HMARSHAL);
  }
  return h.ptr_table[index];
}

// Importing side, receiving: the node that stands for a key, added when new.
static void *add_ptr_to_list_s(RpcHandle &h, uint64_t key) {
  if (key == 0) return nullptr;
  PtrNodeBlock *last = nullptr;
  for (PtrNodeBlock *b = h.ptr_nodes; b != nullptr; b = b->next) {
    // A key seen before gives the same node again, so equal remote pointers compare equal locally.
    for (int i = 0; i < b->used; i++)
      if (b->nodes[i].key == key) return &b->nodes[i];
    last = b;
  }
  // A full block gets a successor and is never resized, because the addresses of its nodes are the
  // pointers the caller holds. Moving them would break both those pointers and the comparison in
  // find_ptr_in_list_l.
  if (last == nullptr || last->used == kNodesPerBlock) {
    // Zeroed memory gives the block a use count of 0 and a null successor, which the walks over
    // the chain depend on.
    auto *block = static_cast<PtrNodeBlock *>(std::calloc(1, sizeof(PtrNodeBlock)));
    if (block == nullptr) {
      trace("Pointer lookup table full\n");
      rpc_fail(h, RPC_E_TBLFULL);
    }
    if (last == nullptr) h.ptr_nodes = block;
    else last->next = block;
    last = block;
  }
  PtrNode *node = &last->nodes[last->used++];
  node->key = key;
  return node;
}

// Importing side, sending: the key kept in a node we handed out. A pointer that is not one of
// our nodes is refused rather than read through.
static uint64_t find_ptr_in_list_l(RpcHandle &h, void *p) {
  if (p == nullptr) return 0;
  // Compares addresses only and reads a key only after a match, so an unknown pointer is not
  // dereferenced. After a failed search rpc_fail throws, which is why no return follows.
  for (PtrNodeBlock *b = h.ptr_nodes; b != nullptr; b = b->next)
    for (int i = 0; i < b->used; i++)
      if (&b->nodes[i] == p) return b->nodes[i].key;
  trace("Pointer marshalling error\n");
  rpc_fail(h, RPC_E_HMARSHAL);
}

// Node pointers received from pop_ptr on the importing side are invalid after this. The cleared
// fields let a later push build new tables from the start.
void release_ptr_tables(RpcHandle &h) {
  std::free(h.ptr_table);
  h.ptr_table = nullptr;
  h.ptr_count = h.ptr_capacity = 0;
  while (h.ptr_nodes != nullptr) {
    // The successor must be read before its block is freed.
    PtrNodeBlock *next = h.ptr_nodes->next;
    std::free(h.ptr_nodes);
    h.ptr_nodes = next;
  }
}

void push_ptr(RpcHandle &h, void *p, const char *name) {
  if (tracing_values(h)) trace("pushing pointer %s : %p\n", label(name), p);
  if (!translated(h)) {
    push_scalar(h, &p, int(sizeof p), false);
    return;
  }
  // The exporting side turns an address into an index; the importing side turns one of its nodes
  // back into the key it received.
  uint64_t index = h.mode == 0 ? add_ptr_to_list_l(h, p) : find_ptr_in_list_l(h, p);
  int width = pointer_width(h);
  uint8_t bytes[8];
  // The index is written least significant byte first whatever the host's order, so push_scalar
  // must not swap it. Index 300 in a width of 4 travels as 2C 01 00 00.
  for (int i = 0; i < width; i++) bytes[i] = uint8_t(index >> (8 * i));
  push_scalar(h, bytes, width, false);
}

void *pop_ptr(RpcHandle &h, const char *name) {
  if (!translated(h)) {
    void *p = nullptr;
    pop_scalar(h, &p, int(sizeof p));
    if (tracing_values(h)) trace("popped pointer %s: %p\n", label(name), p);
    return p;
  }
  int width = pointer_width(h);
  uint8_t bytes[8] = {};
  pop_scalar(h, bytes, width);
  uint64_t index = 0;
  for (int i = 0; i < width; i++) index |= uint64_t(bytes[i]) << (8 * i);
  // The mirror of push_ptr: the exporting side looks the index up and gets its own address back,
  // while the importing side gets a node that stands for the key.
  void *p = h.mode == 0 ? find_ptr_in_list_s(h, index) : add_ptr_to_list_s(h, index);
  if (tracing_values(h))
    trace(h.mode == 0 ? "popped pointer %s: %p\n" : "popped pointer %s : %p\n", label(name), p);
  return p;
}

// ---- blocks and arrays -------------------------------------------------------------------

bool compresses(const RpcHandle &h, int32_t length) {
  // Both sides must decide this from the same uncompressed length, because the second length word
  // exists only when the answer is yes. A different answer on one side would shift everything read
  // afterwards.
  return (h.flags & RPC_F_COMPRESS) != 0 && length >= kCompressMin && length <= kCompressMax;
}

static bool lzo_ready(RpcHandle &h) {
  // Three states: 0 is not tried yet, 1 is ready, -1 is failed. The library is thus initialised at
  // most once per handle, and a failure is remembered.
  if (h.lzo_ready == 0) h.lzo_ready = lzo_init() == LZO_E_OK ? 1 : -1;
  return h.lzo_ready > 0;
}

// Writes the length words and the bytes of a block or an array already in wire order.
static void write_block(RpcHandle &h, int32_t length, const void *data) {
  // The uncompressed length goes first, since the receiver needs it to know whether a packed
  // length follows. An empty block consists of this word alone.
  push_scalar(h, &length, 4, swapping(h));
  if (length <= 0) return;
  if (!compresses(h, length)) {
    write_buf(h, data, size_t(length));
    return;
  }
  lzo_uint packed = 0;
  if (lzo_ready(h) && lzo1x_1_compress(static_cast<const uint8_t *>(data), lzo_uint(length),
                                       h.compressed, &packed, h.lzo_work) != LZO_E_OK)
    rpc_fail(h, RPC_E_INTERR);
  int32_t wire = int32_t(packed);
  push_scalar(h, &wire, 4, swapping(h));
  write_buf(h, h.compressed, packed);
}

void push_desc(RpcHandle &h, int32_t length, const void *data, const char *name) {
  // Must come before negative lengths are cut to 0, or a text would be sent as empty. The text
  // "abc" gives length 4 with its NUL, and a null text gives 0.
  if (length == -3)
    length = data != nullptr ? int32_t(std::strlen(static_cast<const char *>(data)) + 1) : 0;
  if (length < 0) length = 0;
  if (length > 0 && data == nullptr) rpc_fail(h, RPC_E_BADARG);
  if (tracing_values(h)) {
    trace("pushing descriptor %s: len=%d, mem=%p\n", label(name), int(length), data);
    trace_mem(name, data, length);
  }
  write_block(h, length, data);
}

// Reads what write_block puts before the bytes, and must be called before pop_mem or pop_array.
// For a compressed block of 800 bytes that shrank to 120 it returns 800 and sets wire to 120;
// otherwise both are equal. The caller needs the returned length to provide the destination.
int32_t pop_lengths(RpcHandle &h, int32_t *wire, const char *name) {
  int32_t length = pop_i32(h, name);
  *wire = compresses(h, length) ? pop_i32(h, name) : length;
  return length;
}

// Reads the wire bytes of a block into dest (discarding them for a null dest). A compressed
// block must fit the staging area and expand to exactly the announced length.
static void read_block(RpcHandle &h, int32_t wire, int32_t announced, void *dest) {
  // Decided by the announced length, not the wire length: a block of 600 bytes packed into 90 must
  // still be expanded, although 90 alone is below the limit.
  if (!compresses(h, announced)) {
    if (wire > 0) read_buf(h, dest, size_t(wire));
    return;
  }
  if (wire <= 0 || wire > kStagingSize) rpc_fail(h, RPC_E_DECOMP);
  // The packed bytes are taken off the wire before the test for a null destination, so a discarded
  // block leaves the stream at the next value.
  read_buf(h, h.staging, size_t(wire));
  if (dest == nullptr) return;
  if (!lzo_ready(h)) rpc_fail(h, RPC_E_DECOMP);
  // On entry this is the room in the destination, on return the number of bytes written. Starting
  // from the announced length keeps the decompressor from writing beyond it, and the comparison
  // afterwards refuses a shorter result.
  lzo_uint produced = lzo_uint(announced);
  int rc = lzo1x_decompress_safe(h.staging, lzo_uint(wire), static_cast<uint8_t *>(dest), &produced,
                                 nullptr);
  if (rc != LZO_E_OK || produced != lzo_uint(announced)) rpc_fail(h, RPC_E_DECOMP);
}

void pop_mem(RpcHandle &h, int32_t wire, int32_t announced, void *dest, const char *name) {
  read_block(h, wire, announced, dest);
  if (tracing_values(h)) {
    trace("popped memory %s: len=%d, ptr=%p\n", label(name), int(announced), dest);
    trace_mem(name, dest, announced);
  }
}

// The size is given in bytes, not elements; element is the width of one item and serves only for
// tracing and swapping.
void push_array(RpcHandle &h, int element, int32_t bytes, const void *data, const char *name) {
  if (bytes < 0) bytes = 0;
  if (bytes > 0 && data == nullptr) rpc_fail(h, RPC_E_BADARG);
  if (tracing_values(h)) {
    const char *fmt = element == 2   ? "pushing int16-array %s : elements=%d, mem=%p\n"
                      : element == 4 ? "pushing int32-array %s: elements=%d, mem=%p\n"
                                     : "pushing int64-array %s: elements=%d, mem=%p\n";
    trace(fmt, label(name), int(bytes / element), data);
  }
  // An empty array may have a null data pointer, so it is sent before the copy is built.
  if (!swapping(h) || bytes == 0) {
    write_block(h, bytes, data);
    return;
  }
  // The caller's array is never changed: swap a copy.
  std::vector<uint8_t> copy(static_cast<const uint8_t *>(data),
                            static_cast<const uint8_t *>(data) + bytes);
  // Only whole elements are swapped: with 4-byte elements and 10 bytes, those at 0 and 4 are
  // reversed and the last 2 bytes stay as they are. Swapping comes before compression, so the
  // receiver has its own order directly after expanding.
  for (int32_t at = 0; at + element <= bytes; at += element) ByteSwap(copy.data() + at, element);
  write_block(h, bytes, copy.data());
}

void pop_array(RpcHandle &h, int32_t wire, int32_t announced, void *dest, const char *name) {
  // write_block sends no bytes after a length of zero, so nothing may be read here, or the next
  // value would be consumed.
  if (announced <= 0) return;
  read_block(h, wire, announced, dest);
  if (tracing_values(h) && dest != nullptr)
    trace("popped array %s : len=%d mem=%p\n", label(name), int(announced), dest);
}

}  // namespace zorpc_core

using namespace zorpc_core;

extern "C" {

void ByteSwap(void *data, int size) {
  if (data == nullptr || (size != 2 && size != 4 && size != 8)) return;
  auto *b = static_cast<uint8_t *>(data);
  // Exchanges outer bytes and moves inwards: 01 02 03 04 becomes 04 03 02 01 after two exchanges.
  for (int i = 0, j = size - 1; i < j; i++, j--) {
    uint8_t t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
}

int RPCCompresses(RpcHandle *h, int32_t length) { return h != nullptr && compresses(*h, length); }

int RPCStartOFrame(RpcHandle *h) {
  // The functions behind this C interface report failure by throwing, while a C caller expects 0
  // or 1. Each wrapper that can fail therefore runs its work inside rpc_guard.
  return rpc_guard(h, [&] { start_oframe(*h); });
}
int RPCPostFrame(RpcHandle *h) {
  return rpc_guard(h, [&] { post_frame(*h); });
}
int RPCGetFrame(RpcHandle *h) {
  return rpc_guard(h, [&] { get_frame(*h); });
}
int RPCStartIFrame(RpcHandle *h) {
  return rpc_guard(h, [&] { start_iframe(*h); });
}
int RPCPushByte(RpcHandle *h, uint8_t value, const char *name) {
  return rpc_guard(h, [&] { push_byte(*h, value, name); });
}
int RPCPopByte(RpcHandle *h, uint8_t *value, const char *name) {
  return rpc_guard(h, [&] {
    // Popped into a local first, so the caller's variable is written only after the pop succeeded.
    uint8_t v = pop_byte(*h, name, value != nullptr);
    if (value != nullptr) *value = v;
  });
}
int RPCPushInt16(RpcHandle *h, int16_t value, const char *name) {
  return rpc_guard(h, [&] { push_i16(*h, value, name); });
}
int RPCPopInt16(RpcHandle *h, int16_t *value, const char *name) {
  return rpc_guard(h, [&] {
    int16_t v = pop_i16(*h, name, value != nullptr);
    if (value != nullptr) *value = v;
  });
}
int RPCPushInt32(RpcHandle *h, int32_t value, const char *name) {
  return rpc_guard(h, [&] { push_i32(*h, value, name); });
}
int RPCPopInt32(RpcHandle *h, int32_t *value, const char *name) {
  return rpc_guard(h, [&] {
    int32_t v = pop_i32(*h, name, value != nullptr);
    if (value != nullptr) *value = v;
  });
}
int RPCPushInt64(RpcHandle *h, int64_t value, const char *name) {
  return rpc_guard(h, [&] { push_i64(*h, value, name); });
}
int RPCPopInt64(RpcHandle *h, int64_t *value, const char *name) {
  return rpc_guard(h, [&] {
    int64_t v = pop_i64(*h, name, value != nullptr);
    if (value != nullptr) *value = v;
  });
}
int RPCPushPtr(RpcHandle *h, void *value, uint32_t type, const char *name) {
  (void)type;
  // The type plays no part in how a pointer travels; mode and flags of the handle decide that in
  // push_ptr.
  return rpc_guard(h, [&] { push_ptr(*h, value, name); });
}
int RPCPopPtr(RpcHandle *h, void **value, const char *name) {
  return rpc_guard(h, [&] {
    void *p = pop_ptr(*h, name);
    if (value != nullptr) *value = p;
  });
}
int RPCPushDesc(RpcHandle *h, int32_t length, const void *data, const char *name) {
  return rpc_guard(h, [&] { push_desc(*h, length, data, name); });
}
int RPCPopMem(RpcHandle *h, int32_t wire_length, int32_t announced_length, void *dest,
              const char *name) {
  // Both lengths must be those obtained from the length words popped before, since they select
  // between raw and compressed reading.
  return rpc_guard(h, [&] { pop_mem(*h, wire_length, announced_length, dest, name); });
}
int RPCPushInt16Array(RpcHandle *h, int32_t bytes, const void *data, const char *name) {
  // The three array wrappers differ only in the element width they pass on, which decides how the
  // bytes are swapped.
  return rpc_guard(h, [&] { push_array(*h, 2, bytes, data, name); });
}
int RPCPushInt32Array(RpcHandle *h, int32_t bytes, const void *data, const char *name) {
  return rpc_guard(h, [&] { push_array(*h, 4, bytes, data, name); });
}
int RPCPushInt64Array(RpcHandle *h, int32_t bytes, const void *data, const char *name) {
  return rpc_guard(h, [&] { push_array(*h, 8, bytes, data, name); });
}
int RPCPopArray(RpcHandle *h, int32_t wire_length, int32_t announced_length, void *dest,
                const char *name) {
  // No element width is needed for receiving, because the sender has already put the elements into
  // this side's order.
  return rpc_guard(h, [&] { pop_array(*h, wire_length, announced_length, dest, name); });
}

}  // extern "C"
