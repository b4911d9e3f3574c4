// tests/rpc/call_test.cpp — whole conversations: an exporting side in a forked process serving a
// small function table with RPCRun, and an importing side calling it, over a socketpair with
// the TTY driver and over loopback TCP with the BSD driver, compression on and off. Hostile
// requests come from a raw peer that writes packets by hand.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

#include "zorpc.h"
#include "zorpc.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
const char kUid[] = "2002-02001-0000000002001";

// ---- the exporting side's functions, written like service stubs ------------------------

void *test_long(ParamRecord *p) {
  ParamRecord *c = p;
  int32_t x = int32_t(*static_cast<intptr_t *>(__RPCextractarg(&c)));
  __RPCsetarg(&c, x * 2);
  return __RPCsetarg(&c, 7);
}

// Copies the in block into the out block and reports the in length, whatever the capacity.
void *echo(ParamRecord *p) {
  ParamRecord *c = p;
  ParamRecord in = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  ParamRecord out = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  int32_t n = in.length < out.length ? in.length : out.length;
  if (n > 0)
    std::memcpy(reinterpret_cast<void *>(out.value), reinterpret_cast<void *>(in.value), size_t(n));
  out.length = in.length;
  c = p + 1;
  __RPCsetarg(&c, out);
  return __RPCsetarg(&c, 0);
}

// What the implementation sees of an in block: its text length, its terminator, a null address.
void *text_info(ParamRecord *p) {
  ParamRecord *c = p;
  ParamRecord in = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  auto *text = reinterpret_cast<const char *>(in.value);
  __RPCsetarg(&c, text != nullptr ? int(std::strlen(text)) : -1);
  __RPCsetarg(&c, text != nullptr && text[in.length] == '\0' ? 1 : 0);
  return __RPCsetarg(&c, int(in.length));
}

// Fills the whole out buffer without a NUL (or writes "hi"), and asks for a text reply.
void *fill_text(ParamRecord *p) {
  ParamRecord *c = p;
  int32_t fill = int32_t(*static_cast<intptr_t *>(__RPCextractarg(&c)));
  ParamRecord out = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  auto *buffer = reinterpret_cast<char *>(out.value);
  if (buffer != nullptr) {
    if (fill) std::memset(buffer, 'B', size_t(out.length));
    else std::memcpy(buffer, "hi", 3);
  }
  out.length = -3;
  c = p + 1;
  return __RPCsetarg(&c, out);
}

void *arrays(ParamRecord *p) {
  ParamRecord *c = p;
  ParamRecord in = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  int64_t wide = *static_cast<intptr_t *>(__RPCextractarg(&c));
  ParamRecord out = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  int32_t n = in.length < out.length ? in.length : out.length;
  auto *src = reinterpret_cast<int32_t *>(in.value);
  auto *dst = reinterpret_cast<int32_t *>(out.value);
  for (int32_t i = 0; i < n / 4; i++) dst[i] = src[i] + 1;
  out.length = n;
  c = p + 2;
  __RPCsetarg(&c, out);
  return __RPCsetarg(&c, int64_t(wide + 1));
}

int anchor;
void *pointers(ParamRecord *p) {
  ParamRecord *c = p;
  void *given = *static_cast<void **>(__RPCextractarg(&c));
  auto *handle = *static_cast<RpcHandle **>(__RPCextractarg(&c));
  __RPCsetarg(&c, static_cast<void *>(&anchor));
  return __RPCsetarg(&c, given == &anchor && RPCIsConnected(handle) ? 1 : 0);
}

void *login(ParamRecord *p) {
  ParamRecord *c = p + 3;
  return __RPCsetarg(&c, 0);
}

// In: a 32-bit integer and a text; out: a 16-bit integer and a block.
void *wide(ParamRecord *p) {
  ParamRecord *c = p;
  ParamRecord in = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  ParamRecord out = *static_cast<ParamRecord *>(__RPCextractarg(&c));
  auto *ins = reinterpret_cast<WideValue *>(in.value);
  auto *outs = reinterpret_cast<WideValue *>(out.value);
  int32_t sum = 0;
  if (in.length == 2 && ins[0].type == RPC_INT32 && ins[1].type == RPC_MEM)
    sum = *static_cast<int32_t *>(ins[0].data) +
          int32_t(std::strlen(static_cast<char *>(ins[1].data)));
  if (out.length == 2 && outs[0].type == RPC_INT16 && outs[1].type == RPC_MEM &&
      outs[1].length >= 6) {
    *static_cast<int16_t *>(outs[0].data) = int16_t(sum);
    std::memcpy(outs[1].data, "hello", 6);
    outs[1].length = 6;
  }
  return c;
}

