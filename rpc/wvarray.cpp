// rpc/wvarray.cpp — wide variant arrays: one parameter carrying a list of independently typed
// values (integers, pointers, blocks, integer arrays, float and double arrays).
//
// On the wire: an int32 element count, then per element a type byte (the kind's bit position
// plus 1, 0 for no value) and either the value or, for an out-parameter sent by the importing
// side, just its shape (so the exporting side can allocate). A malformed array from the peer
// ends the call with RPC-INVPARAM; it never ends the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc_internal.h"

namespace zorpc_core {

// The kinds an element may have. Both directions are held to it: push_wvarray tests the caller's
// types and type_of_byte tests the peer's, so the later switches and if chains need no branch for
// a stray type.
static bool known_kind(uint32_t t) {
  switch (t) {
    case 0:
    case RPC_INT16:
    case RPC_INT32:
    case RPC_MEM:
    case RPC_INT16_ARRAY:
    case RPC_INT32_ARRAY:
    case RPC_INT64:
    case RPC_PTR:
    case RPC_FLOAT:
    case RPC_DOUBLE:
    case RPC_INT64_ARRAY: return true;
    default: return false;
  }
}

// The byte size of a plain integer kind, or 0 for everything else. RPC_PTR also gives 0, so
// callers must treat pointers separately.
static int scalar_size(uint32_t t) {
  return t == RPC_INT16 ? 2 : t == RPC_INT32 ? 4 : t == RPC_INT64 ? 8 : 0;
}

static bool blockish(uint32_t t) { return t == RPC_MEM || t == RPC_FLOAT || t == RPC_DOUBLE; }
static bool int_array(uint32_t t) {
  return t == RPC_INT16_ARRAY || t == RPC_INT32_ARRAY || t == RPC_INT64_ARRAY;
}
// Meaningful only for the three integer array kinds; any other type would also give 8.
static int array_element(uint32_t t) {
  return t == RPC_INT16_ARRAY ? 2 : t == RPC_INT32_ARRAY ? 4 : 8;
}

// Converts every whole float or double of a block between the native and the store format.
static void convert_block(uint32_t t, void *data, uint32_t length, bool to_store) {
  // An empty element may have no buffer at all.
  if (data == nullptr) return;
  auto *b = static_cast<uint8_t *>(data);
  // RPC_MEM matches neither branch, so callers can pass any blockish kind. Bytes after the last
  // whole value stay unconverted: with 10 bytes of RPC_FLOAT the values at 0 and 4 are converted,
  // and bytes 8 and 9 are left.
  if (t == RPC_FLOAT)
    for (uint32_t at = 0; at + 4 <= length; at += 4)
      to_store ? float_to_store(b + at) : store_to_float(b + at);
  else if (t == RPC_DOUBLE)
    for (uint32_t at = 0; at + 8 <= length; at += 8)
      to_store ? double_to_store(b + at) : store_to_double(b + at);
}

static uint32_t type_of_byte(RpcHandle &h, uint8_t b) {
  // Byte 16 gives 1 << 15, the highest bit that still fits the 16-bit type field of WideValue.
  if (b > 16) rpc_fail(h, RPC_E_INVPARAM);
  // Byte 0 is taken apart because it would shift by -1. Byte 3, for example, gives 1 << 2 = 4,
  // which must then still be a known kind.
  uint32_t t = b == 0 ? 0 : 1u << (b - 1);
  if (!known_kind(t)) rpc_fail(h, RPC_E_INVPARAM);
  return t;
}

static void push_value_item(RpcHandle &h, const WideValue &w, const char *label) {
  uint32_t t = w.type;
  push_byte(h, uint8_t(bitno(t)), "warray_type");
  if (t == 0) return;
  // Integers and pointers are read through data below, so they need a buffer; blocks and arrays
  // may come without one, as an empty element does.
  if (w.data == nullptr && !(blockish(t) || int_array(t))) rpc_fail(h, RPC_E_BADARG);
  // The length travels as an int32, and a larger one would turn negative in the cast.
  if (w.length > uint32_t(INT32_MAX)) rpc_fail(h, RPC_E_INVPARAM);
  switch (t) {
    case RPC_INT16: push_i16(h, *static_cast<const int16_t *>(w.data), label); break;
    case RPC_INT32: push_i32(h, *static_cast<const int32_t *>(w.data), label); break;
    case RPC_INT64: push_i64(h, *static_cast<const int64_t *>(w.data), label); break;
    case RPC_PTR: push_ptr(h, *static_cast<void *const *>(w.data), label); break;
    case RPC_MEM: push_desc(h, int32_t(w.length), w.data, label); break;
    case RPC_FLOAT:
    case RPC_DOUBLE: {
      // The caller's values stay as they are; the store format goes into a copy.
      std::vector<uint8_t> copy(w.length);
      if (w.length > 0) std::memcpy(copy.data(), w.data, w.length);
      convert_block(t, copy.data(), w.length, true);
      push_desc(h, int32_t(w.length), copy.data(), label);
      break;
    }
    // Only the integer arrays get here, since push_wvarray has already refused unknown types.
    default: push_array(h, array_element(t), int32_t(w.length), w.data, label); break;
  }
}

// An integer without a buffer is announced as type 0, so the exporting side allocates nothing for
// it. Blocks and arrays add their byte length; a pointer needs only its type byte.
static void push_shape_item(RpcHandle &h, const WideValue &w) {
  uint32_t t = w.type;
  if (scalar_size(t) != 0) {
    push_byte(h, w.data != nullptr ? uint8_t(bitno(t)) : 0, "warray_type");
    return;
  }
  push_byte(h, uint8_t(bitno(t)), "warray_type");
  if (blockish(t) || int_array(t)) {
    if (w.length > uint32_t(INT32_MAX)) rpc_fail(h, RPC_E_INVPARAM);
    push_i32(h, int32_t(w.length), "warray_type");
  }
}

void push_wvarray(RpcHandle &h, int32_t count, WideValue *elements, uint32_t type,
                  const char *name) {
  (void)name;
  if (count < 0) rpc_fail(h, RPC_E_INVPARAM);
  if (count > 0 && elements == nullptr) rpc_fail(h, RPC_E_BADARG);
  // All types are checked before the count is pushed, so an unknown one fails before any part of
  // this array is in the message.
  for (int32_t i = 0; i < count; i++)
    if (!known_kind(elements[i].type)) rpc_fail(h, RPC_E_INVPARAM);
  push_i32(h, count, "wvarray_elems");
  bool in = (type & RPC_IN) != 0, out = (type & RPC_OUT) != 0;
  // Mode 1 is the importing side and mode 0 the exporting side. Values go out with the request for
  // an in-parameter and with the reply for an out-parameter; a request for a parameter that is
  // only out carries shapes.
  bool value_form = (h.mode == 1 && in) || (h.mode == 0 && out);
  bool shape_form = h.mode == 1 && out && !in;
  for (int32_t i = 0; i < count; i++) {
    char label[32];
    std::snprintf(label, sizeof label, "warray_%d", int(i));
    if (value_form) push_value_item(h, elements[i], label);
    else if (shape_form) push_shape_item(h, elements[i]);
  }
}

// Every data pointer must be null or come from the malloc family. Elements that were never filled
// are null from calloc, and free accepts that.
void free_wvarray(WideValue *elements, int32_t count) {
  if (elements == nullptr) return;
  for (int32_t i = 0; i < count; i++) std::free(elements[i].data);
  std::free(elements);
}

static void *element_buffer(RpcHandle &h, int32_t length) {
  if (length > kMaxBlock) rpc_fail(h, RPC_E_NOMEM);
  // The extra byte keeps the size above zero and leaves a zero byte behind the data.
  void *p = std::calloc(size_t(length) + 1, 1);
  if (p == nullptr) rpc_fail(h, RPC_E_NOMEM);
  return p;
}

// Exporting side: one element of a request, into a buffer of its own.
static void pop_request_item(RpcHandle &h, WideValue &w, bool in, const char *label) {
  uint32_t t = type_of_byte(h, pop_byte(h, "warray_type"));
  w.type = uint16_t(t);
  if (t == 0) return;
  if (int size = scalar_size(t); size != 0) {
    // The buffer is stored in the element before the value is read, so when the read fails
    // pop_wvarray finds and frees it.
    w.data = element_buffer(h, size);
    w.length = uint32_t(size);
    if (!in) return;
    if (t == RPC_INT16) *static_cast<int16_t *>(w.data) = pop_i16(h, label);
    if (t == RPC_INT32) *static_cast<int32_t *>(w.data) = pop_i32(h, label);
    if (t == RPC_INT64) *static_cast<int64_t *>(w.data) = pop_i64(h, label);
    return;
  }
  if (t == RPC_PTR) {
    w.data = element_buffer(h, int32_t(sizeof(void *)));
    w.length = sizeof(void *);
    if (in) *static_cast<void **>(w.data) = pop_ptr(h, label);
    return;
  }
  int32_t length = pop_i32(h, label);
  if (length < 0) rpc_fail(h, RPC_E_INVPARAM);
  // A second length follows only for a value that compresses. A shape carries one length, so
  // reading another there would swallow the next element's type byte.
  int32_t wire = in && compresses(h, length) ? pop_i32(h, label) : length;
  w.length = uint32_t(length);
  // A zero length leaves data null, which push_value_item accepts for blocks and arrays.
  if (length == 0) return;
  w.data = element_buffer(h, length);
  if (!in) return;
  if (int_array(t)) {
    pop_array(h, wire, length, w.data, label);
  } else {
    pop_mem(h, wire, length, w.data, label);
    convert_block(t, w.data, w.length, false);
  }
}

// Importing side: one element of a reply, into the caller's buffer, never past its length.
static void pop_reply_item(RpcHandle &h, WideValue &w, const char *label) {
  uint8_t b = pop_byte(h, "warray_type");
  uint32_t t = b == 8 ? uint32_t(RPC_MEM2) : type_of_byte(h, b);
  w.type = uint16_t(t);
  // Neither type has anything after its type byte; the caller's buffer and length stay as they
  // were.
  if (t == 0 || t == RPC_MEM2) return;
  if (int size = scalar_size(t); size != 0) {
    int64_t v = t == RPC_INT16   ? pop_i16(h, label)
                : t == RPC_INT32 ? pop_i32(h, label)
                                 : pop_i64(h, label);
    // The value has been read even when there is no buffer for it, which keeps the next element in
    // step.
    if (w.data != nullptr) {
      if (t == RPC_INT16) *static_cast<int16_t *>(w.data) = int16_t(v);
      if (t == RPC_INT32) *static_cast<int32_t *>(w.data) = int32_t(v);
      if (t == RPC_INT64) *static_cast<int64_t *>(w.data) = v;
    }
    w.length = uint32_t(size);
    return;
  }
  if (t == RPC_PTR) {
    void *p = pop_ptr(h, label);
    if (w.data != nullptr) *static_cast<void **>(w.data) = p;
    return;
  }
  int32_t wire = 0;
  int32_t length = pop_lengths(h, &wire, label);
  if (length < 0) rpc_fail(h, RPC_E_INVPARAM);
  // Until here w.length is the caller's capacity, so 20 bytes announced for a 16-byte buffer fail
  // before any are read. Afterwards it becomes the received length.
  if (uint32_t(length) > w.length || (length > 0 && w.data == nullptr)) rpc_fail(h, RPC_E_TRUNC);
  if (length > 0) {
    if (int_array(t)) {
      pop_array(h, wire, length, w.data, label);
    } else {
      pop_mem(h, wire, length, w.data, label);
      convert_block(t, w.data, uint32_t(length), false);
    }
  }
  w.length = uint32_t(length);
}

void pop_wvarray(RpcHandle &h, WideValue **elements, int32_t *count, uint32_t type,
                 const char *name) {
  (void)name;
  if (elements == nullptr || count == nullptr) rpc_fail(h, RPC_E_BADARG);
  if (h.mode == 1) {
    if (!(type & RPC_OUT)) return;
    int32_t n = pop_i32(h, "wvarray_elems");
    // The reply fills the caller's own array, so its count must match exactly.
    if (n != *count || (n > 0 && *elements == nullptr)) rpc_fail(h, RPC_E_INVPARAM);
    for (int32_t i = 0; i < n; i++) {
      char label[32];
      std::snprintf(label, sizeof label, "warray_%d", int(i));
      pop_reply_item(h, (*elements)[i], label);
    }
    return;
  }
  int32_t n = pop_i32(h, "wvarray_elems");
  // Bounds the memory a peer can demand with the count alone, before any element has been read.
  if (n < 0 || size_t(n) > size_t(kMaxBlock) / sizeof(WideValue)) rpc_fail(h, RPC_E_INVPARAM);
  auto *array = static_cast<WideValue *>(std::calloc(size_t(n) + 1, sizeof(WideValue)));
  if (array == nullptr) rpc_fail(h, RPC_E_NOMEM);
  try {
    for (int32_t i = 0; i < n; i++) {
      char label[32];
      std::snprintf(label, sizeof label, "warray_%d", int(i));
      pop_request_item(h, array[i], (type & RPC_IN) != 0, label);
    }
  } catch (...) {
    // Frees the filled elements and the array, then passes the failure on. The caller's pointers
    // are set only after the loop, so they never refer to a partial array.
    free_wvarray(array, n);
    throw;
  }
  *elements = array;
  *count = n;
}

}  // namespace zorpc_core

using namespace zorpc_core;

extern "C" {

int RPCPushWVArray(RpcHandle *h, int32_t count, WideValue *elements, uint32_t type,
                   const char *name) {
  return rpc_guard(h, [&] { push_wvarray(*h, count, elements, type, name); });
}

int RPCPopWVArray(RpcHandle *h, WideValue **elements, int32_t *count, uint32_t type,
                  const char *name) {
  return rpc_guard(h, [&] { pop_wvarray(*h, elements, count, type, name); });
}

// For arrays that RPCPopWVArray allocated on the exporting side. The count must be the one it
// returned, as a smaller one would leak the remaining buffers.
void RPCFreeWVArray(WideValue *elements, int32_t count) { free_wvarray(elements, count); }

}  // extern "C"
