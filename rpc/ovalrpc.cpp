// rpc/ovalrpc.cpp — the life of an RpcHandle: allocation, transports and their options,
// connect and disconnect, terminate and free.
//
// The handle walks the states allocated (0), initialised (1), transport chosen (2),
// connecting (3) and connected (4); an operation called in a state it does not expect fails
// with RPC-BADSTATE and changes nothing. The first handle of the process to initialise loads
// the network drivers and the last one to terminate unloads them.
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "rpc_internal.h"

namespace zorpc_core {

// Handles that have passed RPCInitialise and not yet RPCTerminate. The step from 0 to 1 loads the
// drivers and the step from 1 to 0 unloads them. It is a plain int without a lock, so those two
// calls must not run at the same time on two threads.
static int initialised_handles = 0;

// Nulling the slots lets this run again without a double free, and connect_options then sees the
// options as not given.
static void release_options(RpcHandle &h) {
  for (char *&o : h.options) {
    std::free(o);
    o = nullptr;
  }
  for (char *&o : h.lowl_options) {
    std::free(o);
    o = nullptr;
  }
}

static int fail(RpcHandle &h, int code) {
  set_error(h, code);
  return 1;
}

// The driver's options for this side of the conversation.
static void connect_options(const RpcHandle &h, const char *(&slots)[NET_OPTION_COUNT]) {
  // The slots borrow the handle's strings, so they hold only until release_options or a new
  // setting frees them. An exporting side passes just options[1], [5] and [6] and the low-level
  // ones; slots 0, 2, 3 and 4 stay null. Low-level codes 1 to 4 land in slots 6 to 9 and codes 5
  // and 6 in slots 11 and 12, with options[6] between them in slot 10.
  for (const char *&s : slots) s = nullptr;
  bool importing = h.mode == 1;
  slots[0] = importing ? h.options[0] : nullptr;
  slots[1] = h.options[1];
  slots[2] = importing ? h.options[2] : nullptr;
  slots[3] = importing ? h.options[3] : nullptr;
  slots[4] = importing ? h.options[4] : nullptr;
  slots[5] = h.options[5];
  slots[6] = h.lowl_options[0];
  slots[7] = h.lowl_options[1];
  slots[8] = h.lowl_options[2];
  slots[9] = h.lowl_options[3];
  slots[10] = h.options[6];
  slots[11] = h.lowl_options[4];
  slots[12] = h.lowl_options[5];
}

static void close_network(RpcHandle &h) {
  NETDisconnect(h.connection);
  NETTerminate(h.instance);
  h.connection = nullptr;
  h.instance = nullptr;
  // Bytes left in the frames belong to the ended conversation; unless dropped, they would mix with
  // the next one's.
  h.out_fill = 0;
  h.in_avail = 0;
  h.in_pos = 0;
}

// A failed connect keeps its code and text through the disconnect that releases the network.
static int abandon_connect(RpcHandle &h, int code, const char *text) {
  // The text may lie in a record that close_network releases, so it is copied first. If it is
  // empty or the copy fails, the handle keeps the code without a text.
  char *saved = text != nullptr && text[0] != '\0' ? strdup(text) : nullptr;
  close_network(h);
  h.state = kTransportChosen;
  set_error(h, code);
  std::free(h.error_text);
  h.error_text = saved;
  return 1;
}

}  // namespace zorpc_core

using namespace zorpc_core;

