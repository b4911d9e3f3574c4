// support/memsys.cpp — memory pools of reference-counted blocks, and the typed-block cache.
//
// Each block has a header of its own and a separately allocated data area. The data area opens
// with a prefix whose last word points back to the header, so a caller's pointer alone finds
// its block; the prefix is rounded up to alignof(max_align_t), which keeps the caller's bytes
// as aligned as malloc's. A block is linked to the node-list head it was allocated on (a pool
// handle or any other head variable) and remembers that head, so freeing it through another
// head still unlinks it from the right list.
//
// Released typed blocks (type indexes 0 to ZO_MEM_TYPES - 1) wait in a per-type stack for
// reuse, at most ZO_MEM_CACHE_DEPTH per type. A cached block is only handed out again for the
// same length, so two records that happen to share a type index never get each other's
// blocks. Everything here is single-threaded, like the processes that use it.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zo_memsys.h"

struct ZoMemBlock {
  unsigned char *data;  // the allocated area: prefix, then the caller's bytes
  size_t length;        // the caller's length
  ZoMemBlock *next;     // the owning head's list, newest first
  ZoMemBlock *prior;
  zo_release_fn release;  // called once, when the last reference goes
  int references;         // 1 at allocation; 0 while cached
  int type_index;         // -1 for plain blocks
  ZoMemBlock **owner;     // the head the block is linked to; none once detached
};

namespace {

constexpr size_t kAlign = alignof(max_align_t);
constexpr size_t kPrefix = (sizeof(ZoMemBlock *) + kAlign - 1) / kAlign * kAlign;

struct TypeCache {
  ZoMemBlock *blocks[ZO_MEM_CACHE_DEPTH];
  int count;
};

TypeCache type_cache[ZO_MEM_TYPES];

unsigned char *user_bytes(const ZoMemBlock *block) { return block->data + kPrefix; }

ZoMemBlock *block_of(void *ptr) {
  ZoMemBlock *block;
  std::memcpy(&block, static_cast<unsigned char *>(ptr) - sizeof(ZoMemBlock *), sizeof block);
  return block;
}

bool cacheable(int type_index) { return type_index >= 0 && type_index < ZO_MEM_TYPES; }

ZoMemBlock *new_block(size_t length) {
  if (length > SIZE_MAX - kPrefix) return nullptr;
  auto *block = static_cast<ZoMemBlock *>(std::calloc(1, sizeof(ZoMemBlock)));
  if (!block) return nullptr;
  // malloc(0) may answer none; a zero-length block still needs its prefix.
  block->data = static_cast<unsigned char *>(std::malloc(kPrefix + length));
  if (!block->data) {
    std::free(block);
    return nullptr;
  }
  std::memcpy(user_bytes(block) - sizeof(ZoMemBlock *), &block, sizeof block);
  block->length = length;
  return block;
}

void destroy_block(ZoMemBlock *block) {
  std::free(block->data);
  std::free(block);
}

// Takes a cached block of exactly this type and length, or none.
ZoMemBlock *take_cached(int type_index, size_t length) {
  TypeCache &cache = type_cache[type_index];
  for (int i = cache.count - 1; i >= 0; i--) {
    ZoMemBlock *block = cache.blocks[i];
    if (block->length != length) continue;
    cache.blocks[i] = cache.blocks[cache.count - 1];
    cache.blocks[--cache.count] = nullptr;
    return block;
  }
  return nullptr;
}

void link_block(ZoMemBlock *block, ZoMemBlock **head) {
  block->owner = head;
  block->prior = nullptr;
  block->next = head ? *head : nullptr;
  if (!head) return;
  if (*head) (*head)->prior = block;
  *head = block;
}

void unlink_block(ZoMemBlock *block) {
  if (block->owner) {
    if (block->prior) block->prior->next = block->next;
    else if (*block->owner == block) *block->owner = block->next;
    if (block->next) block->next->prior = block->prior;
  }
  block->next = block->prior = nullptr;
  block->owner = nullptr;
}

// The last reference is gone: the callback runs, then the block is cached or freed.
void release_block(ZoMemBlock *block) {
  unlink_block(block);
  block->references = 0;
  zo_release_fn release = block->release;
  block->release = nullptr;
  if (release) release(user_bytes(block));
  if (cacheable(block->type_index)) {
    TypeCache &cache = type_cache[block->type_index];
    if (cache.count < ZO_MEM_CACHE_DEPTH) {
      cache.blocks[cache.count++] = block;
      return;
    }
  }
  destroy_block(block);
}

void *alloc_linked(void *head, size_t length, zo_release_fn release, int type_index) {
  ZoMemBlock *block = nullptr;
  if (cacheable(type_index)) block = take_cached(type_index, length);
  if (!block) block = new_block(length);
  if (!block) return nullptr;
  block->references = 1;
  block->release = release;
  block->type_index = cacheable(type_index) ? type_index : -1;
  link_block(block, static_cast<ZoMemBlock **>(head));
  return user_bytes(block);
}

void unlink_handle(ZoMemHandle *handle) {
  ZoMemHandle *parent = handle->parent;
  if (!parent) return;
  for (ZoMemHandle **link = &parent->first_child; *link; link = &(*link)->next_sibling) {
    if (*link == handle) {
      *link = handle->next_sibling;
      break;
    }
  }
  handle->parent = nullptr;
  handle->next_sibling = nullptr;
}

// Drops the pool's reference to each of its blocks. A block that others still hold is detached
// and left to them: they free it with zo_mem_free once the pool is gone. The list is always
// taken from its head, so a callback that frees other blocks of the pool does no harm.
void drop_pool_blocks(ZoMemHandle *handle) {
  while (ZoMemBlock *block = handle->head) {
    if (--block->references > 0) unlink_block(block);
    else release_block(block);
  }
}

// A pool whose children are all gone.
void release_leaf(ZoMemHandle *handle) {
  unlink_handle(handle);
  drop_pool_blocks(handle);
  std::free(handle);
}

}  // namespace

