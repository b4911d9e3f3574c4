// tests/support/list_test.cpp — pooled doubly linked lists: appending, walking both ways,
// deleting, merging and enumerating.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zo_memsys.h"

namespace {

// The numbers are stored in the data pointers themselves. They point at nothing and must never be
// dereferenced; untag turns them back.
void *tag(intptr_t n) { return reinterpret_cast<void *>(n); }

intptr_t untag(void *p) { return reinterpret_cast<intptr_t>(p); }

// Each test gets its own pool. Lists are never freed one by one, as releasing the pool in TearDown
// ends them all.
class Lists : public ::testing::Test {
 protected:
  ZoMemHandle *pool = zo_mem_alloc_handle(nullptr);
  void TearDown() override { zo_mem_release_handle(pool); }

  ZoList *make(std::vector<intptr_t> values) {
    // The first append to a null list creates the header. With no values the answer therefore
    // stays null, which is not the same as a header without items.
    ZoList *list = nullptr;
    for (intptr_t v : values) list = ListAppend(tag(v), list, pool);
    return list;
  }
};

// Walks forwards and backwards and checks both against the count and each other.
std::vector<intptr_t> contents(const ZoList *list) {
  std::vector<intptr_t> forward, backward;
  for (ZoListItem *i = ListFirst(list); i; i = ListNext(i)) forward.push_back(untag(ListData(i)));
  // Each value goes in at the front, so a correct backward walk yields the same order as the
  // forward one. A wrong prior link then shows up as a difference between the two vectors.
  for (ZoListItem *i = ListLast(list); i; i = ListPrior(i))
    backward.insert(backward.begin(), untag(ListData(i)));
  EXPECT_EQ(forward, backward) << "the prior links disagree with the next links";
  EXPECT_EQ(int(forward.size()), ListCount(list));
  return forward;
}

TEST_F(Lists, AppendBuildsTheListInOrder) {
  ZoList *list = ListAppend(tag(1), nullptr, pool);
  ASSERT_NE(list, nullptr);
  // Later appends must return the header they were given, so callers can hold on to the first
  // pointer.
  EXPECT_EQ(ListAppend(tag(2), list, pool), list);
  EXPECT_EQ(ListAppend(tag(3), list, pool), list);
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 2, 3}));
  EXPECT_EQ(ListPrior(ListFirst(list)), nullptr);
  EXPECT_EQ(ListNext(ListLast(list)), nullptr);

  // Rewriting replaces the data of an item in place; the count and the links stay as they were.
  ListRewrite(ListNext(ListFirst(list)), tag(20));
  EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 20, 3}));

  // A null list behaves like an empty one, and contents relies on that when it is given one.
  EXPECT_EQ(ListCount(nullptr), 0);
  EXPECT_EQ(ListFirst(nullptr), nullptr);
  EXPECT_EQ(ListLast(nullptr), nullptr);
}

TEST_F(Lists, DeleteUnlinksAndReturnsTheFollowingItem) {
  // The value 0 in following stands for a null answer, which works because no list here contains a
  // 0.
  struct Case {
    std::vector<intptr_t> start;
    size_t position;
    std::vector<intptr_t> rest;
    intptr_t following;
  } cases[] = {
      {{1}, 0, {}, 0},
      {{1, 2, 3}, 0, {2, 3}, 2},
      {{1, 2, 3}, 1, {1, 3}, 3},
      {{1, 2, 3}, 2, {1, 2}, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "delete at " << c.position << " of " << c.start.size());
    ZoList *list = make(c.start);
    ZoListItem *item = ListFirst(list);
    for (size_t i = 0; i < c.position; i++) item = ListNext(item);
    ZoListItem *next = ListDelete(list, item, pool);
    EXPECT_EQ(next ? untag(ListData(next)) : 0, c.following);
    EXPECT_EQ(contents(list), c.rest);
    // Deleting the only item must clear both end pointers of the header, or the next walk would
    // start at the deleted item.
    if (c.rest.empty()) {
      EXPECT_EQ(ListFirst(list), nullptr);
      EXPECT_EQ(ListLast(list), nullptr);
    }
  }
  ZoList *empty = make({1});
  ListDelete(empty, ListFirst(empty), pool);
  // ListFirst is null by now, so this deletes a null item from an empty list, which must do
  // nothing and answer null.
  EXPECT_EQ(ListDelete(empty, ListFirst(empty), pool), nullptr);
  EXPECT_EQ(ListDelete(nullptr, nullptr, pool), nullptr);
}