// Answers one request with `count` replies: reply k carries a block of 1000 * k + 17 bytes of
// the pattern and `left` = count - k, so the caller knows how many follow.
Bytes pattern(size_t n);
void *countdown(ParamRecord *p) {
  auto *h = reinterpret_cast<RpcHandle *>(p[0].value);
  const int32_t count = int32_t(p[1].value);
  const int32_t capacity = p[2].length;  // each reply sets the length it sends
  for (int32_t k = 1; k <= count; k++) {
    const Bytes bytes = pattern(size_t(1000 * k + 17));
    const int32_t n = std::min<int32_t>(int32_t(bytes.size()), capacity);
    std::memcpy(reinterpret_cast<void *>(p[2].value), bytes.data(), size_t(n));
    ParamRecord block = p[2];
    block.length = n;
    ParamRecord *c = p + 2;
    __RPCsetarg(&c, block);
    __RPCsetarg(&c, int(count - k));
    __RPCsetarg(&c, 0);
    if (k < count && RPCSendReply(h) != 0) return nullptr;
  }
  return nullptr;
}

// An implementation written in C++ that lets an exception escape.
void *thrower(ParamRecord *) { throw std::runtime_error("implementation failed"); }

ParamRecord prm(uint32_t type, const char *name) {
  ParamRecord p{};
  p.type = type;
  p.name = name;
  return p;
}

FunctionEntry fn(const char *name, RpcFunction f, std::initializer_list<ParamRecord> params) {
  FunctionEntry e{};
  e.name = name;
  e.function = f;
  int i = 0;
  for (const ParamRecord &p : params) e.params[i++] = p;
  return e;
}

const std::vector<FunctionEntry> &table() {
  static const std::vector<FunctionEntry> t = {
      fn("testLong", test_long,
         {prm(RPC_IN_INT32, "x"), prm(RPC_OUT_INT32, "doubled"),
          prm(RPC_OUT_INT16, "return_value")}),
      fn("echo", echo,
         {prm(RPC_IN_MEM, "data"), prm(RPC_OUT_MEM, "copy"), prm(RPC_OUT_INT16, "return_value")}),
      fn("textInfo", text_info,
         {prm(RPC_IN_MEM, "sql"), prm(RPC_OUT_INT32, "strlen"), prm(RPC_OUT_INT32, "terminated"),
          prm(RPC_OUT_INT32, "length")}),
      fn("fillText", fill_text, {prm(RPC_IN_INT32, "fill"), prm(RPC_OUT_MEM, "text")}),
      fn("arrays", arrays,
         {prm(RPC_IN | RPC_INT32_ARRAY, "in"), prm(RPC_IN | RPC_INT64, "wide"),
          prm(RPC_OUT | RPC_INT32_ARRAY, "out"), prm(RPC_OUT | RPC_INT64, "wider")}),
      fn("pointers", pointers,
         {prm(RPC_IN | RPC_PTR, "given"), prm(RPC_IN_HANDLE, "rpc"), prm(RPC_OUT | RPC_PTR, "mine"),
          prm(RPC_OUT_INT32, "same")}),
      fn("login", login,
         {prm(RPC_IN_MEM, "username"), prm(RPC_IN_MEM, "password"), prm(RPC_IN_MEM, "note"),
          prm(RPC_OUT_INT16, "return_value")}),
      fn("wide", wide, {prm(RPC_IN | RPC_WVARRAY, "ins"), prm(RPC_OUT | RPC_WVARRAY, "outs")}),
      fn("thrower", thrower, {prm(RPC_OUT_INT16, "return_value")}),
      fn("countdown", countdown,
         {prm(RPC_IN_HANDLE, "rpc"), prm(RPC_IN_INT32, "count"), prm(RPC_OUT_MEM, "block"),
          prm(RPC_OUT_INT16, "left"), prm(RPC_OUT_INT16, "return_value")}),
      FunctionEntry{},
  };
  return t;
}

int transport_index(RpcHandle *h, const char *want) {
  for (int i = 0;; i++) {
    const char *name = nullptr;
    if (RPCEnumerateTransports(h, i, &name, nullptr) != 0) return -1;
    if (std::strcmp(name, want) == 0) return i;
  }
}

struct Options {
  bool bsd = false;
  std::string port;
  const char *tracing = nullptr;
  bool compression = true;
  bool challenge = false;
  bool extensions = false;  // offers "twice" (adds tripleIt) and "quiet" (adds nothing)
};

// The one function of the "twice" extension.
const FunctionEntry *extension_table() {
  static const FunctionEntry t[] = {
      fn("tripleIt",
         [](ParamRecord *p) -> void * {
           ParamRecord *c = p;
           int32_t x = int32_t(*static_cast<intptr_t *>(__RPCextractarg(&c)));
           __RPCsetarg(&c, x * 3);
           return __RPCsetarg(&c, 0);
         },
         {prm(RPC_IN_INT32, "x"), prm(RPC_OUT_INT32, "tripled"),
          prm(RPC_OUT_INT16, "return_value")}),
      FunctionEntry{},
  };
  return t;
}