ZO_BEGIN_DECLS

ZoMemHandle *zo_mem_alloc_handle(ZoMemHandle *parent) {
  auto *handle = static_cast<ZoMemHandle *>(std::calloc(1, sizeof(ZoMemHandle)));
  if (!handle) return nullptr;
  if (parent) {
    handle->parent = parent;
    handle->next_sibling = parent->first_child;
    parent->first_child = handle;
  }
  return handle;
}

// Releases the tree depth first without recursion, so a deep tree cannot exhaust the stack:
// the first child is always released before its later siblings and before its parent.
void zo_mem_release_handle(ZoMemHandle *handle) {
  ZoMemHandle *current = handle;
  while (current) {
    while (current->first_child) current = current->first_child;
    ZoMemHandle *parent = current->parent;
    bool root = current == handle;
    release_leaf(current);
    current = root ? nullptr : parent;
  }
}

void *zo_mem_alloc(void *head, size_t length) { return alloc_linked(head, length, nullptr, -1); }

void *zo_mem_alloc_ex(void *head, size_t length, zo_release_fn release) {
  return alloc_linked(head, length, release, -1);
}

void *zo_mem_alloc_node(void *head, size_t length, int type_index) {
  return alloc_linked(head, length, nullptr, type_index);
}

void zo_mem_free(void * /*head*/, void *ptr) {
  if (!ptr) return;
  ZoMemBlock *block = block_of(ptr);
  if (block->references <= 0) return;  // already released and waiting in the cache
  if (--block->references == 0) release_block(block);
}

void *zo_mem_clone(void * /*head*/, void *ptr) {
  if (!ptr) return nullptr;
  ZoMemBlock *block = block_of(ptr);
  if (block->references <= 0 || block->references == INT_MAX) return nullptr;
  block->references++;
  return ptr;
}

size_t zo_mem_length(const void *ptr) {
  if (!ptr) return 0;
  return block_of(const_cast<void *>(ptr))->length;
}

void zo_mem_trace_init(void) {}

void zo_mem_trace_term(void) {}

ZO_END_DECLS
