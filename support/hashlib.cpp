// support/hashlib.cpp — chained hash tables keyed by text.
//
// Built into libzosupp and, as a hidden private copy, into libzorpc; so it uses nothing but
// the standard library and zo_hash.h. Each item and the table's copy of its key share one
// allocation: the key text sits right behind the item. A caller's key may therefore be a
// literal or a buffer it reuses, and an item handed out by zo_remove_hash_item is given back
// with one free().
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zo_hash.h"

namespace {

constexpr int kDefaultBuckets = 53;

ZoHashItem *new_item(const char *key) {
  size_t n = std::strlen(key);
  if (n > SIZE_MAX - sizeof(ZoHashItem) - 1) return nullptr;
  auto *item = static_cast<ZoHashItem *>(std::malloc(sizeof(ZoHashItem) + n + 1));
  if (!item) return nullptr;
  char *copy = reinterpret_cast<char *>(item + 1);
  std::memcpy(copy, key, n + 1);
  *item = ZoHashItem{nullptr, copy, nullptr, 0};
  return item;
}

bool same_key(const ZoHashItem *item, const char *key) {
  return item->key && item->key[0] == key[0] && std::strcmp(item->key, key) == 0;
}

bool usable(const ZoHashTable *table) { return table && table->buckets && table->bucket_count > 0; }

// Frees every item of every bucket, releasing the values first when asked to.
void free_items(ZoHashTable *table, zo_hash_release_fn release, bool release_values) {
  for (int i = 0; i < table->bucket_count; i++) {
    ZoHashItem *item = table->buckets[i];
    table->buckets[i] = nullptr;
    while (item) {
      ZoHashItem *next = item->next;
      if (release_values && item->value) {
        if (release) release(item->value);
        else std::free(item->value);
      }
      std::free(item);
      item = next;
    }
  }
  table->item_count = 0;
}

}  // namespace

ZO_BEGIN_DECLS

ZoHashTable *zo_make_hash_table(int bucket_count) {
  if (bucket_count == 0) bucket_count = kDefaultBuckets;
  if (bucket_count < 0) return nullptr;
  auto *table = static_cast<ZoHashTable *>(std::malloc(sizeof(ZoHashTable)));
  if (!table) return nullptr;
  table->buckets =
      static_cast<ZoHashItem **>(std::calloc(size_t(bucket_count), sizeof(ZoHashItem *)));
  if (!table->buckets) {
    std::free(table);
    return nullptr;
  }
  table->bucket_count = bucket_count;
  table->item_count = 0;
  return table;
}

void zo_initialize_hash_table(ZoHashTable *table) {
  if (!usable(table)) return;
  for (int i = 0; i < table->bucket_count; i++) table->buckets[i] = nullptr;
  table->item_count = 0;
}

// Each character is taken as a signed byte; the sum wraps in 32 bits (done unsigned, where
// wrapping is defined) and keeps its low 31 bits.
int zo_hash_string(const char *key, const ZoHashTable *table) {
  if (!key || !usable(table)) return 0;
  uint32_t sum = 0;
  for (const char *p = key; *p; p++)
    sum = sum * 4u + uint32_t(int32_t(static_cast<signed char>(*p)));
  return int((sum & 0x7fffffffu) % uint32_t(table->bucket_count));
}

ZoHashItem *zo_find_hash_item(const char *key, ZoHashTable *table) {
  if (!key || !usable(table)) return nullptr;
  for (ZoHashItem *item = table->buckets[zo_hash_string(key, table)]; item; item = item->next) {
    if (same_key(item, key)) {
      if (item->hits < INT32_MAX) item->hits++;
      return item;
    }
  }
  return nullptr;
}

ZoHashItem *zo_add_hash_item(const char *key, ZoHashTable *table) {
  if (!key || !usable(table)) return nullptr;
  if (ZoHashItem *found = zo_find_hash_item(key, table)) return found;
  ZoHashItem *item = new_item(key);
  if (!item) return nullptr;
  ZoHashItem **link = &table->buckets[zo_hash_string(key, table)];
  while (*link) link = &(*link)->next;
  *link = item;
  table->item_count++;
  return item;
}

ZoHashItem *zo_remove_hash_item(const char *key, ZoHashTable *table) {
  if (!key || !usable(table)) return nullptr;
  for (ZoHashItem **link = &table->buckets[zo_hash_string(key, table)]; *link;
       link = &(*link)->next) {
    ZoHashItem *item = *link;
    if (!same_key(item, key)) continue;
    *link = item->next;
    item->next = nullptr;
    table->item_count--;
    return item;
  }
  return nullptr;
}

int zo_flush_hash_table(ZoHashTable *table, zo_hash_release_fn release, int release_values) {
  if (!usable(table)) return 0;
  free_items(table, release, release_values != 0);
  return table->bucket_count;
}

void zo_dispose_hash_table(ZoHashTable **table) {
  if (!table || !*table) return;
  if (usable(*table)) free_items(*table, nullptr, false);
  std::free((*table)->buckets);
  std::free(*table);
  *table = nullptr;
}

ZoHashItem *zo_get_hash_bucket(int index, const ZoHashTable *table) {
  if (!usable(table) || index < 0 || index >= table->bucket_count) return nullptr;
  return table->buckets[index];
}

ZO_END_DECLS
