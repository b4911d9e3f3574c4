// support/list.cpp — doubly linked lists whose header and items are blocks of a pool.
//
// A list goes with its pool; items removed one by one go back through zo_mem_free. Every
// reader accepts a missing list and answers as for an empty one.
#include "zo_memsys.h"

ZO_BEGIN_DECLS

ZoList *ListAppend(void *data, ZoList *list, void *head) {
  if (!list) {
    list = static_cast<ZoList *>(zo_mem_alloc(head, sizeof(ZoList)));
    if (!list) return nullptr;
    *list = ZoList{};
  }
  auto *item = static_cast<ZoListItem *>(zo_mem_alloc(head, sizeof(ZoListItem)));
  if (!item) return nullptr;
  *item = ZoListItem{data, nullptr, list->last};
  if (list->last) list->last->next = item;
  else list->first = item;
  list->last = item;
  list->count++;
  return list;
}

int ListCount(const ZoList *list) { return list ? list->count : 0; }

ZoListItem *ListFirst(const ZoList *list) { return list ? list->first : nullptr; }

ZoListItem *ListLast(const ZoList *list) { return list ? list->last : nullptr; }

ZoListItem *ListNext(const ZoListItem *item) { return item ? item->next : nullptr; }

ZoListItem *ListPrior(const ZoListItem *item) { return item ? item->prior : nullptr; }

void *ListData(const ZoListItem *item) { return item ? item->data : nullptr; }

void ListRewrite(ZoListItem *item, void *data) {
  if (item) item->data = data;
}

// The other list gives up its items rather than sharing them: deleting through a header that
// still pointed at moved items would corrupt the list they now belong to.
ZoList *ListMerge(ZoList *list, ZoList *other) {
  bool list_empty = !list || !list->first;
  bool other_empty = !other || !other->first;
  if (list_empty && other_empty) return nullptr;
  if (list_empty) return other;
  if (other_empty || list == other) return list;
  list->last->next = other->first;
  other->first->prior = list->last;
  list->last = other->last;
  list->count += other->count;
  *other = ZoList{};
  return list;
}

void *ListEnumerate(ZoList *list, zo_list_fn fn, void *argument) {
  if (!list || !list->first || !fn) return list;
  void *result = nullptr;
  for (ZoListItem *item = list->first; item;) {
    // Read the successor first: the function may rewrite or reuse the item's data.
    ZoListItem *next = item->next;
    result = fn(item->data, argument, next ? 0 : 1);
    item = next;
  }
  return result;
}

ZoListItem *ListDelete(ZoList *list, ZoListItem *item, void *head) {
  if (!list || !list->first || !item) return nullptr;
  ZoListItem *next = item->next;
  if (item->prior) item->prior->next = next;
  else list->first = next;
  if (next) next->prior = item->prior;
  else list->last = item->prior;
  list->count--;
  zo_mem_free(head, item);
  return next;
}

ZO_END_DECLS
