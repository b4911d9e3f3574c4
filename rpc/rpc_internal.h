// rpc/rpc_internal.h — the inside of one RPC conversation: the handle and the operations that
// the frames, negotiation, dispatch and wide-array files share.
//
// Everything here throws RpcFailure through rpc_fail when a transfer goes wrong; only RPCRun,
// RPCExec/RPCExecArgs and the exported frame wrappers (rpc_guard) catch it, so no exception
// ever leaves the library.
#ifndef ZORPC_INTERNAL_H
#define ZORPC_INTERNAL_H

#include <lzo/lzo1x.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "zo_hash.h"
#include "zorpc.h"
#include "zorpc_net.h"

namespace zorpc_core {

constexpr int kFrameSize = 4096;
constexpr int kVmsFrameSize = 1024;
constexpr int kMaxTransports = 10;
constexpr int kCompressMin = 500;
constexpr int kCompressMax = 32768;
// LZO1X-1's worst case for the largest block that is ever compressed.
constexpr int kStagingSize = kCompressMax + kCompressMax / 64 + 16 + 3;
// Received blocks larger than this are refused as a memory failure, so that a peer cannot
// make the process reserve gigabytes with one length word.
constexpr int32_t kMaxBlock = 64 * 1024 * 1024;
constexpr int kNegotiationMax = 256;  // a negotiation text, NUL included, stays below this
constexpr int kFunctionMessageMax = 1024;
constexpr int kTracingMax = 50;
constexpr int kExtensionNameMax = 32;   // a feature name, NUL included
constexpr int kExtensionListMax = 128;  // the list an importing side asks for, NUL included

enum State {
  kAllocated = 0,
  kInitialised = 1,
  kTransportChosen = 2,
  kConnecting = 3,
  kConnected = 4
};

struct RpcFailure {
  int code;
};

// One parameter the peer announced during the negotiation.
struct PeerParam {
  int number;
  char *value;
  PeerParam *next;
};

struct Extension;

// Importing side's pointer nodes: a received index (key) becomes the node's address.
constexpr int kNodesPerBlock = 10;
struct PtrNode {
  uint64_t key;
};
struct PtrNodeBlock {
  PtrNode nodes[kNodesPerBlock];
  int used;
  PtrNodeBlock *next;
};

}  // namespace zorpc_core

struct RpcHandle {
  int mode;  // 0 exporting, 1 importing, -1 not yet initialised
  int last_error;
  char *error_text;
  int state;
  int transport;
  char *options[7];
  char *lowl_options[6];
  int transport_count;
  struct {
    const char *name;
    const char *description;
  } transports[zorpc_core::kMaxTransports];
  NetInstance *instance;
  NetConnection *connection;

  int out_capacity;
  int out_fill;
  uint8_t out_frame[zorpc_core::kFrameSize];
  int in_avail;  // unread bytes of the input frame, starting at in_pos
  int in_pos;
  uint8_t in_frame[zorpc_core::kFrameSize + 1];

  int failed;  // a transfer failed outside a call; the conversation is over
  int reply_sent;
  FunctionEntry *current;
  FunctionEntry *functions;
  FunctionEntry **ordinal_index;
  int ordinal_count;
  int base_count;  // exporting side: the functions of RPCExport; granted extensions' follow
  char extensions_wanted[zorpc_core::kExtensionListMax];  // importing side: parameter 9
  char peer_extensions[zorpc_core::kNegotiationMax];      // exporting side: what the peer asked
  zorpc_core::Extension *offered;                         // exporting side: features to grant
  ZoHashTable *name_index;
  void *error_arg;
  RpcErrorHandler error_fn;
  RpcTerminateFn terminate_fn;
  void *terminate_arg;
  const char *interface_id;
  int major;
  int minor;
  int descriptor;
  zorpc_core::PeerParam *peer_params;
  unsigned flags;
  int peer_ptr_size;
  void **ptr_table;  // exporting side: index -> pointer
  int ptr_count;
  int ptr_capacity;
  zorpc_core::PtrNodeBlock *ptr_nodes;  // importing side
  char endianness[3];
  char tracing[zorpc_core::kTracingMax];
  int challenge;       // local challenge setting; off unless RPCSetChallenge
  int no_compression;  // local compression setting "0" (RPCSetCompression)
  alignas(16) uint8_t staging[zorpc_core::kStagingSize];
  alignas(16) uint8_t compressed[zorpc_core::kStagingSize];
  alignas(16) uint8_t lzo_work[LZO1X_1_MEM_COMPRESS];
  int lzo_ready;
  FunctionEntry *last_called;
  void *private_ptr;
  int private_flags;
  int32_t out_caps[RPC_MAX_PARAMS];  // capacities of the current call's out blocks
  int32_t block_limit;               // largest block a request may bring; 0 = kMaxBlock
  char report[NET_MESSAGE_SIZE + 64];
};

