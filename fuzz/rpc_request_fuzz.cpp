// fuzz/rpc_request_fuzz.cpp — arbitrary requests to an exporting side serving a small table.
//
// The input is a conversation as conversation.h reads it. RPCRun must end with an error code,
// never with a crash, a leak or an overflow.
#include <cstdint>
#include <cstring>
#include <vector>

#include "conversation.h"
#include "zorpc.h"

namespace {

// Copies the smaller of the two lengths, so neither block is overrun: an in-block of 10 bytes and
// room for 4 gives a copy of 4, with 10 reported as the length.
void *echo(ParamRecord *p) {
  ParamRecord *c = p;
  ParamRecord in = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  ParamRecord out = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  int32_t n = in.length < out.length ? in.length : out.length;
  // A negative length must not reach memcpy, where size_t would turn it into a huge count.
  if (n > 0)
    std::memcpy(reinterpret_cast<void *>(out.value), reinterpret_cast<void *>(in.value), size_t(n));
  out.length = in.length;  // may claim more than the capacity: the runtime must clamp it
  // Two extractions have moved the cursor past both blocks, so it goes back to the second
  // parameter. Setting that one moves it on to the return value.
  c = p + 1;
  __RPCsetarg(&c, out);
  return __RPCsetarg(&c, 0);
}

// The four in-parameters stand before the three out-parameters in the table, so one cursor runs
// straight through and needs no step back.
void *numbers(ParamRecord *p) {
  ParamRecord *c = p;
  int32_t a = int32_t(*static_cast<intptr_t *>(__RPCextractarg(&c)));
  int16_t b = int16_t(*static_cast<intptr_t *>(__RPCextractarg(&c)));
  int64_t w = *static_cast<intptr_t *>(__RPCextractarg(&c));
  void *ptr = *static_cast<void **>(__RPCextractarg(&c));
  __RPCsetarg(&c, a + b);
  __RPCsetarg(&c, int64_t(w - 1));
  return __RPCsetarg(&c, ptr);
}

// The second parameter goes both ways: it is extracted for its address and capacity, then set
// again with the length of the first.
void *arrays(ParamRecord *p) {
  ParamRecord *c = p;
  ParamRecord in = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  ParamRecord out = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  if (in.value != 0 && out.value != 0 && in.length >= 2 && out.length >= 2)
    std::memcpy(reinterpret_cast<void *>(out.value), reinterpret_cast<void *>(in.value), 2);
  out.length = in.length;
  c = p + 1;
  return __RPCsetarg(&c, out);
}

// Takes the records directly instead of through a cursor. Elements are paired up to the shorter
// array, and a pair is copied only when both have data and the same type.
void *wide(ParamRecord *p) {
  ParamRecord *in = p;
  ParamRecord *out = p + 1;
  auto *ins = reinterpret_cast<WideValue *>(in->value);
  auto *outs = reinterpret_cast<WideValue *>(out->value);
  for (int32_t i = 0; i < in->length && i < out->length; i++)
    if (outs[i].data != nullptr && ins[i].data != nullptr && outs[i].type == ins[i].type)
      std::memcpy(outs[i].data, ins[i].data,
                  ins[i].length < outs[i].length ? ins[i].length : outs[i].length);
  return nullptr;
}

ParamRecord prm(uint32_t type, const char *name) {
  ParamRecord r{};
  r.type = type;
  r.name = name;
  return r;
}

// The entry starts zeroed, so the slots after the listed parameters stay empty. The list must fit
// in params, as nothing checks its size.
FunctionEntry fn(const char *name, RpcFunction f, std::initializer_list<ParamRecord> params) {
  FunctionEntry e{};
  e.name = name;
  e.function = f;
  int i = 0;
  for (const ParamRecord &r : params) e.params[i++] = r;
  return e;
}

// Built once, so the pointer handed to serve_input stays valid for every input. No count goes with
// it; the empty last entry marks the end.
const std::vector<FunctionEntry> &table() {
  static const std::vector<FunctionEntry> t = {
      fn("echo", echo,
         {prm(RPC_IN_MEM, "data"), prm(RPC_OUT_MEM, "copy"), prm(RPC_OUT_INT16, "return_value")}),
      fn("numbers", numbers,
         {prm(RPC_IN_INT32, "a"), prm(RPC_IN_INT16, "b"), prm(RPC_IN | RPC_INT64, "w"),
          prm(RPC_IN | RPC_PTR, "p"), prm(RPC_OUT_INT32, "sum"), prm(RPC_OUT | RPC_INT64, "less"),
          prm(RPC_OUT | RPC_PTR, "same")}),
      fn("arrays", arrays,
         {prm(RPC_IN | RPC_INT16_ARRAY, "in"), prm(RPC_IN | RPC_OUT | RPC_INT64_ARRAY, "both")}),
      fn("wide", wide, {prm(RPC_IN | RPC_WVARRAY, "ins"), prm(RPC_OUT | RPC_WVARRAY, "outs")}),
      fn("handle", nullptr, {prm(RPC_IN_HANDLE, "rpc"), prm(RPC_IN | RPC_OUT | RPC_MEM2, "inout")}),
      FunctionEntry{},
  };
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzzconv::serve_input(data, size, table().data());
  return 0;
}
