/* zo_memsys.h — memory pools, lists, tree nodes and the string helpers.
 *
 * A pool owns reference-counted blocks and releases them all at once; typed blocks (type
 * indexes 0 to 999) are kept in a small free cache for reuse. Every allocating function takes
 * a node-list head: a pool handle itself (its first field is the head) or any other
 * `ZoMemBlock *` variable (none gives a block on no list, freed only by zo_mem_free). Lists
 * keep their header and items in a pool.
 *
 * Ownership: a block starts with one reference; zo_mem_clone adds one, zo_mem_free and the
 * release of its pool drop one each. The last reference runs the block's release callback
 * (exactly once) and frees or caches the block. A pool released while one of its blocks
 * still has other holders detaches that block: it stays valid and its holders free it with
 * zo_mem_free. The caller's bytes are aligned like malloc's (alignof(max_align_t)). */
#ifndef ZO_MEMSYS_H
#define ZO_MEMSYS_H

#include <stddef.h>
#include <stdint.h>

#include "zo_export.h"

ZO_BEGIN_DECLS

typedef struct ZoMemBlock ZoMemBlock;

typedef struct ZoMemHandle {
  ZoMemBlock *head; /* newest block first */
  struct ZoMemHandle *parent;
  struct ZoMemHandle *next_sibling;
  struct ZoMemHandle *first_child;
} ZoMemHandle;

typedef void (*zo_release_fn)(void *ptr);

enum { ZO_MEM_TYPES = 1000, ZO_MEM_CACHE_DEPTH = 10 };

ZO_EXPORT ZoMemHandle *zo_mem_alloc_handle(ZoMemHandle *parent);
ZO_EXPORT void zo_mem_release_handle(ZoMemHandle *handle);
ZO_EXPORT void *zo_mem_alloc(void *head, size_t length);
ZO_EXPORT void *zo_mem_alloc_ex(void *head, size_t length, zo_release_fn release);
ZO_EXPORT void *zo_mem_alloc_node(void *head, size_t length, int type_index);
ZO_EXPORT void zo_mem_free(void *head, void *ptr);
ZO_EXPORT void *zo_mem_clone(void *head, void *ptr); /* none for none or a released block */
ZO_EXPORT size_t zo_mem_length(const void *ptr);     /* the length the block was asked for */
ZO_EXPORT void zo_mem_trace_init(void);
ZO_EXPORT void zo_mem_trace_term(void);

typedef struct ZoListItem {
  void *data;
  struct ZoListItem *next;
  struct ZoListItem *prior;
} ZoListItem;

typedef struct ZoList {
  ZoListItem *first;
  ZoListItem *last;
  int count;
} ZoList;

typedef void *(*zo_list_fn)(void *data, void *argument, int last_item);

ZO_EXPORT ZoList *ListAppend(void *data, ZoList *list, void *head);
ZO_EXPORT int ListCount(const ZoList *list);
ZO_EXPORT ZoListItem *ListFirst(const ZoList *list);
ZO_EXPORT ZoListItem *ListLast(const ZoList *list);
ZO_EXPORT ZoListItem *ListNext(const ZoListItem *item);
ZO_EXPORT ZoListItem *ListPrior(const ZoListItem *item);
ZO_EXPORT void *ListData(const ZoListItem *item);
ZO_EXPORT void ListRewrite(ZoListItem *item, void *data);
/* Merging moves the other list's items: the other header is left empty. A list merged with
 * itself is returned unchanged. */
ZO_EXPORT ZoList *ListMerge(ZoList *list, ZoList *other);
ZO_EXPORT void *ListEnumerate(ZoList *list, zo_list_fn fn, void *argument);
ZO_EXPORT ZoListItem *ListDelete(ZoList *list, ZoListItem *item, void *head);

/* A zero-filled typed block whose first word is the type code (also its cache index); none
 * when the length cannot hold that word. A value node (type 154) also records `head` as its
 * owner pool, and must be long enough to hold that field. */
ZO_EXPORT void *newNode(size_t length, int type, void *head);

ZO_EXPORT int string_compare(const char *a, const char *b);
ZO_EXPORT int copy_str_buffer(char *buffer, int size, int16_t *full_length, const char *text);
ZO_EXPORT int copy_str_bufferl(char *buffer, int size, int32_t *full_length, const char *text);
ZO_EXPORT int copy_nstr_bufferl(uint16_t *buffer, int size, int32_t *full_length, const char *text);
ZO_EXPORT int cat_str_buffer(char *buffer, int size, int16_t *length, const char *text);
ZO_EXPORT char *string_duplicate(const char *text, void *head);
ZO_EXPORT char *safe_strtok(char *text, const char *delimiters, char **cursor);

ZO_END_DECLS

#endif
