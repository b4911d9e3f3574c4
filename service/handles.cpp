// service/handles.cpp — handle values and sorted handle lists.
//
// Clients name sessions and statements by 32-bit values. Every value is issued here, once per
// process, and resolved through one table of (kind, record, session): a value that was never
// issued, has been released, or names a record of another kind resolves to nothing, so a
// forged or stale handle cannot reach memory.
#include <map>
#include <new>

#include "service.h"

SessionRecord *tav_global_handle = nullptr;

namespace {

struct HandleEntry {
  HandleKind kind;
  void *record;
  SessionRecord *session;
};

// Ordered by value, so that live_sessions lists the oldest first.
std::map<int32_t, HandleEntry> &handle_table() {
  static std::map<int32_t, HandleEntry> table;
  return table;
}

// Values start above small integers that a careless client might send by mistake.
constexpr int32_t FIRST_HANDLE_VALUE = 1001;
int32_t next_handle_value = FIRST_HANDLE_VALUE;

void *lookup(int32_t handle, HandleKind kind) {
  auto &table = handle_table();
  auto it = table.find(handle);
  if (it == table.end() || it->second.kind != kind) return nullptr;
  return it->second.record;
}

}  // namespace

int32_t handle_issue(HandleKind kind, void *record, SessionRecord *session) {
  if (next_handle_value >= HANDLE_SENTINEL) return 0;
  int32_t value = next_handle_value++;
  handle_table()[value] = HandleEntry{kind, record, session};
  return value;
}

void handle_release(int32_t handle) { handle_table().erase(handle); }

void handle_restart_numbering() {
  if (handle_table().empty()) next_handle_value = FIRST_HANDLE_VALUE;
}

SessionRecord *session_from_handle(int32_t handle) {
  return static_cast<SessionRecord *>(lookup(handle, HandleKind::session));
}

StatementRecord *statement_from_handle(int32_t handle) {
  return static_cast<StatementRecord *>(lookup(handle, HandleKind::statement));
}

ConnectionRecord *connection_from_handle(int32_t handle) {
  return static_cast<ConnectionRecord *>(lookup(handle, HandleKind::connection));
}

SessionRecord *session_of_any(int32_t handle) {
  auto &table = handle_table();
  auto it = table.find(handle);
  return it == table.end() ? nullptr : it->second.session;
}

std::vector<SessionRecord *> live_sessions() {
  std::vector<SessionRecord *> sessions;
  for (auto &[value, entry] : handle_table())
    if (entry.kind == HandleKind::session) sessions.push_back(entry.session);
  return sessions;
}

HandleList sll_new() {
  HandleList list{new (std::nothrow) HandleNode{HANDLE_SENTINEL, nullptr}};
  return list;
}

int sll_insert(HandleList &list, int32_t value) {
  if (!list.head) return 0;
  auto *node = new (std::nothrow) HandleNode{value, nullptr};
  if (!node) return 0;
  HandleNode **link = &list.head;
  while ((*link)->next && (*link)->value < value) link = &(*link)->next;
  node->next = *link;
  *link = node;
  return 1;
}

int32_t sll_pop(HandleList &list) {
  HandleNode *first = list.head;
  if (!first || !first->next) return 0;
  list.head = first->next;
  int32_t value = first->value;
  delete first;
  return value;
}

int sll_remove(HandleList &list, int32_t value) {
  for (HandleNode **link = &list.head; *link && (*link)->next; link = &(*link)->next) {
    if ((*link)->value == value) {
      HandleNode *gone = *link;
      *link = gone->next;
      delete gone;
      return 1;
    }
  }
  return 0;
}

int sll_map(const HandleList &list, int (*operation)(int32_t value, void *arg), void *arg) {
  int nonzero = 0;
  for (HandleNode *node = list.head; node && node->next && node->value != 0; node = node->next)
    if (operation(node->value, arg) != 0) nonzero++;
  return nonzero;
}

bool sll_contains(const HandleList &list, int32_t value) {
  for (HandleNode *node = list.head; node && node->next; node = node->next)
    if (node->value == value) return true;
  return false;
}

void sll_free(HandleList &list) {
  while (list.head) {
    HandleNode *next = list.head->next;
    delete list.head;
    list.head = next;
  }
}
