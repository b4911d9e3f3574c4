/* zo_hash.h — chained hash tables keyed by text.
 *
 * A table owns copies of its keys; values belong to the caller unless a flush is asked to
 * release them. Used by the RPC runtime's function indexes and by the support library.
 *
 * Ownership: an item and its key copy are one allocation (the key text lies behind the item),
 * so the caller's key may be a literal or a reused buffer. Items in a table belong to it: a
 * flush or a dispose frees them. An item taken out with zo_remove_hash_item belongs to the
 * caller, key still readable, and is freed with a single free(). Every function accepts a
 * missing table and answers none (or 0); none is never a reason to make a table. */
#ifndef ZO_HASH_H
#define ZO_HASH_H

#include "zo_export.h"

ZO_BEGIN_DECLS

typedef struct ZoHashItem {
  struct ZoHashItem *next; /* next item of the same chain */
  char *key;               /* the table's copy of the key, inside the item's block */
  void *value;             /* none at creation; set by the caller */
  int hits;                /* successful look-ups */
} ZoHashItem;

typedef struct ZoHashTable {
  ZoHashItem **buckets;
  int bucket_count;
  int item_count;
} ZoHashTable;

typedef void (*zo_hash_release_fn)(void *value);

ZO_HASH_API ZoHashTable *zo_make_hash_table(int bucket_count); /* 0 means 53; none below 0 */
/* Forgets every item without freeing it and sets the count to 0: only for a table whose
 * items the caller has taken elsewhere. */
ZO_HASH_API void zo_initialize_hash_table(ZoHashTable *table);
ZO_HASH_API int zo_hash_string(const char *key, const ZoHashTable *table);
ZO_HASH_API ZoHashItem *zo_find_hash_item(const char *key, ZoHashTable *table);
ZO_HASH_API ZoHashItem *zo_add_hash_item(const char *key, ZoHashTable *table);
ZO_HASH_API ZoHashItem *zo_remove_hash_item(const char *key, ZoHashTable *table);
/* Frees every item and sets the count to 0; with release_values set, each value goes through
 * release (free() when none). Returns the bucket count. */
ZO_HASH_API int zo_flush_hash_table(ZoHashTable *table, zo_hash_release_fn release,
                                    int release_values);
/* Frees the items still in the table (not their values), the buckets and the table, and sets
 * the pointer to none. */
ZO_HASH_API void zo_dispose_hash_table(ZoHashTable **table);
ZO_HASH_API ZoHashItem *zo_get_hash_bucket(int index, const ZoHashTable *table);

ZO_END_DECLS

#endif
