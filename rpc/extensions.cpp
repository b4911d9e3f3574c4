// rpc/extensions.cpp — opt-in extensions of a conversation (negotiation parameter 9).
//
// A conversation is the plain protocol unless the importing side asks for more: it sends
// parameter 9, a comma-separated list of feature names, which a peer that knows none of them
// passes over like any parameter it does not know. The exporting side registers the features
// it can grant, each with the functions it adds (possibly none). It reads the peer's list
// before it publishes its function table, and publishes the functions of each granted feature
// after its own, so that its own keep their ordinals and the peer sees by name what it got.
// Names it does not offer are ignored.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "rpc_internal.h"

namespace zorpc_core {

struct Extension {
  char name[kExtensionNameMax];
  FunctionEntry *functions;  // in the order of the table given
  int count;
  Extension *next;
};

// Whether `list` (comma-separated, blanks around names allowed) names `name`.
static bool list_names(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty() && item == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Feature names are short words of letters, digits, '_', '-' and '.'; a list joins them with
// commas and blanks, so that it never breaks the parameter text it travels in.
static bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

static bool valid_list(const char *names) {
  const size_t length = std::strlen(names);
  if (length >= size_t(kExtensionListMax)) return false;
  for (size_t i = 0; i < length; i++)
    if (!name_char(names[i]) && names[i] != ',' && names[i] != ' ') return false;
  return true;
}

static const Extension *granted(const RpcHandle &h, std::string_view name) {
  if (h.mode != 0) return nullptr;
  for (const Extension *x = h.offered; x != nullptr; x = x->next)
    if (name == x->name && list_names(h.peer_extensions, name)) return x;
  return nullptr;
}

const char *extensions_to_ask(const RpcHandle &h) {
  return h.mode == 1 && h.extensions_wanted[0] != '\0' ? h.extensions_wanted : nullptr;
}

void note_peer_extensions(RpcHandle &h, const char *value) {
  if (h.mode != 0) return;
  std::strncpy(h.peer_extensions, value, sizeof h.peer_extensions - 1);
  h.peer_extensions[sizeof h.peer_extensions - 1] = '\0';
}

void index_extension_functions(RpcHandle &h) {
  int extra = 0;
  for (const Extension *x = h.offered; x != nullptr; x = x->next)
    if (granted(h, x->name)) extra += x->count;
  h.ordinal_count = h.base_count;
  if (extra == 0) return;
  if (h.base_count + extra > INT16_MAX) rpc_fail(h, RPC_E_BADARG);  // ordinals travel as int16
  auto *index = static_cast<FunctionEntry **>(std::realloc(
      h.ordinal_index, (size_t(h.base_count) + size_t(extra) + 1) * sizeof(FunctionEntry *)));
  if (index == nullptr) rpc_fail(h, RPC_E_NOMEM);
  h.ordinal_index = index;
  int ordinal = h.base_count;
  for (const Extension *x = h.offered; x != nullptr; x = x->next) {
    if (!granted(h, x->name)) continue;
    for (FunctionEntry *e = x->functions; e != nullptr; e = e->next) {
      e->ordinal = int16_t(ordinal);
      index[ordinal++] = e;
    }
  }
  index[ordinal] = nullptr;
  h.ordinal_count = ordinal;
}

void release_extensions(RpcHandle &h) {
  while (h.offered != nullptr) {
    Extension *next = h.offered->next;
    release_function_list(h.offered->functions);
    std::free(h.offered);
    h.offered = next;
  }
}

}  // namespace zorpc_core

using namespace zorpc_core;

extern "C" int RPCSetExtensions(RpcHandle *h, const char *names) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  if (h->state >= kConnecting) {
    set_error(*h, RPC_E_BADSTATE);
    return 1;
  }
  if (names == nullptr) names = "";
  if (!valid_list(names)) {
    set_error(*h, RPC_E_BADARG);
    return 1;
  }
  std::strcpy(h->extensions_wanted, names);
  return 0;
}

extern "C" int RPCExportExtension(RpcHandle *h, const char *name, const FunctionEntry *table) {
  if (h == nullptr) return 1;
  set_error(*h, 0);
  const size_t length = name != nullptr ? std::strlen(name) : 0;
  bool valid = length > 0 && length < size_t(kExtensionNameMax);
  for (size_t i = 0; valid && i < length; i++) valid = name_char(name[i]);
  if (!valid) {
    set_error(*h, RPC_E_BADARG);
    return 1;
  }
  if (h->state >= kConnecting) {
    set_error(*h, RPC_E_BADSTATE);
    return 1;
  }
  auto *x = static_cast<Extension *>(std::calloc(1, sizeof(Extension)));
  if (x == nullptr) {
    set_error(*h, RPC_E_NOMEM);
    return 1;
  }
  std::memcpy(x->name, name, length + 1);
  FunctionEntry **tail = &x->functions;
  for (const FunctionEntry *t = table; t != nullptr && t->name != nullptr; t++) {
    FunctionEntry *e = copy_function(*t);
    if (e == nullptr) {
      release_function_list(x->functions);
      std::free(x);
      set_error(*h, RPC_E_NOMEM);
      return 1;
    }
    *tail = e;
    tail = &e->next;
    x->count++;
  }
  // Features are published in the order they were offered.
  Extension **end = &h->offered;
  while (*end != nullptr) end = &(*end)->next;
  *end = x;
  return 0;
}

extern "C" int RPCExtensionGranted(RpcHandle *h, const char *name) {
  return h != nullptr && name != nullptr && h->state >= kConnected && granted(*h, name) != nullptr
             ? 1
             : 0;
}
