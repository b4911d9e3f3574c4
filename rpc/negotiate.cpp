// rpc/negotiate.cpp — the negotiation of a new conversation and the exchange of the function
// table.
//
// The exporting side speaks first: magic, version, its parameters; it then reads the peer's
// parameters and publishes its functions ("A", one "B..." message per function, "C"). The
// importing side checks magic and version, answers with its parameters and imports the table.
// Each negotiation text is one packet ending with its NUL. Everything that arrives here comes
// from an untrusted peer: each text is bounded, terminated at its length and parsed in place.
#include <sys/times.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rpc_internal.h"

namespace zorpc_core {

// The array holds eight characters and the NUL, so sizeof gives 9. negotiate_importing compares
// all 9 bytes, which means the peer has to send the NUL too.
static const char kMagic[] = "87FA9694";  // printed with "%X" from 0x87FA9694
static const char kDiagnosisPath[] = "/tmp/ovalrpc_error.log";
// Both peers combine each byte of a challenge with this constant to answer it.
constexpr uint8_t kChallengeKey = 0x5A;

// One received negotiation text, terminated at its length.
struct Received {
  // One byte more than the largest accepted packet, so that receive can still write its NUL at
  // bytes[length] when length equals kFrameSize.
  uint8_t bytes[kFrameSize + 1];
  size_t length;
};

// Turns a failed send into rpc_fail, so the negotiation steps need no return codes; negotiate and
// run_challenge catch the RpcFailure and store its code in the handle.
static void send_packet(RpcHandle &h, const void *data, size_t length) {
  if (NETSend(h.connection, data, length) != 0) rpc_fail(h, RPC_E_NET);
}

static void send_text(RpcHandle &h, const char *text) {
  send_packet(h, text, std::strlen(text) + 1);
}

// The length is checked before it is used as an index, and the NUL lands just behind the payload.
// The text parsers rely on that NUL, because the peer's packet may lack one.
static void receive(RpcHandle &h, Received &r) {
  r.length = 0;
  if (NETReceive(h.connection, r.bytes, kFrameSize, &r.length) != 0 || r.length > kFrameSize)
    rpc_fail(h, RPC_E_NET);
  r.bytes[r.length] = '\0';
}

static const char *text_of(const Received &r) { return reinterpret_cast<const char *>(r.bytes); }

// ---- parameters ------------------------------------------------------------------------

static void build_parameters(RpcHandle &h, char (&out)[kNegotiationMax]) {
  // The position in this array is the parameter's number on the wire: index i travels as i + 1. A
  // pointer size of "8" at index 3 becomes "04:8^", which judge_parameters handles as case 4.
  // Reordering the entries changes the protocol.
  const char *values[] = {ZORPCGetSystemType(),    ZORPCGetSystemInformation(),
                          ZORPCGetProcessorType(), ZORPCGetPtrSize(),
                          GetTracing(&h),          GetEndianess(&h),
                          GetCompression(&h),      h.challenge ? "1" : nullptr,
                          extensions_to_ask(h)};
  size_t fill = 0;
  out[0] = '\0';
  for (int i = 0; i < 9; i++) {
    if (values[i] == nullptr) {
      // The challenge is offered only when it is on, extensions only when asked for.
      if (i >= 7) continue;
      rpc_fail(h, RPC_E_NOMEM);
    }
    if (std::strlen(values[i]) > kNegotiationMax - 1) rpc_fail(h, RPC_E_NOMEM);
    // snprintf returns the length it wanted to write, so a sum that reaches sizeof out means the
    // text was cut. Refusing it here keeps fill inside the buffer for the next round.
    int n = std::snprintf(out + fill, sizeof out - fill, "%02d:%s^", i + 1, values[i]);
    if (n < 0 || fill + size_t(n) >= sizeof out) rpc_fail(h, RPC_E_NOMEM);
    fill += size_t(n);
  }
}

// Moves the head on only after reading next from the node about to be freed. The list ends up
// null, so calling this again does nothing.
void release_peer_params(RpcHandle &h) {
  while (h.peer_params != nullptr) {
    PeerParam *next = h.peer_params->next;
    std::free(h.peer_params->value);
    std::free(h.peer_params);
    h.peer_params = next;
  }
}

// "NN:value^" pairs up to the end of the text; each pair goes to the head of the list.
static void unpack_parameters(RpcHandle &h, const char *text) {
  // Drops the pairs of an earlier negotiation first, then cuts the text at each ':' and the '^'
  // after it. Because nodes go to the head, "04:8^06:xx^" is later judged as 6, then 4. Text after
  // the last pair that holds no ':' is ignored.
  if (text == nullptr) rpc_fail(h, RPC_E_INTERR);
  release_peer_params(h);
  const char *at = text;
  for (;;) {
    const char *colon = std::strchr(at, ':');
    if (colon == nullptr) break;
    const char *caret = std::strchr(colon + 1, '^');
    if (caret == nullptr) rpc_fail(h, RPC_E_INVPARAM);
    auto *node = static_cast<PeerParam *>(std::calloc(1, sizeof(PeerParam)));
    if (node == nullptr) rpc_fail(h, RPC_E_NOMEM);
    node->number = std::atoi(std::string(at, size_t(colon - at)).c_str());
    node->value = strndup(colon + 1, size_t(caret - colon - 1));
    node->next = h.peer_params;
    // The node joins the list before its value is checked, so that release_peer_params can still
    // free it if strndup failed.
    h.peer_params = node;
    if (node->value == nullptr) rpc_fail(h, RPC_E_NOMEM);
    at = caret + 1;
  }
  // A text without a single pair is a failed negotiation, not an empty set of parameters.
  if (h.peer_params == nullptr) rpc_fail(h, RPC_E_BADNEG);
}

static void dump_bytes(FILE *f, const uint8_t *bytes, size_t length) {
  for (size_t i = 0; i < length; i++) {
    if (std::isprint(bytes[i])) std::fprintf(f, "%c ", bytes[i]);
    else std::fprintf(f, "0x%x ", unsigned(bytes[i]));
  }
  std::fputc('\n', f);
}

// Why the parameters were refused, for whoever looks after the server.
static void write_diagnosis(RpcHandle &h, const Received &params, const char *version) {
  // The diagnosis is optional: if the file cannot be opened, judge_parameters still reports the
  // missing parameter. Once fdopen succeeds, the stream owns the descriptor and fclose closes
  // both.
  int fd = open_private_file(kDiagnosisPath, true);
  if (fd < 0) return;
  FILE *f = fdopen(fd, "w");
  if (f == nullptr) {
    close(fd);
    return;
  }
  PeerParam *p = h.peer_params;
  for (; p != nullptr && p->number != 0; p = p->next) {
    std::fprintf(f, "Parameter Number: %d\n", p->number);
    std::fprintf(f, "Parameter Value: %s\n", p->value != nullptr ? p->value : "<NULL>");
    if (p->value != nullptr) {
      std::fputc('\t', f);
      for (const char *c = p->value; *c != '\0'; c++)
        std::fprintf(f, "0x%x,", unsigned(uint8_t(*c)));
      std::fputc('\n', f);
    }
  }
  if (p != nullptr && p->next != nullptr)
    std::fprintf(f, "WARNING: PARAM_END found with next ptr\n");
  std::fprintf(f, "param buffer:\n");
  dump_bytes(f, params.bytes, params.length);
  std::fprintf(f, "version buffer:\n");
  // This is the version text negotiate built from our own handle, on either side of the
  // conversation, and not the one the peer sent. The extra byte dumps its NUL.
  dump_bytes(f, reinterpret_cast<const uint8_t *>(version), std::strlen(version) + 1);
  std::fclose(f);
}

// Accepts a decimal number from 1 to 16; a text without digits, or a value that overflows long, is
// refused as an invalid parameter.
static int parse_pointer_size(RpcHandle &h, const char *value) {
  char *end = nullptr;
  errno = 0;
  long n = std::strtol(value, &end, 10);
  if (errno != 0 || end == value || n < 1 || n > 16) rpc_fail(h, RPC_E_INVPARAM);
  return int(n);
}

// Turns the peer's pairs into flags on the handle. Flags are only added here, so negotiate must
// have cleared them beforehand. Unknown numbers are skipped, which lets a peer send parameters
// this side does not know.
static void judge_parameters(RpcHandle &h, const Received &received, const char *version) {
  bool have_pointer_size = false;
  for (PeerParam *p = h.peer_params; p != nullptr && p->number != 0; p = p->next) {
    const char *v = p->value;
    switch (p->number) {
      case 1:
        if (h.mode == 0 && std::strstr(v, "VMS") != nullptr) h.out_capacity = kVmsFrameSize;
        break;
      case 4: {
        have_pointer_size = true;
        h.peer_ptr_size = parse_pointer_size(h, v);
        int local = int(sizeof(void *));
        if (h.peer_ptr_size != local) h.flags |= RPC_F_PTR_SIZE_DIFFERS;
        // Only a peer with narrower pointers needs the table. With 8 bytes here and 4 there, both
        // flags are set; with 4 here and 8 there, only RPC_F_PTR_SIZE_DIFFERS is.
        if (h.peer_ptr_size < local) {
          h.flags |= RPC_F_PTR_TABLE;
          if (h.mode == 0) reserve_null_ptr(h);
        }
        break;
      }
      case 5:
        // A peer must not switch on tracing of a server that was not asked to trace.
        if (h.mode == 0 && h.tracing[0] == '\0') break;
        if (std::strchr(v, 'y') != nullptr) h.flags |= RPC_F_TRACE_CALLS | RPC_F_TRACE_VALUES;
        if (std::strchr(v, 'c') != nullptr) h.flags |= RPC_F_TRACE_CALLS;
        if (std::strchr(v, 'a') != nullptr) h.flags |= RPC_F_TRACE_VALUES;
        break;
      case 6:
        // Compares the first two characters with our own byte-order text; a shorter value is
        // ignored and leaves swapping off.
        if (std::strlen(v) >= 2 && std::memcmp(v, h.endianness, 2) != 0) h.flags |= RPC_F_SWAP;
        break;
      case 7:
        // What the peer offers is recorded separately from what is agreed: RPC_F_COMPRESS needs a
        // "1" from both sides. The challenge in case 8 follows the same pattern.
        if (std::strcmp(v, "1") == 0) h.flags |= RPC_F_PEER_COMPRESSES;
        if (std::strcmp(GetCompression(&h), "1") == 0 && (h.flags & RPC_F_PEER_COMPRESSES))
          h.flags |= RPC_F_COMPRESS;
        break;
      case 8:
        if (std::strcmp(v, "1") == 0) h.flags |= RPC_F_PEER_CHALLENGES;
        if (h.challenge && (h.flags & RPC_F_PEER_CHALLENGES)) h.flags |= RPC_F_CHALLENGE;
        break;
      case 9: note_peer_extensions(h, v); break;
      default: break;
    }
  }
  // The pointer size is the one parameter a peer must send; the others leave their defaults when
  // absent.
  if (!have_pointer_size) {
    write_diagnosis(h, received, version);
    rpc_fail(h, RPC_E_MISSPARAM);
  }
}

// Reads the peer's parameter text: below 256 bytes with its NUL, else refused.
static void receive_parameters(RpcHandle &h, Received &r) {
  receive(h, r);
  if (r.length >= kNegotiationMax) rpc_fail(h, RPC_E_PARAMS_TOO_BIG);
}

// "major:minor:identifier", each part compared with ours.
static void check_version(RpcHandle &h, const char *text) {
  // For "3:1:abc" the parts are "3", "1" and "abc". The identifier is everything after the second
  // colon, so it may itself contain colons.
  const char *first = std::strchr(text, ':');
  if (first == nullptr || first == text) rpc_fail(h, RPC_E_BADVER);
  const char *second = std::strchr(first + 1, ':');
  if (second == nullptr) rpc_fail(h, RPC_E_BADVER);
  auto number_is = [](const char *from, const char *to, long want) {
    std::string part(from, size_t(to - from));
    char *end = nullptr;
    long n = std::strtol(part.c_str(), &end, 10);
    // The whole part has to be a number: an empty part or one like "1x" is refused, even where
    // strtol would have found the wanted value.
    return !part.empty() && *end == '\0' && n == want;
  };
  if (!number_is(text, first, h.major) || !number_is(first + 1, second, h.minor))
    rpc_fail(h, RPC_E_BADVER);
  if (std::strcmp(second + 1, h.interface_id) != 0) rpc_fail(h, RPC_E_BADUID);
}

// ---- function tables -------------------------------------------------------------------

static void free_entry(FunctionEntry *e) {
  // The names are declared const but are heap copies made by copy_function or import_function.
  // Entries come from calloc, so unused slots hold null names, which free accepts.
  std::free(const_cast<char *>(e->name));
  for (ParamRecord &p : e->params) std::free(const_cast<char *>(p.name));
  std::free(e);
}

void release_function_list(FunctionEntry *list) {
  while (list != nullptr) {
    FunctionEntry *next = list->next;
    free_entry(list);
    list = next;
  }
}

// ordinal_index and name_index point at the entries freed here, so they must go together with the
// list. The counts drop to zero with them, and the handle can then take a new table.
void release_functions(RpcHandle &h) {
  release_function_list(h.functions);
  h.functions = nullptr;
  std::free(h.ordinal_index);
  h.ordinal_index = nullptr;
  h.ordinal_count = 0;
  h.base_count = 0;
  zo_dispose_hash_table(&h.name_index);
  h.last_called = nullptr;
  h.current = nullptr;
}

// One "B" message: ordinal, name, then type!length!name! per published parameter.
static void describe_function(RpcHandle &h, const FunctionEntry &e,
                              char (&out)[kFunctionMessageMax]) {
  size_t fill = 0;
  auto add = [&](int n) {
    if (n < 0 || fill + size_t(n) >= sizeof out) rpc_fail(h, RPC_E_NOMEM);
    fill += size_t(n);
  };
  // A function "f" with ordinal 2 and one unnamed parameter of type 5 and length 4 gives
  // "B2!f!5!4!n!".
  add(std::snprintf(out, sizeof out, "B%d!%s!", int(e.ordinal), e.name));
  for (int i = 0; i < RPC_MAX_PARAMS - 1 && e.params[i].type != 0; i++) {
    const ParamRecord &p = e.params[i];
    // Handle parameters are not published, so the importing side numbers its slots without them.
    if (p.type & RPC_HANDLE) continue;
    const char *name = p.name != nullptr && p.name[0] != '\0' ? p.name : "n";
    // The type travels as a signed 16-bit number: 0x8001 is written as -32767, and the uint16_t
    // cast in import_function restores it.
    add(std::snprintf(out + fill, sizeof out - fill, "%d!%d!%s!", int(int16_t(p.type)),
                      int(p.length), name));
  }
}

static void export_functions(RpcHandle &h) {
  hold_packets(h, true);
  // "A" and "C" go out as single bytes without a NUL; import_functions expects a length of exactly
  // 1.
  send_packet(h, "A", 1);
  int ordinal = 0;
  for (FunctionEntry *e = h.functions; e != nullptr && ordinal < h.base_count; e = e->next) {
    // Ordinals follow the list, which RPCExport built in reverse: for a table a, b, c the entry c
    // gets ordinal 0. Importers use the ordinal in the message, not its position.
    e->ordinal = int16_t(ordinal);
    h.ordinal_index[ordinal++] = e;
  }
  index_extension_functions(h);
  // ordinal_count is read after index_extension_functions has run, and the messages follow the
  // index rather than the list.
  for (int i = 0; i < h.ordinal_count; i++) {
    char message[kFunctionMessageMax];
    describe_function(h, *h.ordinal_index[i], message);
    send_text(h, message);
  }
  send_packet(h, "C", 1);
  hold_packets(h, false);
}

// The next "!"-ended field of a function message, or null when the text ends first.
static char *next_field(char *&cursor) {
  char *bang = std::strchr(cursor, '!');
  if (bang == nullptr) return nullptr;
  *bang = '\0';
  // The field points into the caller's buffer, where its '!' is now a NUL. It lasts only as long
  // as that buffer, which is why import_function copies the names.
  char *field = cursor;
  cursor = bang + 1;
  return field;
}

static void import_function(RpcHandle &h, char *text) {
  char *cursor = text + 1;
  char *ordinal = next_field(cursor);
  char *name = ordinal != nullptr ? next_field(cursor) : nullptr;
  if (name == nullptr) rpc_fail(h, RPC_E_FUNCFAIL);
  auto *e = static_cast<FunctionEntry *>(std::calloc(1, sizeof(FunctionEntry)));
  if (e == nullptr) rpc_fail(h, RPC_E_NOMEM);
  // Linked in before it is complete, so that release_functions frees it if a later step fails.
  e->next = h.functions;
  h.functions = e;
  e->ordinal = int16_t(std::atoi(ordinal));
  e->name = strdup(name);
  if (e->name == nullptr) rpc_fail(h, RPC_E_NOMEM);
  int slot = 0;
  while (*cursor != '\0') {
    char *type = next_field(cursor);
    // A null passes down the chain, so the single test of pname covers all three fields. The slot
    // limit leaves the last record zero, as the end mark for loops over params.
    char *length = type != nullptr ? next_field(cursor) : nullptr;
    char *pname = length != nullptr ? next_field(cursor) : nullptr;
    if (pname == nullptr || slot >= RPC_MAX_PARAMS - 1) rpc_fail(h, RPC_E_FUNCFAIL);
    ParamRecord &p = e->params[slot++];
    p.type = uint16_t(std::atoi(type));
    p.length = int32_t(std::atol(length));
    if (pname[0] != '\0' && (p.name = strdup(pname)) == nullptr) rpc_fail(h, RPC_E_NOMEM);
    // Type 0 marks the end of a parameter list, so a published one would hide the parameters
    // behind it.
    if (p.type == 0) rpc_fail(h, RPC_E_FUNCFAIL);
  }
  if (h.name_index == nullptr && (h.name_index = zo_make_hash_table(256)) == nullptr)
    rpc_fail(h, RPC_E_NOMEM);
  if (zo_find_hash_item(e->name, h.name_index) != nullptr) rpc_fail(h, RPC_E_DUPEXPFN);
  ZoHashItem *item = zo_add_hash_item(e->name, h.name_index);
  if (item == nullptr) rpc_fail(h, RPC_E_NOMEM);
  item->value = e;
}

static void import_functions(RpcHandle &h) {
  release_functions(h);
  Received r;
  receive(h, r);
  if (r.length != 1 || r.bytes[0] != 'A') rpc_fail(h, RPC_E_NET);
  for (;;) {
    receive(h, r);
    if (r.length == 1 && r.bytes[0] == 'C') return;
    if (r.length == 0 || r.length > kFunctionMessageMax || r.bytes[0] != 'B')
      rpc_fail(h, RPC_E_FUNCFAIL);
    import_function(h, reinterpret_cast<char *>(r.bytes));
  }
}

FunctionEntry *copy_function(const FunctionEntry &t) {
  auto *e = static_cast<FunctionEntry *>(std::calloc(1, sizeof(FunctionEntry)));
  if (e == nullptr) return nullptr;
  e->name = strdup(t.name);
  e->function = t.function;
  e->spare = t.spare;
  bool ok = e->name != nullptr;
  for (int i = 0; ok && i < RPC_MAX_PARAMS - 1 && t.params[i].type != 0; i++) {
    ParamRecord &p = e->params[i];
    p = t.params[i];
    // The record copy has just brought in the table's own name pointer; it is replaced at once, so
    // free_entry never frees a string that belongs to the caller's table.
    p.name = t.params[i].name != nullptr ? strdup(t.params[i].name) : nullptr;
    if (t.params[i].name != nullptr && p.name == nullptr) ok = false;
    // Block buffers are the runtime's from the first call on.
    if (p.type & RPC_MEMLIKE) p.value = 0;
  }
  if (!ok) {
    free_entry(e);
    return nullptr;
  }
  return e;
}

// ---- the negotiation -------------------------------------------------------------------

static void negotiate_exporting(RpcHandle &h, const char *params, const char *version) {
  // The three texts are gathered and released before the receive, because the importing side
  // answers only after reading them all.
  hold_packets(h, true);
  send_text(h, kMagic);
  send_text(h, version);
  send_text(h, params);
  hold_packets(h, false);
  Received r;
  receive_parameters(h, r);
  unpack_parameters(h, text_of(r));
  judge_parameters(h, r, version);
  export_functions(h);
}

static void negotiate_importing(RpcHandle &h, const char *params, const char *version) {
  Received magic;
  receive(h, magic);
  if (magic.length != sizeof kMagic || std::memcmp(magic.bytes, kMagic, sizeof kMagic) != 0)
    rpc_fail(h, RPC_E_BADMGK);
  Received peer_version;
  receive(h, peer_version);
  if (peer_version.length >= kNegotiationMax) rpc_fail(h, RPC_E_VERSION_TOO_BIG);
  Received r;
  receive_parameters(h, r);
  unpack_parameters(h, text_of(r));
  judge_parameters(h, r, version);
  // Our parameters go out before the version is judged: the exporting side is waiting for them in
  // receive_parameters, and a mismatch is then reported on this side.
  send_text(h, params);
  check_version(h, text_of(peer_version));
  import_functions(h);
}

// Resets what an earlier conversation left in the handle, builds our texts and runs the side
// chosen by mode, 0 being the exporting one. No exception leaves it: an RpcFailure keeps its own
// code, and anything else, such as a failed std::string allocation, is reported as RPC_E_NOMEM.
int negotiate(RpcHandle &h) {
  try {
    h.flags = 0;
    h.peer_ptr_size = 0;
    h.out_capacity = kFrameSize;
    h.peer_extensions[0] = '\0';
    release_ptr_tables(h);
    if (h.interface_id == nullptr) rpc_fail(h, RPC_E_BADARG);
    char params[kNegotiationMax];
    build_parameters(h, params);
    char version[kNegotiationMax];
    int n = std::snprintf(version, sizeof version, "%d:%d:%s", h.major, h.minor, h.interface_id);
    if (n < 0 || n >= int(sizeof version)) rpc_fail(h, RPC_E_NOMEM);
    if (h.mode == 0) negotiate_exporting(h, params, version);
    else negotiate_importing(h, params, version);
    return 0;
  } catch (const RpcFailure &f) {
    set_error(h, f.code);
    return 1;
  } catch (...) {
    set_error(h, RPC_E_NOMEM);
    return 1;
  }
}

// ---- the challenge ---------------------------------------------------------------------

static void make_challenge(uint8_t (&out)[4]) {
  struct tms t;
  uint32_t ticks = uint32_t(times(&t));
  std::memcpy(out, &ticks, 4);
}

static void answer(const uint8_t (&challenge)[4], uint8_t (&out)[4]) {
  // Works byte by byte, so the peers' byte orders do not matter: 0x01 becomes 0x5B.
  for (int i = 0; i < 4; i++) out[i] = challenge[i] ^ kChallengeKey;
}

static void receive_four(RpcHandle &h, uint8_t (&out)[4]) {
  Received r;
  receive(h, r);
  if (r.length != 4) rpc_fail(h, RPC_E_BAD_CHALLENGELEN);
  std::memcpy(out, r.bytes, 4);
}

// Sends our challenge and checks the peer's answer.
static void ask(RpcHandle &h) {
  uint8_t mine[4], expected[4], got[4];
  make_challenge(mine);
  answer(mine, expected);
  send_packet(h, mine, 4);
  receive_four(h, got);
  if (std::memcmp(got, expected, 4) != 0) rpc_fail(h, RPC_E_BAD_CHALLENGE);
}

// Answers the peer's challenge.
static void respond(RpcHandle &h) {
  uint8_t theirs[4], reply[4];
  receive_four(h, theirs);
  answer(theirs, reply);
  send_packet(h, reply, 4);
}

// The two sides run in mirrored order, so each receive meets the matching send. If both asked
// first, each would take the other's challenge for the answer to its own.
int run_challenge(RpcHandle &h) {
  try {
    if (h.mode == 0) {
      ask(h);
      respond(h);
    } else {
      respond(h);
      ask(h);
    }
    return 0;
  } catch (const RpcFailure &f) {
    set_error(h, f.code);
    return 1;
  }
}

}  // namespace zorpc_core