TEST_F(Lists, MergeChoosesAndJoinsLists) {
  enum Which { kNone, kFirst, kOther };
  struct Case {
    // The two flags tell a null list from a header without items, as both occur as operands. Two
    // empty headers still merge to null.
    bool first_given;
    std::vector<intptr_t> first;
    bool other_given;
    std::vector<intptr_t> other;
    Which result;
    std::vector<intptr_t> merged;
  } cases[] = {
      {false, {}, false, {}, kNone, {}},
      {true, {}, true, {}, kNone, {}},
      {false, {}, true, {4, 5}, kOther, {4, 5}},
      {true, {}, true, {4, 5}, kOther, {4, 5}},
      {true, {1, 2}, false, {}, kFirst, {1, 2}},
      {true, {1, 2}, true, {}, kFirst, {1, 2}},
      {true, {1, 2}, true, {4, 5, 6}, kFirst, {1, 2, 4, 5, 6}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.first.size() << " + " << c.other.size());
    // An empty list is a header with no items: append one and delete it again.
    auto build = [&](bool given, const std::vector<intptr_t> &values) -> ZoList * {
      if (!given) return nullptr;
      if (!values.empty()) return make(values);
      ZoList *list = make({99});
      ListDelete(list, ListFirst(list), pool);
      return list;
    };
    ZoList *first = build(c.first_given, c.first);
    ZoList *other = build(c.other_given, c.other);
    ZoList *result = ListMerge(first, other);
    // The identity of the header matters, not just its contents: the first list is kept if it has
    // items, otherwise the other one is returned.
    EXPECT_EQ(result, c.result == kNone ? nullptr : c.result == kFirst ? first : other);
    if (result) {
      EXPECT_EQ(contents(result), c.merged);
    }
  }

  // The other header gives its items up, so deleting through it cannot corrupt the merge.
  ZoList *a = make({1, 2});
  ZoList *b = make({3});
  ListMerge(a, b);
  EXPECT_EQ(contents(b), std::vector<intptr_t>{});
  // b must have lost its end pointers. If it still pointed at the item holding 3, deleting through
  // it would cut that item out of a.
  EXPECT_EQ(ListDelete(b, ListFirst(b), pool), nullptr);
  EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 2, 3}));

  // Merging a list with itself must not tie it into a ring.
  EXPECT_EQ(ListMerge(a, a), a);
  // In a ring the walk in contents would never reach a null link, and the test would hang instead
  // of failing.
  EXPECT_EQ(contents(a), (std::vector<intptr_t>{1, 2, 3}));
}

struct Seen {
  std::vector<intptr_t> data;
  std::vector<int> flags;
};

// The callback notes what it was given and returns a value derived from the item, so the caller
// can tell whose result ListEnumerate passed on.
void *record(void *data, void *argument, int last_item) {
  auto *seen = static_cast<Seen *>(argument);
  seen->data.push_back(untag(data));
  seen->flags.push_back(last_item);
  // A pointer-wide result: the high half must survive the trip back.
  return tag(untag(data) + (intptr_t(1) << 40));
}

TEST_F(Lists, EnumerateVisitsInOrderAndFlagsTheLastItem) {
  ZoList *list = make({5, 6, 7});
  Seen seen;
  void *result = ListEnumerate(list, record, &seen);
  EXPECT_EQ(seen.data, (std::vector<intptr_t>{5, 6, 7}));
  EXPECT_EQ(seen.flags, (std::vector<int>{0, 0, 1}));
  // Of the three results the last one comes back: 7 plus 2 to the power of 40.
  EXPECT_EQ(untag(result), 7 + (intptr_t(1) << 40));

  ZoList *empty = make({1});
  ListDelete(empty, ListFirst(empty), pool);
  Seen none;
  EXPECT_EQ(ListEnumerate(empty, record, &none), empty) << "an empty list answers itself";
  EXPECT_TRUE(none.data.empty());
}

// Random appends, deletes and merges against a std::vector model.
TEST_F(Lists, RandomEditsMatchAVectorModel) {
  // The fixed seed gives the same edits on every run, so a failing step number can be reproduced.
  std::mt19937 rng(77);
  ZoList *list = nullptr;
  std::vector<intptr_t> model;
  intptr_t next = 1;
  for (int step = 0; step < 2000; step++) {
    // Two of five draws append, two delete and one merges. While the model is empty, a delete draw
    // becomes a merge instead.
    int op = int(rng() % 5);
    if (op < 2) {
      list = ListAppend(tag(next), list, pool);
      model.push_back(next++);
    } else if (op < 4 && !model.empty()) {
      size_t at = rng() % model.size();
      ZoListItem *item = ListFirst(list);
      for (size_t i = 0; i < at; i++) item = ListNext(item);
      ZoListItem *following = ListDelete(list, item, pool);
      model.erase(model.begin() + long(at));
      // After the erase, the model's element at the same position is the one that followed. Past
      // the end there is none, and 0 stands for the null answer, as next starts at 1.
      EXPECT_EQ(following ? untag(ListData(following)) : 0, at < model.size() ? model[at] : 0);
    } else {
      std::vector<intptr_t> extra;
      for (unsigned n = rng() % 3; n > 0; n--) extra.push_back(next++);
      ZoList *other = make(extra);
      ZoList *merged = ListMerge(list, other);
      model.insert(model.end(), extra.begin(), extra.end());
      // Merging two lists without items answers null. Keeping the old pointer then leaves an
      // existing header in use for the next append.
      if (merged) list = merged;
    }
    // Stopping at the first mismatch keeps later steps from reporting its consequences.
    ASSERT_EQ(contents(list), model) << "step " << step;
  }
}

}  // namespace
