// support/nodes.cpp — typed tree and value nodes of the SQL value library.
//
// A node is a typed pool block (its type code doubles as its cache index), zero-filled, with
// the type code in its first 32-bit word, so any node can be told apart by reading that word.
// A value node also learns the pool it came from, so that whoever releases or copies the
// value later finds the pool in the record itself.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zo_memsys.h"
#include "zo_sqlvalue.h"

namespace {

constexpr size_t kOwnerEnd = offsetof(sql_value, owner) + sizeof(sql_value::owner);

}  // namespace

ZO_BEGIN_DECLS

void *newNode(size_t length, int type, void *head) {
  if (length < sizeof(int32_t)) return nullptr;
  if (type == ZO_NODE_VALUE && length < kOwnerEnd) return nullptr;
  void *node = zo_mem_alloc_node(head, length, type);
  if (!node) return nullptr;
  std::memset(node, 0, length);
  int32_t code = type;
  std::memcpy(node, &code, sizeof code);
  if (type == ZO_NODE_VALUE)
    static_cast<sql_value *>(node)->owner = static_cast<ZoMemHandle *>(head);
  return node;
}

ZO_END_DECLS
