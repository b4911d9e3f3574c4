// rpc/dispatch.cpp — one call in both roles: RPCRun serves requests on the exporting side,
// RPCExec/RPCExecArgs make them on the importing side; and the parameter-record helpers that
// the implementations use.
//
// A request is "D", the int16 ordinal and the in-values in slot order (an out block sends its
// capacity); the reply is "D", the ordinal and the out-values. Values land straight in the
// parameter records of the function's own entry. These two loops are the only recovery points
// of a call: a failure anywhere below unwinds to them with its code.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc_internal.h"

namespace zorpc_core {

// Runs both ends of a call over per-function parameter records. On the exporting side RPCRun loops
// over serve_one, which fills the records of the entry the ordinal selects, calls the
// implementation, sends the reply and frees the buffers. On the importing side RPCExec packs its
// variadic arguments for RPCExecArgs, which sends the request and reads the reply into the
// caller's variables. Both ends walk the parameters in the same slot order, so a change to what
// one direction writes needs the same change in its reader. An entry holds one set of records, so
// its values last only until the reply is out.
constexpr uint32_t kDirection = RPC_IN | RPC_OUT;

// Keeps the low 16 bits and strips the direction bits, so an in, an out and an in/out parameter of
// one type give the same kind and can share a switch.
static uint32_t kind_of(uint32_t type) { return type & 0xFFFF & ~kDirection; }
static bool is_memlike(uint32_t type) { return (type & RPC_MEMLIKE) != 0; }
static bool is_array(uint32_t kind) {
  return kind == RPC_INT16_ARRAY || kind == RPC_INT32_ARRAY || kind == RPC_INT64_ARRAY;
}
// Anything but the 16- and 32-bit kinds gives 8, so callers make sure of an array kind first.
static int element_size(uint32_t kind) {
  return kind == RPC_INT16_ARRAY ? 2 : kind == RPC_INT32_ARRAY ? 4 : 8;
}

// The parameters of an entry: up to the first empty slot, never the last slot.
static int param_count(const FunctionEntry &e) {
  int n = 0;
  while (n < RPC_MAX_PARAMS - 1 && e.params[n].type != 0) n++;
  return n;
}

// A zero-filled buffer of `length` bytes and a NUL behind them, so a received text is always
// terminated.
static void *block_buffer(RpcHandle &h, int32_t length) {
  // Callers pass positive lengths only. Checking the upper bound first keeps an absurd length from
  // the peer away from calloc.
  if (length > kMaxBlock) rpc_fail(h, RPC_E_NOMEM);
  void *p = std::calloc(size_t(length) + 1, 1);
  if (p == nullptr) rpc_fail(h, RPC_E_NOMEM);
  return p;
}

// The largest block the peer's request may bring in.
static int32_t request_block_limit(const RpcHandle &h) {
  // A handle limit of zero or less, or one at or above kMaxBlock, means kMaxBlock; a smaller
  // positive one applies as it is.
  return h.block_limit > 0 && h.block_limit < kMaxBlock ? h.block_limit : kMaxBlock;
}

static void release_buffers(FunctionEntry &e) {
  for (int i = 0; i < param_count(e); i++) {
    ParamRecord &p = e.params[i];
    if (!is_memlike(p.type)) continue;
    if (kind_of(p.type) == RPC_WVARRAY)
      free_wvarray(reinterpret_cast<WideValue *>(p.value), p.length);
    else std::free(reinterpret_cast<void *>(p.value));
    // Clearing the record makes a second release harmless. RPCRun needs that: if reading the next
    // request fails early, h->current is still the previous entry, whose buffers return_args has
    // already freed.
    p.value = 0;
    p.length = 0;
  }
}

// ---- exporting side ----------------------------------------------------------------------

static void receive_param(RpcHandle &h, ParamRecord &p, int32_t &capacity) {
  // Fills one record from the request. `capacity` ends up in h.out_caps and later bounds the reply
  // in reply_length; it stays 0 when no block was allocated, so nothing is sent back for a refused
  // or empty one.
  uint32_t kind = kind_of(p.type);
  capacity = 0;
  if (p.type & RPC_HANDLE) {
    // A handle parameter takes nothing from the stream; the implementation gets the serving handle
    // itself.
    p.value = reinterpret_cast<intptr_t>(&h);
    return;
  }
  // Read whatever the direction, because send_request_param also sends this kind for out
  // parameters.
  if (kind == RPC_WVARRAY) {
    WideValue *elements = nullptr;
    int32_t count = 0;
    // Cleared before the read, so that a failure inside it leaves release_buffers an empty record
    // and not a stale pointer.
    p.value = 0;
    p.length = 0;
    pop_wvarray(h, &elements, &count, p.type, p.name);
    p.value = reinterpret_cast<intptr_t>(elements);
    p.length = count;
    return;
  }
  if (is_memlike(p.type)) {
    p.value = 0;
    p.length = 0;
    if (p.type & RPC_IN) {
      int32_t wire = 0;
      int32_t length = pop_lengths(h, &wire, p.name);
      if (length <= 0) return;
      // A length above kMaxBlock skips this branch and fails in block_buffer with RPC_E_NOMEM,
      // which ends the conversation. With a limit of 4096, a block of 5000 bytes is refused here
      // and the call goes on.
      if (length > request_block_limit(h) && length <= kMaxBlock) {
        // Over the handle's limit but not beyond all reason: read off and dropped, so the
        // conversation stays in step, and the implementation's side answers with a refusal.
        pop_mem(h, wire, length, nullptr, p.name);
        p.length = RPC_BLOCK_REFUSED;
        return;
      }
      void *buffer = block_buffer(h, length);
      // The record owns the buffer before the bytes are read. If the read fails, RPCRun finds the
      // pointer there and frees it.
      p.value = reinterpret_cast<intptr_t>(buffer);
      if (is_array(kind)) pop_array(h, wire, length, buffer, p.name);
      else pop_mem(h, wire, length, buffer, p.name);
      p.length = length;
      capacity = length;
    } else {
      // An out-only block arrives as a bare capacity. Zero or less leaves a null pointer and an
      // empty reply; with a limit of 4096, a request for 10000 gets a 4096-byte buffer.
      int32_t asked = pop_i32(h, p.name);
      if (asked <= 0) return;
      // Cut to the limit: the reply may then carry less than the client could take, never more.
      if (asked > request_block_limit(h) && asked <= kMaxBlock) asked = request_block_limit(h);
      p.value = reinterpret_cast<intptr_t>(block_buffer(h, asked));
      p.length = asked;
      capacity = asked;
    }
    return;
  }
  p.high = 0;
  // Out-only scalars are absent from the request, so reading one here would eat into the next
  // parameter.
  if (!(p.type & RPC_IN)) {
    p.value = 0;
    return;
  }
  switch (kind) {
    case RPC_PTR: p.value = reinterpret_cast<intptr_t>(pop_ptr(h, p.name)); break;
    case RPC_INT32: p.value = pop_i32(h, p.name); break;
    case RPC_INT16: p.value = pop_i16(h, p.name); break;
    case RPC_INT64: {
      int64_t v = pop_i64(h, p.name);
      p.value = intptr_t(v);
      // The upper half is kept apart for builds where intptr_t has 32 bits. For 0x500000007 `high`
      // is 5, and `value` is 7 there but the whole number on a 64-bit build.
      p.high = intptr_t(v >> 32);
      break;
    }
    default: rpc_fail(h, RPC_E_BADFUNC);
  }
}

// The bytes of an out block that may go back: never more than the client can take.
static int32_t reply_length(const ParamRecord &p, int32_t capacity) {
  if (p.value == 0) return 0;
  // A length of -3 asks for the text's own length, terminator included if it fits. With capacity
  // 10, "abc" sends 4 bytes; a text that fills all 10 sends 10, without a NUL.
  if (p.length == -3) {
    size_t n = strnlen(reinterpret_cast<const char *>(p.value), size_t(capacity));
    return int32_t(n < size_t(capacity) ? n + 1 : n);
  }
  // Other negative lengths, such as a refused block's marker, send an empty block.
  if (p.length < 0) return 0;
  return p.length < capacity ? p.length : capacity;
}

static void send_param(RpcHandle &h, ParamRecord &p, int32_t capacity) {
  uint32_t kind = kind_of(p.type);
  auto *data = reinterpret_cast<void *>(p.value);
  switch (kind) {
    case RPC_INT16: push_i16(h, int16_t(p.value), p.name); break;
    case RPC_INT32: push_i32(h, int32_t(p.value), p.name); break;
    case RPC_INT64: push_i64(h, int64_t(p.value), p.name); break;
    case RPC_PTR: push_ptr(h, data, p.name); break;
    case RPC_WVARRAY:
      push_wvarray(h, p.length, static_cast<WideValue *>(data), p.type, p.name);
      break;
    case RPC_MEM:
    case RPC_MEM2: push_desc(h, reply_length(p, capacity), data, p.name); break;
    case RPC_INT16_ARRAY:
    case RPC_INT32_ARRAY:
    case RPC_INT64_ARRAY:
      push_array(h, element_size(kind), reply_length(p, capacity), data, p.name);
      break;
    default: rpc_fail(h, RPC_E_BADFUNC);
  }
}

// One reply from the entry's records, its packets written together.
static void send_reply(RpcHandle &h, FunctionEntry &e) {
  hold_packets(h, true);
  start_oframe(h);
  push_i16(h, e.ordinal, "ordinal");
  for (int i = 0; i < param_count(e); i++) {
    ParamRecord &p = e.params[i];
    // Out values go in slot order, the order in which receive_reply_param is called for them.
    // Handle parameters are left out, as they were never on the wire.
    if ((p.type & RPC_OUT) && !(p.type & RPC_HANDLE)) send_param(h, p, h.out_caps[i]);
  }
  post_frame(h);
  hold_packets(h, false);
}

static void return_args(RpcHandle &h, FunctionEntry &e) {
  if (h.reply_sent) return;
  // The reply reads straight from the buffers, so they can be released only after it.
  send_reply(h, e);
  release_buffers(e);
  h.reply_sent = 1;
}

static void serve_one(RpcHandle &h) {
  start_iframe(h);
  int16_t ordinal = pop_i16(h, "ordinal");
  // The ordinal comes from the peer and is checked before it indexes the table. A bad one ends the
  // serving loop, since the parameters behind it can't be read without knowing their types.
  if (ordinal < 0 || ordinal >= h.ordinal_count || h.ordinal_index[ordinal] == nullptr)
    rpc_fail(h, RPC_E_BADFUNC);
  FunctionEntry &e = *h.ordinal_index[ordinal];
  if (tracing_calls(h)) trace("Function called: %s\n", e.name);
  h.last_called = &e;
  // Set before any parameter is read, because RPCRun releases the buffers of h->current when a
  // read fails.
  h.current = &e;
  int n = param_count(e);
  for (int i = 0; i < n; i++) receive_param(h, e.params[i], h.out_caps[i]);
  // Until this point the flag still stands at 1 from the previous call, so RPCSendReply works only
  // once the parameters are complete.
  h.reply_sent = 0;
  if (e.function != nullptr) {
    // The implementation is the user's: an exception from it must not leave the library.
    try {
      e.function(e.params);
    } catch (...) {
      rpc_fail(h, RPC_E_INTERR);
    }
  }
  // RPCSendReply may have failed inside the implementation, which is free to ignore its result.
  // Going on would write another reply to a broken stream.
  if (h.failed) rpc_fail(h, h.last_error != 0 ? h.last_error : RPC_E_NET);
  return_args(h, e);
}

// ---- importing side ----------------------------------------------------------------------

static FunctionEntry *imported(RpcHandle &h, const char *name) {
  if (name == nullptr || h.name_index == nullptr) return nullptr;
  ZoHashItem *item = zo_find_hash_item(name, h.name_index);
  return item != nullptr ? static_cast<FunctionEntry *>(item->value) : nullptr;
}

static int64_t read_scalar(uint32_t kind, const void *address) {
  switch (kind) {
    case RPC_INT16: return *static_cast<const int16_t *>(address);
    case RPC_INT32: return *static_cast<const int32_t *>(address);
    default: return *static_cast<const int64_t *>(address);
  }
}

static void send_request_param(RpcHandle &h, const ParamRecord &p, const RpcArg &a) {
  uint32_t kind = kind_of(p.type);
  // Type 0 means the caller named none, as with RPCExec; a named type must agree in kind, whatever
  // its direction bits.
  if (a.type != 0 && kind_of(a.type) != kind) rpc_fail(h, RPC_E_BADARG);
  bool in = (p.type & RPC_IN) != 0;
  bool by_value = in && !(p.type & RPC_OUT);
  if (is_memlike(p.type)) {
    auto *rec = static_cast<const ParamRecord *>(a.address);
    if (rec == nullptr) rpc_fail(h, RPC_E_BADARG);
    auto *data = reinterpret_cast<void *>(rec->value);
    // For blocks the caller's own ParamRecord supplies length and pointer. An out-only block sends
    // just its capacity, with negative lengths sent as 0.
    if (kind == RPC_WVARRAY)
      push_wvarray(h, rec->length, static_cast<WideValue *>(data), p.type, p.name);
    else if (!in) push_i32(h, rec->length > 0 ? rec->length : 0, p.name);
    else if (is_array(kind)) push_array(h, element_size(kind), rec->length, data, p.name);
    else push_desc(h, rec->length, data, p.name);
    return;
  }
  if (!in) return;
  if (!by_value && a.address == nullptr) rpc_fail(h, RPC_E_BADARG);
  if (kind == RPC_PTR) {
    void *ptr = by_value ? reinterpret_cast<void *>(intptr_t(a.value))
                         : *static_cast<void *const *>(a.address);
    push_ptr(h, ptr, p.name);
    return;
  }
  int64_t v = by_value ? a.value : read_scalar(kind, a.address);
  switch (kind) {
    case RPC_INT16: push_i16(h, int16_t(v), p.name); break;
    case RPC_INT32: push_i32(h, int32_t(v), p.name); break;
    case RPC_INT64: push_i64(h, v, p.name); break;
    default: rpc_fail(h, RPC_E_BADFUNC);
  }
}

static void receive_reply_block(RpcHandle &h, const ParamRecord &p, ParamRecord *rec) {
  uint32_t kind = kind_of(p.type);
  int32_t wire = 0;
  int32_t length = pop_lengths(h, &wire, p.name);
  // An empty reply or a negative length goes to the caller as the length; its pointer is left
  // alone.
  if (length <= 0) {
    rec->length = length;
    return;
  }
  // A positive length is the room the caller offers. With 100 offered and 120 arriving, the call
  // fails before a byte is copied.
  if (rec->length > 0 && rec->length < length) rpc_fail(h, RPC_E_TRUNC);
  void *dest = reinterpret_cast<void *>(rec->value);
  // With no room or no pointer given, a buffer is allocated here and passes to the caller, who
  // must free it.
  bool fresh = rec->length <= 0 || dest == nullptr;
  if (fresh) dest = block_buffer(h, length);
  try {
    if (is_array(kind)) pop_array(h, wire, length, dest, p.name);
    else pop_mem(h, wire, length, dest, p.name);
  } catch (...) {
    // The caller's record doesn't know the new buffer yet, so it has to be freed here. A buffer
    // the caller supplied is left to the caller.
    if (fresh) std::free(dest);
    throw;
  }
  rec->value = reinterpret_cast<intptr_t>(dest);
  rec->length = length;
}

static void receive_reply_param(RpcHandle &h, const ParamRecord &p, const RpcArg &a) {
  uint32_t kind = kind_of(p.type);
  if (is_memlike(p.type)) {
    auto *rec = static_cast<ParamRecord *>(a.address);
    if (kind == RPC_WVARRAY) {
      // pop_wvarray gets local copies, so the record keeps the pointer and count the caller put in
      // it.
      auto *elements = reinterpret_cast<WideValue *>(rec->value);
      int32_t count = rec->length;
      pop_wvarray(h, &elements, &count, p.type, p.name);
    } else {
      receive_reply_block(h, p, rec);
    }
    return;
  }
  switch (kind) {
    case RPC_INT16: {
      // The value is read even when the caller passed no address; skipping it would shift every
      // later out value.
      int16_t v = pop_i16(h, p.name, a.address != nullptr);
      if (a.address != nullptr) *static_cast<int16_t *>(a.address) = v;
      break;
    }
    case RPC_INT32: {
      int32_t v = pop_i32(h, p.name, a.address != nullptr);
      if (a.address != nullptr) *static_cast<int32_t *>(a.address) = v;
      break;
    }
    case RPC_INT64: {
      int64_t v = pop_i64(h, p.name, a.address != nullptr);
      if (a.address != nullptr) *static_cast<int64_t *>(a.address) = v;
      break;
    }
    case RPC_PTR: {
      void *v = pop_ptr(h, p.name);
      if (a.address != nullptr) *static_cast<void **>(a.address) = v;
      break;
    }
    default: rpc_fail(h, RPC_E_BADFUNC);
  }
}

static void exec_call(RpcHandle &h, FunctionEntry &e, const RpcArg *args, int count) {
  int n = param_count(e);
  // Checked before anything is sent, so a bad argument list leaves the stream untouched. Surplus
  // arguments are ignored.
  if (count < n || (n > 0 && args == nullptr)) rpc_fail(h, RPC_E_BADARG);
  hold_packets(h, true);
  start_oframe(h);
  push_i16(h, e.ordinal, "ordinal");
  for (int i = 0; i < n; i++) send_request_param(h, e.params[i], args[i]);
  post_frame(h);
  // The hold has to end before the reply is awaited, or the request could still be sitting on this
  // side.
  hold_packets(h, false);
  start_iframe(h);
  pop_i16(h, "ordinal");
  for (int i = 0; i < n; i++)
    if (e.params[i].type & RPC_OUT) receive_reply_param(h, e.params[i], args[i]);
}

// One further reply of a call whose request was answered already: the same "D", the
// function's own ordinal (a different one means the stream is damaged), its out-values.
static void receive_more(RpcHandle &h, FunctionEntry &e, const RpcArg *args, int count) {
  int n = param_count(e);
  if (count < n || (n > 0 && args == nullptr)) rpc_fail(h, RPC_E_BADARG);
  start_iframe(h);
  if (pop_i16(h, "ordinal") != e.ordinal) rpc_fail(h, RPC_E_BADSTR);
  for (int i = 0; i < n; i++)
    if (e.params[i].type & RPC_OUT) receive_reply_param(h, e.params[i], args[i]);
}

static int exec_failed(RpcHandle &h, int code) {
  set_error(h, code);
  if (h.error_fn != nullptr) {
    try {
      h.error_fn(code, h.error_arg);
    } catch (...) {}
  }
  // A name that isn't found has sent nothing, so the handle stays usable once the handler has run.
  // Other codes remain in last_error, and later calls return 1 at once while it is set.
  if (code == RPC_E_NONAME) set_error(h, 0);
  return 1;
}

}  // namespace zorpc_core