extern "C" {

RpcHandle *RPCAllocHandle(void) {
  // Zeroed memory is the starting state: kAllocated, null pointers, compression on, challenge off
  // and block_limit 0, which means kMaxBlock. Only fields whose start is not zero are set below.
  auto *h = static_cast<RpcHandle *>(std::calloc(1, sizeof(RpcHandle)));
  if (h == nullptr) return nullptr;
  h->mode = -1;
  h->descriptor = -1;
  h->out_capacity = kFrameSize;
  // The mark shows this machine's byte order: memory holds 99 11 on a little-endian machine and 11
  // 99 on a big-endian one. The third byte, zero from calloc, ends the string.
  uint16_t mark = 0x1199;
  std::memcpy(h->endianness, &mark, 2);
  return h;
}

int SetTracing(RpcHandle *h, const char *setting) {
  if (h == nullptr) return 1;
  if (setting == nullptr) return 0;
  // A setting of 60 characters keeps its first 49.
  std::strncpy(h->tracing, setting, kTracingMax - 1);
  h->tracing[kTracingMax - 1] = '\0';
  return 0;
}

const char *GetTracing(RpcHandle *h) { return h != nullptr ? h->tracing : ""; }
const char *GetEndianess(RpcHandle *h) { return h != nullptr ? h->endianness : ""; }
const char *GetCompression(RpcHandle *h) { return h != nullptr && h->no_compression ? "0" : "1"; }

int RPCSetBlockLimit(RpcHandle *h, int32_t bytes) {
  if (h == nullptr || bytes < 0) return 1;
  h->block_limit = bytes;
  return 0;
}

int RPCSetCompression(RpcHandle *h, int on) {
  if (h == nullptr) return 1;
  if (h->state >= kConnecting) return fail(*h, RPC_E_BADSTATE);
  h->no_compression = on == 0;
  return 0;
}

int RPCSetChallenge(RpcHandle *h, int on) {
  if (h == nullptr) return 1;
  if (h->state >= kConnecting) return fail(*h, RPC_E_BADSTATE);
  h->challenge = on != 0;
  return 0;
}

int RPCInitialise(RpcHandle *h, int mode, int descriptor) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  if (h->state != kAllocated) return fail(*h, RPC_E_BADSTATE);
  if (mode != 0 && mode != 1) return fail(*h, RPC_E_INVMODE);
  h->mode = mode;
  h->descriptor = descriptor;
  // The count rises only after a successful load, so after a failure the handle is still
  // kAllocated and a later call tries NETLoad again.
  if (initialised_handles == 0 && NETLoad() != 0) return fail(*h, RPC_E_NETLOAD);
  initialised_handles++;
  h->transport_count = 0;
  for (int i = 0; i < kMaxTransports; i++) {
    const char *name = nullptr, *description = nullptr;
    // The first index without a transport ends the list, so positions here equal the indexes that
    // NETInitialise receives later.
    if (NETTransportName(i, &name, &description) != 0) break;
    h->transports[i].name = name;
    h->transports[i].description = description;
    h->transport_count++;
  }
  h->state = kInitialised;
  return 0;
}

int RPCEnumerateTransports(RpcHandle *h, int index, const char **name, const char **description) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  if (h->state < kInitialised) return fail(*h, RPC_E_BADSTATE);
  if (index < 0 || index >= h->transport_count) return fail(*h, RPC_E_BADARG);
  if (name != nullptr) *name = h->transports[index].name;
  if (description != nullptr) *description = h->transports[index].description;
  return 0;
}

int RPCSetTransportOpts(RpcHandle *h, int index, const char *opt1, const char *opt2,
                        const char *opt3, const char *opt4, const char *opt5, const char *opt6,
                        const char *opt7) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  if (h->state != kInitialised && h->state != kTransportChosen) return fail(*h, RPC_E_BADSTATE);
  // Choosing again starts from empty options, the low-level ones included, so
  // RPCSetLowLTransportOpts has to follow this call.
  if (h->state == kTransportChosen) release_options(*h);
  if (index < 0 || index >= h->transport_count) return fail(*h, RPC_E_BADTRAN);
  const char *given[7] = {opt1, opt2, opt3, opt4, opt5, opt6, opt7};
  for (int i = 0; i < 7; i++) {
    if (given[i] == nullptr) continue;
    h->options[i] = strdup(given[i]);
    if (h->options[i] == nullptr) return fail(*h, RPC_E_NOMEM);
  }
  h->transport = index;
  h->state = kTransportChosen;
  return 0;
}

// The count is of codes, not of arguments: a code from 1 to 6 is followed by its text, and a null
// text clears that option. Code 3, for example, fills lowl_options[2], which travels in slot 8.
int RPCSetLowLTransportOpts(RpcHandle *h, int count, ...) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  if (h->state != kTransportChosen) return fail(*h, RPC_E_BADSTATE);
  va_list ap;
  va_start(ap, count);
  int rc = 0;
  for (int i = 0; i < count; i++) {
    int code = va_arg(ap, int);
    if (code < 1 || code > 6) continue;
    const char *text = va_arg(ap, const char *);
    std::free(h->lowl_options[code - 1]);
    h->lowl_options[code - 1] = text != nullptr ? strdup(text) : nullptr;
    if (text != nullptr && h->lowl_options[code - 1] == nullptr) rc = fail(*h, RPC_E_NOMEM);
  }
  va_end(ap);
  return rc;
}

