// zorpc.hpp — a typed C++ layer over RPCExecArgs for our own importing-side code.
//
// A call takes a list of typed arguments in the function's parameter order; out values land in
// the same arguments, and out blocks come back as owned byte vectors, so no caller juggles
// variadic arguments or runtime-allocated buffers.
//
//   std::vector<zorpc::Arg> args = {zorpc::in32(7), zorpc::out32(), zorpc::out16()};
//   if (zorpc::call(h, "testLong", args) == 0) use(args[1].number, args[2].number);
#ifndef ZORPC_HPP
#define ZORPC_HPP

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "zorpc.h"

namespace zorpc {

enum class Kind : uint32_t {
  I16 = RPC_INT16,
  I32 = RPC_INT32,
  I64 = RPC_INT64,
  Ptr = RPC_PTR,
  Block = RPC_MEM,
  I16Array = RPC_INT16_ARRAY,
  I32Array = RPC_INT32_ARRAY,
  I64Array = RPC_INT64_ARRAY,
};

struct Arg {
  Kind kind = Kind::I32;
  int64_t number = 0;          // an integer's value, in and out
  void *pointer = nullptr;     // a pointer's value, in and out
  std::vector<uint8_t> bytes;  // a block's bytes: what is sent, then what came back
  int32_t capacity = 0;        // an out-only block: the most bytes to take back (0: any)
  bool out_only = false;
  // Filled by call(); the runtime reads and writes these.
  int64_t slot = 0;
  ParamRecord record{};
};

inline Arg scalar(Kind k, int64_t v) {
  Arg a;
  a.kind = k;
  a.number = v;
  return a;
}
inline Arg in16(int16_t v) { return scalar(Kind::I16, v); }
inline Arg in32(int32_t v) { return scalar(Kind::I32, v); }
inline Arg in64(int64_t v) { return scalar(Kind::I64, v); }
inline Arg out16() { return scalar(Kind::I16, 0); }
inline Arg out32() { return scalar(Kind::I32, 0); }
inline Arg out64() { return scalar(Kind::I64, 0); }
inline Arg ptr(void *p = nullptr) {
  Arg a;
  a.kind = Kind::Ptr;
  a.pointer = p;
  return a;
}
inline Arg block(std::span<const uint8_t> b, Kind k = Kind::Block) {
  Arg a;
  a.kind = k;
  a.bytes.assign(b.begin(), b.end());
  return a;
}
// A text sent with its NUL, as a client pushing length -3 does.
inline Arg text(std::string_view t) {
  Arg a;
  a.kind = Kind::Block;
  a.bytes.assign(t.begin(), t.end());
  a.bytes.push_back(0);
  return a;
}
inline Arg out_block(int32_t capacity, Kind k = Kind::Block) {
  Arg a;
  a.kind = k;
  a.capacity = capacity;
  a.out_only = true;
  return a;
}

inline bool is_block(Kind k) {
  return k == Kind::Block || k == Kind::I16Array || k == Kind::I32Array || k == Kind::I64Array;
}

// The text of an out block, up to its first NUL.
inline std::string_view as_text(const Arg &a) {
  auto *p = reinterpret_cast<const char *>(a.bytes.data());
  return std::string_view(p, strnlen(p, a.bytes.size()));
}

// Makes the call (a request and its reply), or with `request` false takes one further reply
// of a call already made (RPCReceiveReply). 0 on success; 1 on failure with the code in the
// handle (RPCReportError).
inline int transfer(RpcHandle *h, const char *name, std::span<Arg> args, bool request) {
  std::vector<RpcArg> raw(args.size());
  for (size_t i = 0; i < args.size(); i++) {
    Arg &a = args[i];
    raw[i].type = uint32_t(a.kind);
    if (is_block(a.kind)) {
      if (a.out_only) a.bytes.assign(size_t(a.capacity > 0 ? a.capacity : 0), 0);
      a.record.length = a.out_only ? a.capacity : int32_t(a.bytes.size());
      a.record.value = reinterpret_cast<intptr_t>(a.bytes.empty() ? nullptr : a.bytes.data());
      raw[i].address = &a.record;
      continue;
    }
    a.slot = 0;
    if (a.kind == Kind::I16) {
      int16_t v = int16_t(a.number);
      std::memcpy(&a.slot, &v, sizeof v);
    } else if (a.kind == Kind::I32) {
      int32_t v = int32_t(a.number);
      std::memcpy(&a.slot, &v, sizeof v);
    } else if (a.kind == Kind::Ptr) {
      std::memcpy(&a.slot, &a.pointer, sizeof a.pointer);
    } else {
      a.slot = a.number;
    }
    raw[i].value = a.kind == Kind::Ptr ? int64_t(reinterpret_cast<intptr_t>(a.pointer)) : a.number;
    raw[i].address = &a.slot;
  }
  int rc = request ? RPCExecArgs(h, name, raw.data(), int(raw.size()))
                   : RPCReceiveReply(h, name, raw.data(), int(raw.size()));
  for (Arg &a : args) {
    if (is_block(a.kind)) {
      auto *got = reinterpret_cast<uint8_t *>(a.record.value);
      size_t length = a.record.length > 0 ? size_t(a.record.length) : 0;
      if (got != nullptr && got != a.bytes.data()) {
        a.bytes.assign(got, got + length);  // the runtime allocated it for a capacity of 0
        std::free(got);
      } else if (length <= a.bytes.size()) {
        a.bytes.resize(length);
      }
      continue;
    }
    if (a.kind == Kind::I16) {
      int16_t v;
      std::memcpy(&v, &a.slot, sizeof v);
      a.number = v;
    } else if (a.kind == Kind::I32) {
      int32_t v;
      std::memcpy(&v, &a.slot, sizeof v);
      a.number = v;
    } else if (a.kind == Kind::Ptr) {
      std::memcpy(&a.pointer, &a.slot, sizeof a.pointer);
    } else {
      a.number = a.slot;
    }
  }
  return rc;
}

inline int call(RpcHandle *h, const char *name, std::span<Arg> args) {
  return transfer(h, name, args, true);
}
// One further reply of the call `name` made last (see RPCReceiveReply).
inline int receive_reply(RpcHandle *h, const char *name, std::span<Arg> args) {
  return transfer(h, name, args, false);
}

}  // namespace zorpc

#endif