using namespace zorpc_core;

// Replaces the handle's functions with copies of the table, which ends at a null name; a null
// table just clears them. After a failure the copies made so far stay in the list, with the counts
// still zero, until the next release_functions.
extern "C" int RPCExport(RpcHandle *h, const FunctionEntry *table) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  release_functions(*h);
  if (table == nullptr) return 0;
  int count = 0;
  for (const FunctionEntry *t = table; t->name != nullptr; t++) {
    FunctionEntry *e = copy_function(*t);
    if (e == nullptr) {
      set_error(*h, RPC_E_NOMEM);
      return 1;
    }
    e->next = h->functions;
    h->functions = e;
    if (++count > INT16_MAX) {
      set_error(*h, RPC_E_BADARG);  // ordinals travel as int16
      return 1;
    }
  }
  // The extra slot keeps the request above zero bytes for an empty table, where calloc could
  // otherwise return null and look like a failure. export_functions fills the slots.
  h->ordinal_index =
      static_cast<FunctionEntry **>(std::calloc(size_t(count) + 1, sizeof(FunctionEntry *)));
  if (h->ordinal_index == nullptr) {
    set_error(*h, RPC_E_NOMEM);
    return 1;
  }
  h->ordinal_count = count;
  h->base_count = count;
  return 0;
}
