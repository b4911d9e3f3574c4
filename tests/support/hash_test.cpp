// tests/support/hash_test.cpp — text-keyed hash tables: the bucket function, adding, finding,
// removing, flushing and who owns keys and values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "zo_hash.h"

namespace {

// Owns one table for the length of a test. A failing ASSERT_ returns from the test body at once,
// and the destructor still disposes the table then. A count of 0 asks zo_make_hash_table for its
// default size.
struct Table {
  ZoHashTable *t;
  explicit Table(int buckets = 0) : t(zo_make_hash_table(buckets)) {}
  ~Table() { zo_dispose_hash_table(&t); }
};

// Signedness shows in the bytes above 127. "\xe9t\xe9" runs -23, then -23 * 4 + 116 = 24, then 24
// * 4 - 23 = 73, and 73 mod 53 = 20; unsigned bytes would give 26.
TEST(Hash, BucketsFollowTheSignedShiftAndAddSum) {
  // Expected buckets worked out by hand from the sum (x4 plus each signed byte, 32-bit wrap,
  // low 31 bits, remainder by the bucket count).
  struct Case {
    // For twenty 'a's only the last 16 bytes count, because a byte 16 places from the end is
    // scaled by 4^16 = 2^32 and wraps away. The sum is then 1431655733, which leaves 17 mod 53.
    std::string key;
    int buckets;
    int bucket;
  } cases[] = {
      {"ab", 53, 9},  // (97 * 4 + 98) mod 53
      {"", 53, 0},
      {"a", 53, 44},
      {"\xff", 53, 20},  // -1: all 31 low bits set
      {"\xe9t\xe9", 53, 20},
      {std::string(20, 'a'), 53, 17},  // wraps around 32 bits
      {std::string(17, '\x80'), 7, 2},
      {"RPCConnect", 101, 20},
      {"zz", 1, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.key);
    Table table(c.buckets);
    ASSERT_NE(table.t, nullptr);
    EXPECT_EQ(zo_hash_string(c.key.c_str(), table.t), c.bucket);
  }
}

TEST(Hash, MakeDefaultsToFiftyThreeBucketsAndRefusesNegativeCounts) {
  Table table;
  ASSERT_NE(table.t, nullptr);
  EXPECT_EQ(table.t->bucket_count, 53);
  EXPECT_EQ(table.t->item_count, 0);
  for (int i = 0; i < 53; i++) EXPECT_EQ(zo_get_hash_bucket(i, table.t), nullptr);
  // Zero selects the default, but a negative count yields no table at all.
  EXPECT_EQ(zo_make_hash_table(-1), nullptr);
}

// The add that creates an item leaves hits at 0; after that, each successful add or find of the
// same key raises it by one.
TEST(Hash, AddFindAndRemove) {
  Table table;
  ZoHashItem *added = zo_add_hash_item("alpha", table.t);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->hits, 0);
  EXPECT_EQ(added->value, nullptr);
  EXPECT_EQ(table.t->item_count, 1);
  int value = 42;
  added->value = &value;

  EXPECT_EQ(zo_add_hash_item("alpha", table.t), added) << "adding an existing key finds it";
  EXPECT_EQ(added->hits, 1);
  EXPECT_EQ(table.t->item_count, 1);
  EXPECT_EQ(zo_find_hash_item("alpha", table.t), added);
  EXPECT_EQ(added->hits, 2);
  // A prefix, a longer key and a change of case must all miss, so the whole key has to be compared
  // and not just its bucket.
  EXPECT_EQ(zo_find_hash_item("alph", table.t), nullptr);
  EXPECT_EQ(zo_find_hash_item("alphaa", table.t), nullptr);
  EXPECT_EQ(zo_find_hash_item("Alpha", table.t), nullptr) << "keys are compared exactly";

  ZoHashItem *removed = zo_remove_hash_item("alpha", table.t);
  ASSERT_EQ(removed, added);
  EXPECT_EQ(table.t->item_count, 0);
  EXPECT_STREQ(removed->key, "alpha") << "a removed item keeps its key until it is freed";
  EXPECT_EQ(removed->value, &value);
  EXPECT_EQ(zo_find_hash_item("alpha", table.t), nullptr);
  EXPECT_EQ(zo_remove_hash_item("alpha", table.t), nullptr);
  // Removal hands the item to the caller. One free() is enough: the key needs no call of its own,
  // and the value here is a local variable that must not be freed.
  std::free(removed);
}