// The exporting side's whole life; the process exits with RPCRun's error code (or 100 + the
// connect's code).
[[noreturn]] void serve(int fd, const Options &o) {
  RpcHandle *h = RPCAllocHandle();
  if (o.tracing != nullptr) SetTracing(h, o.tracing);
  RPCInitialise(h, 0, o.bsd ? -1 : fd);
  RPCExport(h, table().data());
  if (o.extensions) {
    RPCExportExtension(h, "twice", extension_table());
    RPCExportExtension(h, "quiet", nullptr);
  }
  RPCSetCompression(h, o.compression);
  RPCSetChallenge(h, o.challenge);
  int index = transport_index(h, o.bsd ? "*BSD Driver" : "*TTY Driver");
  RPCSetTransportOpts(h, index, nullptr, o.port.c_str(), nullptr, nullptr, nullptr, "30", nullptr);
  // Linux wakes a reader only once the low-water mark has arrived, so small packets need it
  // left alone.
  RPCSetLowLTransportOpts(h, 1, 1, "0");
  int code;
  if (RPCConnect(h, 2, 0, kUid) != 0) {
    code = 100 + RPCGetError(h);
  } else {
    RPCRun(h);
    code = RPCGetError(h);
  }
  RPCDisconnect(h);
  RPCTerminate(h);
  RPCFreeHandle(h);
  _exit(code);
}

int exit_code(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string free_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return std::to_string(ntohs(a.sin_port));
}

std::string report(RpcHandle *h) {
  const char *text = nullptr;
  RPCReportError(h, &text);
  return text != nullptr ? text : "";
}

// A forked exporting side and a connected importing handle.
struct Conversation {
  pid_t server = -1;
  RpcHandle *h = nullptr;
  int fds[2] = {-1, -1};

  int open(const Options &server_options, bool client_compression = true,
           const char *client_tracing = nullptr, bool client_challenge = false,
           const char *client_extensions = nullptr) {
    Options o = server_options;
    if (o.bsd) {
      o.port = free_port();
    } else if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
      return -1;
    }
    server = fork();
    if (server == 0) {
      close(fds[1]);
      serve(fds[0], o);
    }
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
    h = RPCAllocHandle();
    if (client_tracing != nullptr) SetTracing(h, client_tracing);
    RPCInitialise(h, 1, o.bsd ? -1 : fds[1]);
    RPCSetCompression(h, client_compression);
    RPCSetChallenge(h, client_challenge);
    if (client_extensions != nullptr && RPCSetExtensions(h, client_extensions) != 0) return -1;
    int index = transport_index(h, o.bsd ? "*BSD Driver" : "*TTY Driver");
    RPCSetTransportOpts(h, index, "127.0.0.1", o.port.c_str(), nullptr, nullptr, nullptr, "30",
                        nullptr);
    RPCSetLowLTransportOpts(h, 1, 1, "0");
    return RPCConnect(h, 2, 0, kUid);
  }
  // Ends the conversation; gives the exporting side's exit code.
  int close_all() {
    if (h != nullptr) {
      RPCDisconnect(h);
      RPCTerminate(h);
      RPCFreeHandle(h);
      h = nullptr;
    }
    if (fds[1] >= 0) ::close(fds[1]);
    fds[1] = -1;
    int code = server > 0 ? exit_code(server) : -1;
    server = -1;
    return code;
  }
  ~Conversation() { close_all(); }
};

Bytes pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t("row data, long values "[i % 22] + (i / 997) % 3);
  return b;
}

// ---- whole conversations -------------------------------------------------------------------