using namespace zorpc_core;

extern "C" {

int RPCRun(RpcHandle *h) {
  if (h == nullptr) return 1;
  if (h->failed) return 1;
  if (h->state != kConnected) {
    set_error(*h, RPC_E_BADSTATE);
    return 1;
  }
  // The loop ends only through a failure, so the function always returns 1. No exception may cross
  // the C interface, hence the catch-all.
  for (;;) {
    try {
      serve_one(*h);
    } catch (const RpcFailure &f) {
      if (h->current != nullptr) release_buffers(*h->current);
      set_error(*h, f.code);
      h->failed = 1;
      return 1;
    } catch (...) {
      if (h->current != nullptr) release_buffers(*h->current);
      set_error(*h, RPC_E_NOMEM);
      h->failed = 1;
      return 1;
    }
  }
}

int RPCExecArgs(RpcHandle *h, const char *name, RpcArg *args, int count) {
  if (h == nullptr || h->last_error != 0) return 1;
  if (h->state != kConnected || h->mode != 1) return exec_failed(*h, RPC_E_BADSTATE);
  FunctionEntry *e = imported(*h, name);
  if (e == nullptr) return exec_failed(*h, RPC_E_NONAME);
  if (tracing_calls(*h)) trace("\nCalling function: %s\n", e->name);
  try {
    exec_call(*h, *e, args, count);
  } catch (const RpcFailure &f) {
    return exec_failed(*h, f.code);
  } catch (...) {
    return exec_failed(*h, RPC_E_NOMEM);
  }
  return 0;
}

int RPCSendReply(RpcHandle *h) {
  if (h == nullptr || h->failed) return 1;
  if (h->mode != 0 || h->current == nullptr || h->reply_sent) {
    set_error(*h, RPC_E_BADSTATE);
    return 1;
  }
  try {
    // Neither releases the buffers nor sets reply_sent, so an implementation may call this
    // repeatedly and serve_one still sends the closing reply. After two calls here the client has
    // three replies to read: one in RPCExecArgs, two through RPCReceiveReply.
    send_reply(*h, *h->current);
    return 0;
  } catch (const RpcFailure &f) {
    set_error(*h, f.code);
  } catch (...) {
    set_error(*h, RPC_E_NOMEM);
  }
  h->failed = 1;
  return 1;
}

int RPCReceiveReply(RpcHandle *h, const char *name, RpcArg *args, int count) {
  if (h == nullptr || h->last_error != 0) return 1;
  if (h->state != kConnected || h->mode != 1) return exec_failed(*h, RPC_E_BADSTATE);
  FunctionEntry *e = imported(*h, name);
  if (e == nullptr) return exec_failed(*h, RPC_E_NONAME);
  try {
    receive_more(*h, *e, args, count);
  } catch (const RpcFailure &f) {
    return exec_failed(*h, f.code);
  } catch (...) {
    return exec_failed(*h, RPC_E_NOMEM);
  }
  return 0;
}

int RPCExec(RpcHandle *h, const char *name, ...) {
  if (h == nullptr || h->last_error != 0) return 1;
  FunctionEntry *e = h->state == kConnected ? imported(*h, name) : nullptr;
  // Without an entry the variadic arguments can't be typed, so they stay unread; RPCExecArgs
  // repeats the checks and reports the error.
  if (e == nullptr) return RPCExecArgs(h, name, nullptr, 0);
  RpcArg args[RPC_MAX_PARAMS] = {};
  int n = param_count(*e);
  va_list ap;
  va_start(ap, name);
  for (int i = 0; i < n; i++) {
    uint32_t type = e->params[i].type;
    uint32_t kind = kind_of(type);
    // Must match the by_value test in send_request_param: only in-only scalars come as values,
    // everything else as an address. Short and 32-bit values are fetched as int because of
    // variadic promotion; a 64-bit one must be passed as int64_t.
    bool by_value = (type & RPC_IN) && !(type & RPC_OUT) && !is_memlike(type);
    if (!by_value) args[i].address = va_arg(ap, void *);
    else if (kind == RPC_INT64) args[i].value = va_arg(ap, int64_t);
    else if (kind == RPC_PTR)
      args[i].value = int64_t(reinterpret_cast<intptr_t>(va_arg(ap, void *)));
    else args[i].value = va_arg(ap, int);
  }
  va_end(ap);
  return RPCExecArgs(h, name, args, n);
}

void *__RPCextractarg(ParamRecord **cursor) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  ParamRecord *p = *cursor;
  void *result;
  // Blocks yield the record, since the implementation needs the length too; scalars yield the
  // address of the value. An empty slot returns null and leaves the cursor in place.
  if (is_memlike(p->type)) result = p;
  else if (p->type & (RPC_INT16 | RPC_INT32 | RPC_INT64 | RPC_PTR | RPC_HANDLE)) result = &p->value;
  else return nullptr;
  *cursor = p + 1;
  return result;
}

ParamRecord *__RPCsetarg(ParamRecord **cursor, ...) {
  if (cursor == nullptr || *cursor == nullptr) return nullptr;
  ParamRecord *p = *cursor;
  uint32_t kind = kind_of(p->type);
  va_list ap;
  va_start(ap, cursor);
  bool known = true;
  if (is_memlike(p->type)) {
    ParamRecord given = va_arg(ap, ParamRecord);
    p->length = given.length;
    // The record takes over this pointer, and release_buffers later frees it, so a plain block
    // must come from malloc or calloc. The pointer it replaces is not freed here.
    p->value = given.value;
  } else if (kind == RPC_INT32) {
    p->value = va_arg(ap, int);
  } else if (kind == RPC_INT16) {
    p->value = int16_t(va_arg(ap, int));
  } else if (kind == RPC_PTR) {
    p->value = reinterpret_cast<intptr_t>(va_arg(ap, void *));
  } else if (kind == RPC_INT64) {
    int64_t v = va_arg(ap, int64_t);
    p->value = intptr_t(v);
    p->high = intptr_t(v >> 32);
  } else {
    known = false;
  }
  va_end(ap);
  if (!known) return nullptr;
  *cursor = p + 1;
  return *cursor;
}

}  // extern "C"
