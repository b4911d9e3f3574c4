// fuzz/rpc_request_fuzz.cpp — arbitrary requests to an exporting side serving a small table.
//
// The input's first byte picks how the peer negotiated (pointer size, compression, byte order);
// the rest is a series of packets, each a 2-byte little-endian payload length and the payload,
// written to the exporting side's socket before the client end is shut. RPCRun must then end
// with an error code, never with a crash, a leak or an overflow. A thread drains whatever the
// exporting side sends back.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zorpc.h"

namespace {

const char kUid[] = "2002-02001-0000000002001";

void *echo(ParamRecord *p) {
  ParamRecord *c = p;
  ParamRecord in = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  ParamRecord out = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  int32_t n = in.length < out.length ? in.length : out.length;
  if (n > 0) std::memcpy(reinterpret_cast<void *>(out.value), reinterpret_cast<void *>(in.value), size_t(n));
  out.length = in.length;  // may claim more than the capacity: the runtime must clamp it
  c = p + 1;
  __RPCsetarg(&c, out);
  return __RPCsetarg(&c, 0);
}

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

void *wide(ParamRecord *p) {
  ParamRecord *in = p;
  ParamRecord *out = p + 1;
  auto *ins = reinterpret_cast<WideValue *>(in->value);
  auto *outs = reinterpret_cast<WideValue *>(out->value);
  for (int32_t i = 0; i < in->length && i < out->length; i++)
    if (outs[i].data != nullptr && ins[i].data != nullptr && outs[i].type == ins[i].type)
      std::memcpy(outs[i].data, ins[i].data, ins[i].length < outs[i].length ? ins[i].length : outs[i].length);
  return nullptr;
}

ParamRecord prm(uint32_t type, const char *name) {
  ParamRecord r{};
  r.type = type;
  r.name = name;
  return r;
}

FunctionEntry fn(const char *name, RpcFunction f, std::initializer_list<ParamRecord> params) {
  FunctionEntry e{};
  e.name = name;
  e.function = f;
  int i = 0;
  for (const ParamRecord &r : params) e.params[i++] = r;
  return e;
}

const std::vector<FunctionEntry> &table() {
  static const std::vector<FunctionEntry> t = {
      fn("echo", echo, {prm(RPC_IN_MEM, "data"), prm(RPC_OUT_MEM, "copy"), prm(RPC_OUT_INT16, "return_value")}),
      fn("numbers", numbers, {prm(RPC_IN_INT32, "a"), prm(RPC_IN_INT16, "b"), prm(RPC_IN | RPC_INT64, "w"),
                              prm(RPC_IN | RPC_PTR, "p"), prm(RPC_OUT_INT32, "sum"), prm(RPC_OUT | RPC_INT64, "less"),
                              prm(RPC_OUT | RPC_PTR, "same")}),
      fn("arrays", arrays, {prm(RPC_IN | RPC_INT16_ARRAY, "in"), prm(RPC_IN | RPC_OUT | RPC_INT64_ARRAY, "both")}),
      fn("wide", wide, {prm(RPC_IN | RPC_WVARRAY, "ins"), prm(RPC_OUT | RPC_WVARRAY, "outs")}),
      fn("handle", nullptr, {prm(RPC_IN_HANDLE, "rpc"), prm(RPC_IN | RPC_OUT | RPC_MEM2, "inout")}),
      FunctionEntry{},
  };
  return t;
}

bool write_all(int fd, const uint8_t *data, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

void write_packet(int fd, const uint8_t *payload, size_t n) {
  uint8_t header[4] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
  if (write_all(fd, header, 4)) write_all(fd, payload, n);
}

std::string peer_params(uint8_t choice) {
  uint16_t mark = 0x1199;
  char m[2];
  std::memcpy(m, &mark, 2);
  std::string endianness = choice & 1 ? std::string{m[1], m[0]} : std::string(m, 2);
  const char *ptr = choice & 2 ? "4" : "8";
  const char *compression = choice & 4 ? "1" : "0";
  return std::string("01:Linux^04:") + ptr + "^06:" + endianness + "^07:" + compression + "^";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  std::thread drain([fd = fds[1]] {
    uint8_t sink[8192];
    while (read(fd, sink, sizeof sink) > 0) {
    }
  });
  std::string params = peer_params(data[0]);
  write_packet(fds[1], reinterpret_cast<const uint8_t *>(params.c_str()), params.size() + 1);
  for (size_t at = 1; at + 2 <= size;) {
    size_t n = size_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = size - at;
    write_packet(fds[1], data + at, n);
    at += n;
  }
  shutdown(fds[1], SHUT_WR);

  RpcHandle *h = RPCAllocHandle();
  RPCInitialise(h, 0, fds[0]);
  RPCExport(h, table().data());
  RPCSetTransportOpts(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr, "5", nullptr);
  if (RPCConnect(h, 2, 0, kUid) == 0) RPCRun(h);
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
  shutdown(fds[0], SHUT_RDWR);
  drain.join();
  close(fds[0]);
  close(fds[1]);
  return 0;
}