namespace zorpc_core {

[[noreturn]] void rpc_fail(RpcHandle &h, int code);

// A copy of one function description of a caller's table (null when memory ran out), and the
// release of a list of such copies.
FunctionEntry *copy_function(const FunctionEntry &t);
void release_function_list(FunctionEntry *list);

// Extensions (extensions.cpp). The importing side's parameter 9, or null when it asks for
// none; the exporting side keeps the peer's parameter 9; after its own functions it indexes
// those of the granted features, from ordinal base_count on; a handle frees its features.
const char *extensions_to_ask(const RpcHandle &h);
void note_peer_extensions(RpcHandle &h, const char *value);
void index_extension_functions(RpcHandle &h);
void release_extensions(RpcHandle &h);
// Records `code` as the handle's error (0 clears it and the error text).
void set_error(RpcHandle &h, int code);
void set_error_text(RpcHandle &h, const char *text);

// Runs `body` as one transfer from outside a call: a failure is recorded in the handle and
// gives 1; once failed, the handle refuses every further transfer.
template <typename Body>
int rpc_guard(RpcHandle *h, Body body) {
  if (h == nullptr) return 1;
  if (h->failed) return 1;
  try {
    body();
    return 0;
  } catch (const RpcFailure &f) {
    set_error(*h, f.code);
    h->failed = 1;
    return 1;
  } catch (...) {
    set_error(*h, RPC_E_NOMEM);
    h->failed = 1;
    return 1;
  }
}

// Frames (frames.cpp).
void start_oframe(RpcHandle &h);
void post_frame(RpcHandle &h);
// Gathers the packets posted from now on into as few writes as possible (on), or writes them
// (off); see NETHold.
void hold_packets(RpcHandle &h, bool on);
void get_frame(RpcHandle &h);
void start_iframe(RpcHandle &h);
void write_buf(RpcHandle &h, const void *data, size_t length);
// Reads `length` bytes into dest, or discards them for a null dest.
void read_buf(RpcHandle &h, void *dest, size_t length);
void push_byte(RpcHandle &h, uint8_t v, const char *name);
void push_i16(RpcHandle &h, int16_t v, const char *name);
void push_i32(RpcHandle &h, int32_t v, const char *name);
void push_i64(RpcHandle &h, int64_t v, const char *name);
uint8_t pop_byte(RpcHandle &h, const char *name, bool traced = true);
int16_t pop_i16(RpcHandle &h, const char *name, bool traced = true);
int32_t pop_i32(RpcHandle &h, const char *name, bool traced = true);
int64_t pop_i64(RpcHandle &h, const char *name, bool traced = true);
void push_ptr(RpcHandle &h, void *p, const char *name);
void *pop_ptr(RpcHandle &h, const char *name);
bool compresses(const RpcHandle &h, int32_t length);
// Sends a block: length words and bytes. length -3 is a NUL-terminated text.
void push_desc(RpcHandle &h, int32_t length, const void *data, const char *name);
// Reads the bytes of a block whose length words were read: `wire` bytes, compressed when
// compression applies to `announced`.
void pop_mem(RpcHandle &h, int32_t wire, int32_t announced, void *dest, const char *name);
void push_array(RpcHandle &h, int element, int32_t bytes, const void *data, const char *name);
void pop_array(RpcHandle &h, int32_t wire, int32_t announced, void *dest, const char *name);
// Pops a block's length words: returns the announced length and sets *wire.
int32_t pop_lengths(RpcHandle &h, int32_t *wire, const char *name);
void release_ptr_tables(RpcHandle &h);
void reserve_null_ptr(RpcHandle &h);

// Negotiation and function tables (negotiate.cpp).
int negotiate(RpcHandle &h);
int run_challenge(RpcHandle &h);
void release_functions(RpcHandle &h);
void release_peer_params(RpcHandle &h);
// The network layer's explanation of the last failure, or an empty text.
const char *net_text(RpcHandle &h);

// Wide variant arrays (wvarray.cpp).
void push_wvarray(RpcHandle &h, int32_t count, WideValue *elements, uint32_t type,
                  const char *name);
// Exporting side: allocates; importing side: reads into the caller's elements.
void pop_wvarray(RpcHandle &h, WideValue **elements, int32_t *count, uint32_t type,
                 const char *name);
void free_wvarray(WideValue *elements, int32_t count);

// Tracing (trace.cpp).
bool tracing_values(const RpcHandle &h);
bool tracing_calls(const RpcHandle &h);
void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The memory line of a traced block: sensitive parameters by length only, and any PWD= or
// PASSWORD= value masked.
void trace_mem(const char *name, const void *data, int32_t length);
void close_trace();
// Opens a /tmp file for writing only when it is (or becomes) a regular, single-link file of
// ours, never through a link; -1 otherwise.
int open_private_file(const char *path, bool truncate);

}  // namespace zorpc_core

#endif