TEST(Hash, CollidingKeysChainInOrderOfArrival) {
  // With one bucket every key collides; "ba" and "ab" also share their first letters' sums.
  Table table(1);
  const char *keys[] = {"ab", "b", "ba", "a"};
  for (const char *k : keys) ASSERT_NE(zo_add_hash_item(k, table.t), nullptr);
  std::vector<std::string> chain;
  for (ZoHashItem *i = zo_get_hash_bucket(0, table.t); i; i = i->next) chain.push_back(i->key);
  EXPECT_EQ(chain, (std::vector<std::string>{"ab", "b", "ba", "a"}));

  // "b" sits in the middle of the chain, so its neighbours "ab" and "ba" have to be linked to each
  // other for the later items to stay reachable.
  std::free(zo_remove_hash_item("b", table.t));
  chain.clear();
  for (ZoHashItem *i = zo_get_hash_bucket(0, table.t); i; i = i->next) chain.push_back(i->key);
  EXPECT_EQ(chain, (std::vector<std::string>{"ab", "ba", "a"}));
  for (const char *k : {"ab", "ba", "a"}) EXPECT_STREQ(zo_find_hash_item(k, table.t)->key, k);

  // With one bucket only index 0 is valid; an index past the end or below zero gives null.
  EXPECT_EQ(zo_get_hash_bucket(1, table.t), nullptr);
  EXPECT_EQ(zo_get_hash_bucket(-1, table.t), nullptr);
}

TEST(Hash, KeysAreTheTablesOwnCopies) {
  Table table;
  char key[] = "reused";
  ZoHashItem *item = zo_add_hash_item(key, table.t);
  ASSERT_NE(item, nullptr);
  EXPECT_NE(item->key, key);
  // The new text has the same length as the old one, so it fits the buffer. If the item merely
  // pointed at this buffer, its key would change here.
  std::strcpy(key, "other!");
  EXPECT_NE(zo_find_hash_item("reused", table.t), nullptr);
  EXPECT_EQ(zo_find_hash_item("other!", table.t), nullptr);

  // Literal keys: a flush frees only what the table made (the sanitizers catch a free of a
  // literal), and the item count starts again from 0.
  for (const char *k : {"static", "keys", "only"}) ASSERT_NE(zo_add_hash_item(k, table.t), nullptr);
  // "reused" is still in the table, hence 4 and not 3.
  EXPECT_EQ(table.t->item_count, 4);
  // The result is the number of buckets, not the number of items flushed.
  EXPECT_EQ(zo_flush_hash_table(table.t, nullptr, 1), 53);
  EXPECT_EQ(table.t->item_count, 0);
  for (int i = 0; i < 53; i++) EXPECT_EQ(zo_get_hash_bucket(i, table.t), nullptr);
  ASSERT_NE(zo_add_hash_item("static", table.t), nullptr);
  EXPECT_EQ(table.t->item_count, 1);
}

// Shared by the release function and the test, which sets it back to 0 before the flush that is
// counted.
int releases = 0;
void release_counted(void *value) {
  releases++;
  std::free(value);
}

TEST(Hash, FlushReleasesValuesOnlyWhenAsked) {
  Table table;
  // These values live on the stack, so a flush that released them would pass free() a pointer it
  // never allocated.
  int kept_values[3] = {1, 2, 3};
  const char *keys[] = {"x", "y", "z"};
  for (int i = 0; i < 3; i++) zo_add_hash_item(keys[i], table.t)->value = &kept_values[i];
  EXPECT_EQ(zo_flush_hash_table(table.t, release_counted, 0), 53);
  EXPECT_EQ(releases, 0) << "without the flag the values stay the caller's";

  releases = 0;
  for (const char *k : keys) zo_add_hash_item(k, table.t)->value = std::malloc(8);
  zo_add_hash_item("no value", table.t);
  zo_flush_hash_table(table.t, release_counted, 1);
  // Four items were flushed but only three releases are counted: the function is not called for an
  // item whose value is null.
  EXPECT_EQ(releases, 3);

  // No function: the values are plain heap blocks, freed with free().
  for (const char *k : keys) zo_add_hash_item(k, table.t)->value = std::malloc(8);
  zo_flush_hash_table(table.t, nullptr, 1);
  EXPECT_EQ(table.t->item_count, 0);
}