TEST(Calls, BothRolesAgreeOverEveryTransportWithAndWithoutCompression) {
  struct Case {
    const char *what;
    bool bsd;
    bool compression;
  } cases[] = {
      {"tty, compressed", false, true},
      {"tty, raw", false, false},
      {"bsd, compressed", true, true},
      {"bsd, raw", true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Conversation conv;
    Options o;
    o.bsd = c.bsd;
    ASSERT_EQ(conv.open(o, c.compression), 0) << report(conv.h);
    RpcHandle *h = conv.h;
    EXPECT_EQ((RPCGetFlags(h) & RPC_F_COMPRESS) != 0, c.compression);
    EXPECT_TRUE(RPCFuncExists(h, "testLong"));

    std::vector<zorpc::Arg> small = {zorpc::in32(21), zorpc::out32(), zorpc::out16()};
    ASSERT_EQ(zorpc::call(h, "testLong", small), 0) << report(h);
    EXPECT_EQ(small[1].number, 42);
    EXPECT_EQ(small[2].number, 7);

    // Blocks of every size class, each coming back whole.
    for (size_t n : {0u, 12u, 499u, 500u, 4096u, 30000u, 32768u, 32769u, 70000u}) {
      SCOPED_TRACE(n);
      Bytes data = pattern(n);
      std::vector<zorpc::Arg> args = {zorpc::block(data), zorpc::out_block(int32_t(n) + 10),
                                      zorpc::out16()};
      ASSERT_EQ(zorpc::call(h, "echo", args), 0) << report(h);
      EXPECT_EQ(args[1].bytes, data);
    }

    int32_t in[3] = {1, -5, 1 << 30};
    std::vector<zorpc::Arg> arr = {
        zorpc::block({reinterpret_cast<uint8_t *>(in), 12}, zorpc::Kind::I32Array),
        zorpc::in64(int64_t(1) << 40), zorpc::out_block(12, zorpc::Kind::I32Array), zorpc::out64()};
    ASSERT_EQ(zorpc::call(h, "arrays", arr), 0) << report(h);
    ASSERT_EQ(arr[2].bytes.size(), 12u);
    int32_t out[3];
    std::memcpy(out, arr[2].bytes.data(), 12);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -4);
    EXPECT_EQ(out[2], (1 << 30) + 1);
    EXPECT_EQ(arr[3].number, (int64_t(1) << 40) + 1);

    // A pointer the server handed out comes back to it unchanged; the handle parameter is local.
    std::vector<zorpc::Arg> ptrs = {zorpc::ptr(nullptr), zorpc::ptr(), zorpc::out32()};
    ASSERT_EQ(zorpc::call(h, "pointers", ptrs), 0) << report(h);
    std::vector<zorpc::Arg> back = {zorpc::ptr(ptrs[1].pointer), zorpc::ptr(), zorpc::out32()};
    ASSERT_EQ(zorpc::call(h, "pointers", back), 0) << report(h);
    EXPECT_EQ(ptrs[2].number, 0);
    EXPECT_EQ(back[2].number, 1);
    EXPECT_EQ(back[1].pointer, ptrs[1].pointer);

    EXPECT_EQ(conv.close_all(), RPC_E_NET) << "RPCRun ends with 7 when the client goes";
  }
}