int RPCConnect(RpcHandle *h, int major, int minor, const char *interface_id) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  if (h->state != kTransportChosen) return fail(*h, RPC_E_BADSTATE);
  NetInstance *instance = nullptr;
  // The state is still kTransportChosen here, so a failure only has to release the instance, after
  // its text has been taken.
  if (NETInitialise(h->transport, &instance) != 0) {
    if (instance == nullptr) return fail(*h, RPC_E_NOMEM);
    const char *text = nullptr;
    NETError(instance, nullptr, &text);
    set_error(*h, RPC_E_TEXT);
    set_error_text(*h, text);
    NETTerminate(instance);
    return 1;
  }
  h->instance = instance;
  // From here on a failure goes through abandon_connect, which returns to kTransportChosen with
  // the options kept, so the caller can connect again.
  h->state = kConnecting;
  h->major = major;
  h->minor = minor;
  // Only the pointer is kept, so the caller's string must outlive its use by the handle.
  h->interface_id = interface_id;
  // Left set by an earlier conversation, this would make rpc_guard refuse all transfers of the new
  // one.
  h->failed = 0;

  const char *slots[NET_OPTION_COUNT];
  connect_options(*h, slots);
  int listen = h->mode == 0 ? 1 : 0;
  // An importing side over an inherited descriptor (a socketpair, a pipe) uses it too; without
  // one it reads standard input.
  int fd = h->mode == 0 || h->descriptor >= 0 ? h->descriptor : 0;
  if (NETConnect(h->instance, listen, slots, fd, &h->connection) != 0) {
    // Without a connection the explanation comes from net_text; otherwise the failed connection
    // carries it.
    if (h->connection == nullptr) return abandon_connect(*h, RPC_E_CONNECT, net_text(*h));
    const char *text = nullptr;
    NETError(nullptr, h->connection, &text);
    return abandon_connect(*h, RPC_E_CONNECT, text);
  }
  // The challenge flag is read only after negotiate has succeeded.
  if (negotiate(*h) != 0 || ((h->flags & RPC_F_CHALLENGE) && run_challenge(*h) != 0))
    return abandon_connect(*h, h->last_error, net_text(*h));
  h->state = kConnected;
  return 0;
}

int RPCDisconnect(RpcHandle *h) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  // kTransportChosen is accepted too, so disconnecting after a failed connect or a second time is
  // no error. The options survive for another RPCConnect.
  if (h->state < kTransportChosen || h->state > kConnected) return fail(*h, RPC_E_BADSTATE);
  close_network(*h);
  h->state = kTransportChosen;
  return 0;
}

int RPCTerminate(RpcHandle *h) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  // A connected handle must be disconnected first.
  if (h->state != kInitialised && h->state != kTransportChosen) return fail(*h, RPC_E_BADSTATE);
  if (h->state == kTransportChosen) release_options(*h);
  // The handle is back at kAllocated before the registered function runs, and nothing touches it
  // afterwards, so that function may itself call RPCFreeHandle.
  h->state = kAllocated;
  if (initialised_handles > 0 && --initialised_handles == 0) NETUnload();
  close_trace();
  if (h->terminate_fn != nullptr) {
    // The registered function is the user's: nothing it throws may leave the library.
    try {
      h->terminate_fn(h->terminate_arg);
    } catch (...) {}
  }
  return 0;
}

int RPCFreeHandle(RpcHandle *h) {
  if (h == nullptr) return 1;
  if (h->state != kAllocated) return fail(*h, RPC_E_BADSTATE);
  release_functions(*h);
  release_extensions(*h);
  release_peer_params(*h);
  release_ptr_tables(*h);
  std::free(h->error_text);
  // Bit 0 of the flags gives the pointer to the handle, so it must come from malloc or its kin.
  if (h->private_flags & 1) std::free(h->private_ptr);
  std::free(h);
  return 0;
}

// One function is held: a new one replaces it and null removes it. It stays registered after
// RPCTerminate and runs again if the handle is reused.
int RPCRegisterTerminateFn(RpcHandle *h, RpcTerminateFn fn, void *argument) {
  if (h == nullptr) return 1;
  h->terminate_fn = fn;
  h->terminate_arg = argument;
  return 0;
}

int RPCRegisterPrivatePtr(RpcHandle *h, void *ptr, int flags) {
  if (h == nullptr) return 1;
  // A pointer registered earlier is replaced without being freed, whatever its flags were.
  h->private_ptr = ptr;
  h->private_flags = flags;
  return 0;
}

void *RPCGetPrivatePtr(RpcHandle *h) { return h != nullptr ? h->private_ptr : nullptr; }

}  // extern "C"