TEST(Hash, MissingTableOrKeyAnswersNone) {
  EXPECT_EQ(zo_add_hash_item("k", nullptr), nullptr);
  EXPECT_EQ(zo_find_hash_item("k", nullptr), nullptr);
  EXPECT_EQ(zo_remove_hash_item("k", nullptr), nullptr);
  EXPECT_EQ(zo_get_hash_bucket(0, nullptr), nullptr);
  EXPECT_EQ(zo_flush_hash_table(nullptr, nullptr, 1), 0);
  // 0 is also a real bucket number, so a caller can't tell a missing table from the result alone.
  EXPECT_EQ(zo_hash_string("k", nullptr), 0);
  zo_initialize_hash_table(nullptr);
  // Dispose takes the address of a table pointer, so both a null pointer behind that address and a
  // null address must be accepted.
  ZoHashTable *none = nullptr;
  zo_dispose_hash_table(&none);
  zo_dispose_hash_table(nullptr);

  Table table;
  EXPECT_EQ(zo_add_hash_item(nullptr, table.t), nullptr);
  EXPECT_EQ(zo_find_hash_item(nullptr, table.t), nullptr);
  EXPECT_EQ(zo_remove_hash_item(nullptr, table.t), nullptr);
  EXPECT_EQ(table.t->item_count, 0);
}

TEST(Hash, DisposeFreesTheRemainingItemsAndClearsThePointer) {
  // Held by a plain pointer and not by Table, so that the test can see dispose set it to null.
  ZoHashTable *table = zo_make_hash_table(7);
  for (const char *k : {"one", "two", "three"}) zo_add_hash_item(k, table);
  zo_dispose_hash_table(&table);  // the leak checker sees anything left behind
  EXPECT_EQ(table, nullptr);
}

// Random adds, finds and removes against std::map, with keys that collide often (few
// buckets, short keys, bytes above 127).
TEST(Hash, RandomOperationsMatchAMap) {
  // The fixed seed makes every run draw the same operations, so a failure can be repeated.
  std::mt19937 rng(5);
  const char alphabet[] = {'a', 'b', 'c', '\x80', '\xff'};
  for (int buckets : {1, 3, 53}) {
    SCOPED_TRACE(buckets);
    Table table(buckets);
    std::map<std::string, int> model;  // key -> the value number stored in the item
    std::map<std::string, int> hits;
    for (int step = 0; step < 5000; step++) {
      std::string key;
      // Keys have 0 to 3 characters out of 5, so there are 1 + 5 + 25 + 125 = 156 possible keys,
      // the empty one included. Over 5000 steps they recur often enough for adds, finds and
      // removes to meet existing items.
      for (unsigned n = rng() % 4; n > 0; n--) key.push_back(alphabet[rng() % 5]);
      int op = int(rng() % 3);
      if (op == 0) {
        bool existed = model.count(key) != 0;
        ZoHashItem *item = zo_add_hash_item(key.c_str(), table.t);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(std::string(item->key), key);
        if (existed) {
          ASSERT_EQ(reinterpret_cast<intptr_t>(item->value), model[key]);
          hits[key]++;
        } else {
          // Starting from 1 keeps the stored number distinct from the null value of a new item.
          // The number is only cast to a pointer, so nothing may release it; the items left at the
          // end go through dispose with such values still in them.
          model[key] = step + 1;
          // A key that was removed and added again gets a new item, so its count starts over.
          hits[key] = 0;
          item->value = reinterpret_cast<void *>(intptr_t(step + 1));
        }
        ASSERT_EQ(item->hits, hits[key]);
      } else if (op == 1) {
        ZoHashItem *item = zo_find_hash_item(key.c_str(), table.t);
        ASSERT_EQ(item != nullptr, model.count(key) != 0) << key;
        if (item) {
          ASSERT_EQ(reinterpret_cast<intptr_t>(item->value), model[key]);
          ASSERT_EQ(item->hits, ++hits[key]);
        }
      } else {
        ZoHashItem *item = zo_remove_hash_item(key.c_str(), table.t);
        ASSERT_EQ(item != nullptr, model.count(key) != 0) << key;
        if (item) {
          ASSERT_EQ(std::string(item->key), key);
          // The key has to be read before this, since it goes away with the item.
          std::free(item);
          model.erase(key);
          hits.erase(key);
        }
      }
      ASSERT_EQ(table.t->item_count, int(model.size()));
    }
    // Every item sits in the bucket its key hashes to.
    int seen = 0;
    // Walking every chain also counts the items; a total equal to the model's size shows that none
    // was lost or linked twice.
    for (int b = 0; b < buckets; b++)
      for (ZoHashItem *i = zo_get_hash_bucket(b, table.t); i; i = i->next, seen++)
        ASSERT_EQ(zo_hash_string(i->key, table.t), b);
    EXPECT_EQ(seen, int(model.size()));
  }
}

}  // namespace