TEST(Calls, VariadicExecTakesOneArgumentPerParameter) {
  Conversation conv;
  ASSERT_EQ(conv.open(Options{}), 0) << report(conv.h);
  int32_t doubled = 0;
  int16_t rv = 0;
  ASSERT_EQ(RPCExec(conv.h, "testLong", 50, &doubled, &rv), 0) << report(conv.h);
  EXPECT_EQ(doubled, 100);
  EXPECT_EQ(rv, 7);
  // An out block of capacity 0 asks for nothing, so this implementation sends nothing.
  ParamRecord data{}, copy{};
  data.length = -3;
  data.value = reinterpret_cast<intptr_t>("select 1");
  ASSERT_EQ(RPCExec(conv.h, "echo", &data, &copy, &rv), 0) << report(conv.h);
  EXPECT_EQ(copy.length, 0) << "an out block of capacity 0 gets nothing back";
  int32_t length = 0, terminated = 0, full = 0;
  ParamRecord sql{};
  sql.length = 8;
  sql.value = reinterpret_cast<intptr_t>("select 1");
  ASSERT_EQ(RPCExec(conv.h, "textInfo", &sql, &length, &terminated, &full), 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(terminated, 1) << "an in block without its NUL still arrives terminated";
  EXPECT_EQ(full, 8);
  // An in-only 64-bit integer is one argument.
  int32_t in[2] = {10, 20}, out[2] = {};
  ParamRecord in_rec{}, out_rec{};
  in_rec.length = 8;
  in_rec.value = reinterpret_cast<intptr_t>(in);
  out_rec.length = 8;
  out_rec.value = reinterpret_cast<intptr_t>(out);
  int64_t wider = 0;
  ASSERT_EQ(RPCExec(conv.h, "arrays", &in_rec, int64_t(-(int64_t(1) << 33)), &out_rec, &wider), 0);
  EXPECT_EQ(wider, -(int64_t(1) << 33) + 1);
  EXPECT_EQ(out[1], 21);
  const char *name = nullptr;
  EXPECT_EQ(RPCLastRPC(conv.h, &name), -1) << "the importing side dispatches nothing";
}

TEST(Calls, RepliesNeverExceedTheClientsCapacity) {
  Conversation conv;
  ASSERT_EQ(conv.open(Options{}), 0) << report(conv.h);
  RpcHandle *h = conv.h;
  struct Case {
    size_t sent;
    int32_t capacity;
    size_t back;
  } cases[] = {
      {12, 256, 12},
      {300, 16, 16},
      {300, 0, 0},
      {0, 10, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sent);
    Bytes data = pattern(c.sent);
    std::vector<zorpc::Arg> args = {zorpc::block(data), zorpc::out_block(c.capacity),
                                    zorpc::out16()};
    ASSERT_EQ(zorpc::call(h, "echo", args), 0) << report(h);
    EXPECT_EQ(args[1].bytes, Bytes(data.begin(), data.begin() + long(c.back)));
  }
  // A text reply (length -3) of an unterminated buffer stops at the capacity.
  struct Text {
    int fill;
    int32_t capacity;
    std::string back;
  } texts[] = {
      {1, 5, "BBBBB"},
      {0, 5, std::string("hi\0", 3)},
      {0, 2, "hi"},
  };
  for (const Text &t : texts) {
    std::vector<zorpc::Arg> args = {zorpc::in32(t.fill), zorpc::out_block(t.capacity)};
    ASSERT_EQ(zorpc::call(h, "fillText", args), 0) << report(h);
    EXPECT_EQ(std::string(args[1].bytes.begin(), args[1].bytes.end()), t.back);
  }
  // In blocks reach the implementation terminated; an empty one as a null address.
  struct In {
    Bytes sent;
    int32_t strlen;
    int32_t length;
  } ins[] = {
      {{'a', 'b', 'c'}, 3, 3},
      {{'a', 0, 'c'}, 1, 3},
      {{}, -1, 0},
  };
  for (const In &i : ins) {
    std::vector<zorpc::Arg> args = {zorpc::block(i.sent), zorpc::out32(), zorpc::out32(),
                                    zorpc::out32()};
    ASSERT_EQ(zorpc::call(h, "textInfo", args), 0) << report(h);
    EXPECT_EQ(args[1].number, i.strlen);
    EXPECT_EQ(args[2].number, i.strlen < 0 ? 0 : 1);
    EXPECT_EQ(args[3].number, i.length);
  }
}

TEST(Calls, WideVariantArraysTravelBothWays) {
  Conversation conv;
  ASSERT_EQ(conv.open(Options{}), 0) << report(conv.h);
  int32_t seven = 7;
  char ab[] = "ab";
  WideValue ins[2] = {{&seven, 4, RPC_INT32}, {ab, 3, RPC_MEM}};
  int16_t result = 0;
  char block[100] = {};
  WideValue outs[2] = {{&result, 2, RPC_INT16}, {block, 100, RPC_MEM}};
  ParamRecord in{}, out{};
  in.length = 2;
  in.value = reinterpret_cast<intptr_t>(ins);
  out.length = 2;
  out.value = reinterpret_cast<intptr_t>(outs);
  ASSERT_EQ(RPCExec(conv.h, "wide", &in, &out), 0) << report(conv.h);
  EXPECT_EQ(result, 9);
  EXPECT_STREQ(block, "hello");
  EXPECT_EQ(outs[1].length, 6u);
}

TEST(Calls, ChallengeRunsWhenBothSidesOfferIt) {
  Conversation conv;
  Options o;
  o.challenge = true;
  ASSERT_EQ(conv.open(o, true, nullptr, true), 0) << report(conv.h);
  EXPECT_TRUE(RPCGetFlags(conv.h) & RPC_F_CHALLENGE);
  std::vector<zorpc::Arg> small = {zorpc::in32(1), zorpc::out32(), zorpc::out16()};
  EXPECT_EQ(zorpc::call(conv.h, "testLong", small), 0) << report(conv.h);
  EXPECT_EQ(small[1].number, 2);
}

TEST(Calls, UnknownNamesFailWithoutBlockingLaterCalls) {
  Conversation conv;
  ASSERT_EQ(conv.open(Options{}), 0) << report(conv.h);
  std::vector<int> seen;
  RPCSetError(
      conv.h, [](int code, void *arg) { static_cast<std::vector<int> *>(arg)->push_back(code); },
      &seen);
  EXPECT_EQ(RPCExec(conv.h, "noSuchFunction"), 1);
  EXPECT_EQ(seen, std::vector<int>{RPC_E_NONAME});
  EXPECT_EQ(RPCGetError(conv.h), 0);
  // A typed argument of the wrong kind is refused before anything is sent.
  std::vector<zorpc::Arg> wrong = {zorpc::text("x"), zorpc::out32(), zorpc::out16()};
  EXPECT_EQ(zorpc::call(conv.h, "testLong", wrong), 1);
  EXPECT_EQ(seen.back(), RPC_E_BADARG);
}

// A feature asked for by name adds its functions to the table; one not asked for, not
// offered, or unknown adds nothing, and the plain table's calls work either way.
TEST(Calls, ExtensionsAskedForAddTheirFunctions) {
  struct Case {
    const char *asked;  // null: no parameter 9
    bool offered;
    bool granted;
  } cases[] = {{nullptr, true, false},          {"twice", true, true},
               {" quiet , twice ", true, true}, {"quiet,unknown", true, false},
               {"twice", false, false},         {"", true, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.asked ? c.asked : "(none)");
    Conversation conv;
    Options o;
    o.extensions = c.offered;
    ASSERT_EQ(conv.open(o, true, nullptr, false, c.asked), 0) << report(conv.h);
    std::vector<zorpc::Arg> triple = {zorpc::in32(5), zorpc::out32(), zorpc::out16()};
    RPCSetError(
        conv.h, [](int, void *) {}, nullptr);
    EXPECT_EQ(zorpc::call(conv.h, "tripleIt", triple), c.granted ? 0 : 1) << report(conv.h);
    if (c.granted) {
      EXPECT_EQ(triple[1].number, 15);
    }
    std::vector<zorpc::Arg> small = {zorpc::in32(4), zorpc::out32(), zorpc::out16()};
    EXPECT_EQ(zorpc::call(conv.h, "testLong", small), 0) << report(conv.h);
    EXPECT_EQ(small[1].number, 8);
  }
  // A list that would break the parameter text, or is too long, is refused before connecting.
  RpcHandle *h = RPCAllocHandle();
  ASSERT_EQ(RPCInitialise(h, 1, -1), 0);
  for (const std::string &bad : {std::string("a^b"), std::string("a:b"), std::string(200, 'x')}) {
    EXPECT_EQ(RPCSetExtensions(h, bad.c_str()), 1) << bad;
    EXPECT_EQ(RPCGetError(h), RPC_E_BADARG);
  }
  EXPECT_EQ(RPCExportExtension(h, "bad name", nullptr), 1);
  RPCTerminate(h);
  RPCFreeHandle(h);
}

// ---- a raw importing peer against a served table -----------------------------------------

void write_packet(int fd, const Bytes &payload) {
  Bytes wire = {uint8_t(payload.size() >> 24), uint8_t(payload.size() >> 16),
                uint8_t(payload.size() >> 8), uint8_t(payload.size())};
  wire.insert(wire.end(), payload.begin(), payload.end());
  ASSERT_EQ(write(fd, wire.data(), wire.size()), ssize_t(wire.size()));
}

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

// The next packet, or nothing when the peer closed.
std::optional<Bytes> read_packet(int fd) {
  uint8_t header[4];
  if (!read_exact(fd, header, 4)) return std::nullopt;
  uint32_t n = uint32_t(header[0]) << 24 | header[1] << 16 | header[2] << 8 | header[3];
  Bytes payload(n);
  if (n > 0 && !read_exact(fd, payload.data(), n)) return std::nullopt;
  return payload;
}

std::string mark(bool swapped) {
  uint16_t v = 0x1199;
  char m[2];
  std::memcpy(m, &v, 2);
  return swapped ? std::string{m[1], m[0]} : std::string(m, 2);
}

// A forked server and the test as its client, negotiated by hand; ordinals by name.
struct RawClient {
  int fds[2] = {-1, -1};
  pid_t server = -1;
  std::map<std::string, int16_t> ordinals;
  std::vector<Bytes> negotiation;  // every packet the server sent up to its table's end

  // `more`: parameters added to the client's own, e.g. "09:quiet^".
  bool start(const std::string &endianness, const char *tracing = "",
             const Options &options = Options{}, const std::string &more = "") {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return false;
    server = fork();
    if (server == 0) {
      close(fds[1]);
      serve(fds[0], options);
    }
    close(fds[0]);
    for (int i = 0; i < 3; i++) {
      auto packet = read_packet(fds[1]);
      if (!packet) return false;
      negotiation.push_back(*packet);
    }
    std::string params =
        "01:Linux^04:8^05:" + std::string(tracing) + "^06:" + endianness + "^07:0^" + more;
    Bytes p(params.begin(), params.end());
    p.push_back(0);
    write_packet(fds[1], p);
    for (;;) {
      auto packet = read_packet(fds[1]);
      if (!packet) return false;
      negotiation.push_back(*packet);
      if (*packet == Bytes{'C'}) return true;
      if ((*packet)[0] != 'B') continue;
      std::string text(packet->begin() + 1, packet->end());
      size_t bang = text.find('!');
      ordinals[text.substr(bang + 1, text.find('!', bang + 1) - bang - 1)] =
          int16_t(std::stoi(text.substr(0, bang)));
    }
  }
  int peer() const { return fds[1]; }
  int finish() {
    close(fds[1]);
    return exit_code(server);
  }
};

Bytes le16(int16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes le32(int32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(Dispatch, ASwappingPeerReceivesEveryIntegerReversed) {
  RawClient client;
  ASSERT_TRUE(client.start(mark(true)));
  int16_t ord = client.ordinals.at("testLong");
  // Requests come in the server's own order: the sender converts.
  write_packet(client.peer(), cat({{'D'}, le16(ord), le32(0x01020304)}));
  auto reply = read_packet(client.peer());
  ASSERT_TRUE(reply);
  int32_t doubled = 0x02040608;
  EXPECT_EQ(*reply, cat({{'D', uint8_t(ord >> 8), uint8_t(ord)},
                         {uint8_t(doubled >> 24), uint8_t(doubled >> 16), uint8_t(doubled >> 8),
                          uint8_t(doubled)},
                         {0, 7}}));
  EXPECT_EQ(client.finish(), RPC_E_NET);
}

// Without parameter 9 the server's side of the negotiation is the plain one byte for byte,
// whatever it offers; a granted feature's functions follow the table's own, with the next
// ordinals, and leave every other message as it was.
TEST(Dispatch, ExtensionsChangeNothingUnlessAskedFor) {
  auto negotiation = [](bool offered, const std::string &more) {
    RawClient client;
    Options o;
    o.extensions = offered;
    EXPECT_TRUE(client.start(mark(false), "", o, more));
    client.finish();
    return client.negotiation;
  };
  const std::vector<Bytes> plain = negotiation(false, "");
  ASSERT_GT(plain.size(), 5u);
  EXPECT_EQ(negotiation(true, ""), plain);
  EXPECT_EQ(negotiation(true, "09:quiet,unknown^"), plain);
  EXPECT_EQ(negotiation(false, "09:twice^"), plain);
  std::vector<Bytes> granted = negotiation(true, "09:twice^");
  ASSERT_EQ(granted.size(), plain.size() + 1);
  const size_t functions = plain.size() - 5;  // magic, version, parameters, "A" ... "C"
  const std::string added(granted[plain.size() - 1].begin(), granted[plain.size() - 1].end());
  EXPECT_EQ(added, "B" + std::to_string(functions) + "!tripleIt!" + std::to_string(RPC_IN_INT32) +
                       "!0!x!" + std::to_string(RPC_OUT_INT32) + "!0!tripled!" +
                       std::to_string(RPC_OUT_INT16) + "!0!return_value!" + std::string(1, '\0'));
  granted.erase(granted.begin() + long(plain.size() - 1));
  EXPECT_EQ(granted, plain);
}

// One request, several replies: each further reply is read without a request, whole and in
// order, blocks spanning several packets included, and the conversation then goes on with
// ordinary calls; over both drivers, compressed and not.
TEST(Calls, ARequestAnsweredWithSeveralRepliesArrivesInOrder) {
  for (bool bsd : {false, true}) {
    for (bool compression : {true, false}) {
      SCOPED_TRACE(std::string(bsd ? "bsd" : "tty") + (compression ? ", compressed" : ", raw"));
      Conversation conv;
      Options o;
      o.bsd = bsd;
      ASSERT_EQ(conv.open(o, compression), 0) << report(conv.h);
      std::vector<zorpc::Arg> args = {zorpc::in32(12), zorpc::out_block(20000), zorpc::out16(),
                                      zorpc::out16()};
      for (int k = 1; k <= 12; k++) {
        SCOPED_TRACE(k);
        ASSERT_EQ(zorpc::transfer(conv.h, "countdown", args, k == 1), 0) << report(conv.h);
        EXPECT_EQ(args[1].bytes, pattern(size_t(1000 * k + 17)));
        EXPECT_EQ(args[2].number, 12 - k);
      }
      std::vector<zorpc::Arg> small = {zorpc::in32(5), zorpc::out32(), zorpc::out16()};
      ASSERT_EQ(zorpc::call(conv.h, "testLong", small), 0) << report(conv.h);
      EXPECT_EQ(small[1].number, 10);
      EXPECT_EQ(conv.close_all(), RPC_E_NET) << "the importing side left";
    }
  }
}

TEST(Dispatch, MalformedRequestsEndTheLoopWithTheirCode) {
  struct Case {
    const char *what;
    std::function<Bytes(const RawClient &)> request;
    int code;
  } cases[] = {
      {"ordinal past the table",
       [](const RawClient &c) {
         return cat({{'D'}, le16(int16_t(c.ordinals.size()))});
       },
       RPC_E_BADFUNC},
      {"negative ordinal",
       [](const RawClient &) {
         return cat({{'D'}, le16(-1)});
       },
       RPC_E_BADFUNC},
      {"bad start",
       [](const RawClient &c) {
         return cat({{'E'}, le16(c.ordinals.at("testLong")), le32(1)});
       },
       RPC_E_BADSTR},
      {"empty packet", [](const RawClient &) { return Bytes{}; }, RPC_E_EPKT},
      {"in block longer than the message",
       [](const RawClient &c) {
         return cat({{'D'}, le16(c.ordinals.at("textInfo")), le32(100000), Bytes(20, 'x')});
       },
       RPC_E_NET},
      {"huge in block",
       [](const RawClient &c) {
         return cat({{'D'}, le16(c.ordinals.at("textInfo")), le32(0x7FFFFFFF)});
       },
       RPC_E_NOMEM},
      {"huge out capacity",
       [](const RawClient &c) {
         return cat({{'D'}, le16(c.ordinals.at("echo")), le32(0), le32(0x7FFFFFF0)});
       },
       RPC_E_NOMEM},
      {"unknown wide element type",
       [](const RawClient &c) {
         return cat({{'D'}, le16(c.ordinals.at("wide")), le32(1), {9}});
       },
       RPC_E_INVPARAM},
      {"wide count beyond reason",
       [](const RawClient &c) {
         return cat({{'D'}, le16(c.ordinals.at("wide")), le32(0x7FFFFFFF)});
       },
       RPC_E_INVPARAM},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client;
    ASSERT_TRUE(client.start(mark(false)));
    write_packet(client.peer(), c.request(client));
    shutdown(client.peer(), SHUT_WR);
    EXPECT_FALSE(read_packet(client.peer())) << "no reply";
    EXPECT_EQ(client.finish(), c.code);
  }
}

TEST(Dispatch, AnExceptionFromAnImplementationEndsTheLoopInOrder) {
  Conversation conv;
  ASSERT_EQ(conv.open(Options{}), 0) << report(conv.h);
  int16_t rv = 0;
  EXPECT_EQ(RPCExec(conv.h, "thrower", &rv), 1);
  EXPECT_EQ(RPCGetError(conv.h), RPC_E_NET);
  EXPECT_EQ(conv.close_all(), RPC_E_INTERR);
}

TEST(Dispatch, NegativeInLengthsArriveAsEmptyBlocks) {
  RawClient client;
  ASSERT_TRUE(client.start(mark(false)));
  write_packet(client.peer(), cat({{'D'}, le16(client.ordinals.at("textInfo")), le32(-7)}));
  auto reply = read_packet(client.peer());
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, cat({{'D'}, le16(client.ordinals.at("textInfo")), le32(-1), le32(0), le32(0)}));
  EXPECT_EQ(client.finish(), RPC_E_NET);
}

TEST(Dispatch, ChallengeAnswerIsChecked) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  pid_t server = fork();
  if (server == 0) {
    close(fds[1]);
    Options o;
    o.challenge = true;
    serve(fds[0], o);
  }
  close(fds[0]);
  for (int i = 0; i < 3; i++) ASSERT_TRUE(read_packet(fds[1]));
  std::string params = "04:8^06:" + mark(false) + "^08:1^";
  Bytes p(params.begin(), params.end());
  p.push_back(0);
  write_packet(fds[1], p);
  while (auto packet = read_packet(fds[1])) {
    if (*packet == Bytes{'C'}) break;
  }
  auto challenge = read_packet(fds[1]);
  ASSERT_TRUE(challenge);
  ASSERT_EQ(challenge->size(), 4u);
  write_packet(fds[1], *challenge);  // echoing it is not the answer
  close(fds[1]);
  EXPECT_EQ(exit_code(server), 100 + RPC_E_BAD_CHALLENGE);
}

std::string slurp(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One traced login from a fresh client; the password and a marker are unique to this run.
void traced_login(const char *server_tracing, const std::string &password,
                  const std::string &note) {
  Conversation conv;
  Options o;
  o.tracing = server_tracing;
  ASSERT_EQ(conv.open(o, true, "ca"), 0) << report(conv.h);
  std::vector<zorpc::Arg> args = {zorpc::text("scott"), zorpc::text(password), zorpc::text(note),
                                  zorpc::out16()};
  ASSERT_EQ(zorpc::call(conv.h, "login", args), 0) << report(conv.h);
}

TEST(Tracing, ServerTracesOnlyWhenAskedLocallyAndNeverSecrets) {
  const char log[] = "/tmp/zorpc.log";
  std::string tag = std::to_string(getpid()) + "-" + std::to_string(time(nullptr));
  std::string password = "pw-" + tag;
  // A planted link is never written through.
  std::string target = "/tmp/zorpc_trace_target_" + tag;
  { std::ofstream(target) << "precious\n"; }
  // Another traced conversation may recreate the log at any moment: retry the swap.
  bool planted = false;
  for (int i = 0; i < 10 && !planted; i++) {
    unlink(log);
    planted = symlink(target.c_str(), log) == 0;
  }
  ASSERT_TRUE(planted);
  traced_login("y", password, "linked-" + tag);
  EXPECT_EQ(slurp(target.c_str()), "precious\n");
  unlink(log);
  unlink(target.c_str());

  // A client's "ca" does not switch on a server whose own setting is empty.
  traced_login(nullptr, password, "silent-" + tag);
  // With a local setting, calls and values are traced; secrets by length only.
  traced_login("on", password, "DSN=demo;PWD=" + password + ";traced-" + tag);
  // A braced value with ";" inside and SQL password clauses are masked whole.
  traced_login("on", password, "DSN=demo;PWD={x;" + password + "};braced-" + tag);
  traced_login("on", password, "ALTER ROLE r PASSWORD '" + password + "' -- sql-" + tag);
  traced_login("on", password, "CREATE USER u IDENTIFIED BY " + password + " -- ident-" + tag);
  std::string text = slurp(log);
  for (const char *marker : {"braced-", "sql-", "ident-"})
    EXPECT_NE(text.find(marker + tag), std::string::npos) << marker;
  EXPECT_EQ(text.find("silent-" + tag), std::string::npos);
  EXPECT_NE(text.find("Function called: login\n"), std::string::npos);
  EXPECT_NE(text.find("traced-" + tag), std::string::npos);
  EXPECT_NE(text.find("mem: <" + std::to_string(password.size() + 1) + " bytes>\n"),
            std::string::npos);
  EXPECT_EQ(text.find(password), std::string::npos) << "no password in the trace";
}

}  // namespace
