// tests/support/memsys_test.cpp — pools, reference counts, release callbacks, the typed-block
// cache and nodes.
//
// The cache is one per process and outlives every test, so each test uses type indexes of
// its own.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "zo_memsys.h"
#include "zo_sqlvalue.h"

namespace {

// Release callbacks get only the caller's pointer, so each tracked block carries its own id
// in its first bytes and the callback counts by id.
std::map<int, int> released;
std::vector<int> release_order;

void count_release(void *ptr) {
  int id;
  std::memcpy(&id, ptr, sizeof id);
  released[id]++;
  release_order.push_back(id);
}

void *tracked_block(void *head, int id) {
  void *ptr = zo_mem_alloc_ex(head, 32, count_release);
  if (ptr) std::memcpy(ptr, &id, sizeof id);
  return ptr;
}

struct Pool {
  ZoMemHandle *handle = zo_mem_alloc_handle(nullptr);
  ~Pool() {
    if (handle) zo_mem_release_handle(handle);
  }
};

class Memsys : public ::testing::Test {
 protected:
  void SetUp() override {
    released.clear();
    release_order.clear();
  }
};

TEST_F(Memsys, CallbackRunsOnceWhenTheLastReferenceGoes) {
  Pool pool;
  void *ptr = tracked_block(pool.handle, 1);
  ASSERT_NE(ptr, nullptr);
  EXPECT_EQ(zo_mem_clone(pool.handle, ptr), ptr);
  zo_mem_free(pool.handle, ptr);
  EXPECT_EQ(released[1], 0) << "a cloned block survives its first free";
  zo_mem_free(pool.handle, ptr);
  EXPECT_EQ(released[1], 1);
  EXPECT_EQ(pool.handle->head, nullptr) << "the released block left the pool's list";

  // A block that keeps its single reference is released with its pool, once.
  ZoMemHandle *other = zo_mem_alloc_handle(nullptr);
  tracked_block(other, 2);
  zo_mem_release_handle(other);
  EXPECT_EQ(released[2], 1);

  EXPECT_EQ(zo_mem_clone(pool.handle, nullptr), nullptr);
  zo_mem_free(pool.handle, nullptr);
}

TEST_F(Memsys, PoolTreeGoesWithItsRootChildrenFirst) {
  // root ── a ── a1, a2        ids: pool number * 10 + block number
  //      └─ b
  ZoMemHandle *root = zo_mem_alloc_handle(nullptr);
  ZoMemHandle *a = zo_mem_alloc_handle(root);
  ZoMemHandle *b = zo_mem_alloc_handle(root);
  ZoMemHandle *a1 = zo_mem_alloc_handle(a);
  ZoMemHandle *a2 = zo_mem_alloc_handle(a);
  ASSERT_TRUE(root && a && b && a1 && a2);
  EXPECT_EQ(root->first_child, b) << "a new child goes to the front";
  EXPECT_EQ(b->next_sibling, a);
  EXPECT_EQ(a2->parent, a);

  struct Owner {
    ZoMemHandle *pool;
    int number;
  } owners[] = {{root, 1}, {a, 2}, {b, 3}, {a1, 4}, {a2, 5}};
  for (auto &o : owners)
    for (int block = 1; block <= 2; block++)
      ASSERT_NE(tracked_block(o.pool, o.number * 10 + block), nullptr);

  zo_mem_release_handle(root);

  ASSERT_EQ(released.size(), 10u);
  for (auto &[id, times] : released) EXPECT_EQ(times, 1) << "block " << id;
  // First child first, depth first, each pool's newest block first.
  std::vector<int> expected = {32, 31, 52, 51, 42, 41, 22, 21, 12, 11};
  EXPECT_EQ(release_order, expected);
}

TEST_F(Memsys, PoolReleaseDetachesABlockThatOthersStillHold) {
  Pool survivor_pool;
  ZoMemHandle *pool = zo_mem_alloc_handle(nullptr);
  void *held = tracked_block(pool, 7);
  void *plain = tracked_block(pool, 8);
  ASSERT_EQ(zo_mem_clone(pool, held), held);

  zo_mem_release_handle(pool);
  EXPECT_EQ(released[7], 0);
  EXPECT_EQ(released[8], 1);

  // Still a live block: writable, its length kept, and it can be cloned and freed again.
  std::memset(static_cast<char *>(held) + 4, 0x5a, 28);
  EXPECT_EQ(zo_mem_length(held), 32u);
  EXPECT_EQ(zo_mem_clone(survivor_pool.handle, held), held);
  zo_mem_free(survivor_pool.handle, held);
  EXPECT_EQ(released[7], 0);
  zo_mem_free(survivor_pool.handle, held);
  EXPECT_EQ(released[7], 1);
  EXPECT_EQ(survivor_pool.handle->head, nullptr) << "the detached block never joined another list";
  (void)plain;
}

TEST_F(Memsys, BlockLeavesTheListItWasAllocatedOnWhateverHeadIsPassed) {
  Pool pool;
  ZoMemBlock *head = nullptr;  // a head variable that is not a pool
  void *first = zo_mem_alloc(&head, 10);
  void *second = zo_mem_alloc(&head, 20);
  void *in_pool = zo_mem_alloc(pool.handle, 30);
  ASSERT_TRUE(first && second && in_pool);
  ZoMemBlock *pool_head = pool.handle->head;

  zo_mem_free(pool.handle, second);  // the wrong head on purpose
  EXPECT_NE(head, nullptr);
  EXPECT_EQ(pool.handle->head, pool_head) << "the pool's list is untouched";
  zo_mem_free(nullptr, first);
  EXPECT_EQ(head, nullptr);

  // A block on no list at all lives until it is freed.
  void *loose = zo_mem_alloc(nullptr, 16);
  ASSERT_NE(loose, nullptr);
  zo_mem_free(nullptr, loose);
}

TEST_F(Memsys, CallerBytesAreAlignedAndSized) {
  Pool pool;
  for (size_t length : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(15), size_t(16),
                        size_t(100), size_t(4097)}) {
    SCOPED_TRACE(length);
    struct Case {
      void *ptr;
    } cases[] = {{zo_mem_alloc(pool.handle, length)},
                 {zo_mem_alloc_node(pool.handle, length, 900)}};
    for (auto &c : cases) {
      ASSERT_NE(c.ptr, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c.ptr) % alignof(std::max_align_t), 0u);
      EXPECT_EQ(zo_mem_length(c.ptr), length);
      if (length) std::memset(c.ptr, 0xa5, length);
    }
  }
}

TEST_F(Memsys, CacheKeepsTenBlocksPerTypeAndHandsThemOutAgain) {
  constexpr int type = 11;
  Pool pool;
  std::vector<void *> blocks;
  for (int i = 0; i < 11; i++) blocks.push_back(zo_mem_alloc_node(pool.handle, 48, type));
  for (void *b : blocks) {
    ASSERT_NE(b, nullptr);
    zo_mem_free(pool.handle, b);
  }

  // The first ten released wait in the cache and come back newest first; the eleventh was
  // freed, so the eleventh allocation is a new block (perhaps at the same address).
  for (int i = 9; i >= 0; i--) {
    void *again = zo_mem_alloc_node(pool.handle, 48, type);
    EXPECT_EQ(again, blocks[size_t(i)]) << "allocation " << 9 - i;
  }
  void *fresh = zo_mem_alloc_node(pool.handle, 48, type);
  ASSERT_NE(fresh, nullptr);
  for (int i = 0; i < 10; i++) EXPECT_NE(fresh, blocks[size_t(i)]);

  // A cached block goes back to work with a single reference and no old callback.
  void *reused = blocks[9];
  zo_mem_free(pool.handle, reused);
  void *again = zo_mem_alloc_node(pool.handle, 48, type);
  ASSERT_EQ(again, reused);
  zo_mem_free(pool.handle, again);
  EXPECT_EQ(zo_mem_clone(pool.handle, again), nullptr) << "a cached block cannot be cloned";
}

TEST_F(Memsys, CacheNeverSwapsBlocksOfDifferentLengths) {
  constexpr int type = 12;
  Pool pool;
  void *small = zo_mem_alloc_node(pool.handle, 24, type);
  void *large = zo_mem_alloc_node(pool.handle, 200, type);
  ASSERT_TRUE(small && large);
  zo_mem_free(pool.handle, small);

  // Only a 24-byte block is cached: a 200-byte request must not get it.
  void *other_large = zo_mem_alloc_node(pool.handle, 200, type);
  ASSERT_NE(other_large, nullptr);
  EXPECT_NE(other_large, small);
  EXPECT_EQ(zo_mem_length(other_large), 200u);
  std::memset(other_large, 0x11, 200);  // overruns a 24-byte area under the sanitizers

  zo_mem_free(pool.handle, large);
  zo_mem_free(pool.handle, other_large);
  EXPECT_EQ(zo_mem_alloc_node(pool.handle, 24, type), small);
  void *big_again = zo_mem_alloc_node(pool.handle, 200, type);
  EXPECT_TRUE(big_again == large || big_again == other_large);
  EXPECT_EQ(zo_mem_length(big_again), 200u);
}

TEST_F(Memsys, TypeIndexesOutsideTheCacheGivePlainBlocks) {
  Pool pool;
  for (int type : {-1, -7, int(ZO_MEM_TYPES), int(ZO_MEM_TYPES) + 1, 1 << 30}) {
    SCOPED_TRACE(type);
    void *ptr = zo_mem_alloc_node(pool.handle, 16, type);
    ASSERT_NE(ptr, nullptr);
    zo_mem_free(pool.handle, ptr);  // released, never pushed past the cache's end
  }
}

TEST_F(Memsys, NodesAreZeroFilledAndTagged) {
  constexpr int type = 13;
  Pool pool;
  auto *node = static_cast<unsigned char *>(newNode(64, type, pool.handle));
  ASSERT_NE(node, nullptr);
  int32_t tag;
  std::memcpy(&tag, node, sizeof tag);
  EXPECT_EQ(tag, type);
  for (int i = 4; i < 64; i++) ASSERT_EQ(node[i], 0) << "byte " << i;

  // A node that comes back from the cache is cleared again.
  std::memset(node, 0xff, 64);
  zo_mem_free(pool.handle, node);
  auto *again = static_cast<unsigned char *>(newNode(64, type, pool.handle));
  ASSERT_EQ(again, node);
  std::memcpy(&tag, again, sizeof tag);
  EXPECT_EQ(tag, type);
  for (int i = 4; i < 64; i++) ASSERT_EQ(again[i], 0) << "byte " << i;

  EXPECT_EQ(newNode(3, type, pool.handle), nullptr) << "too short to hold its type code";
}

TEST_F(Memsys, ValueNodesKnowTheirPool) {
  Pool pool;
  auto *value = static_cast<sql_value *>(newNode(sizeof(sql_value), ZO_NODE_VALUE, pool.handle));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->node_tag, ZO_NODE_VALUE);
  EXPECT_EQ(value->owner, pool.handle);
  EXPECT_EQ(value->null_flag, 0);
  EXPECT_EQ(value->long_buffer, nullptr);
  EXPECT_EQ(newNode(offsetof(sql_value, owner), ZO_NODE_VALUE, pool.handle), nullptr)
      << "a value node too short for its owner field";
}

// Random allocations, clones, frees and pool releases against a model of the reference
// counts: every block's callback runs exactly when its last reference goes, never twice.
TEST_F(Memsys, RandomOperationsMatchAReferenceModel) {
  std::mt19937 rng(20240601);
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    released.clear();
    std::vector<ZoMemHandle *> pools;
    ZoMemBlock *loose_head = nullptr;
    struct Model {
      void *ptr;
      int refs;
      int pool;
    };                          // pool -1: the loose head
    std::map<int, Model> live;  // blocks with references left
    int next_id = 1;

    for (int step = 0; step < 400; step++) {
      int op = int(rng() % 10);
      if (op < 2 || pools.empty()) {
        ZoMemHandle *parent = pools.empty() || rng() % 2 ? nullptr : pools[rng() % pools.size()];
        pools.push_back(zo_mem_alloc_handle(parent));
      } else if (op < 5) {
        int owner = rng() % 4 == 0 ? -1 : int(rng() % pools.size());
        void *head = owner < 0 ? static_cast<void *>(&loose_head) : pools[size_t(owner)];
        int id = next_id++;
        live[id] = {tracked_block(head, id), 1, owner};
      } else if (op < 9 && !live.empty()) {
        auto it = std::next(live.begin(), long(rng() % live.size()));
        if (op < 7) {
          zo_mem_clone(nullptr, it->second.ptr);
          it->second.refs++;
        } else {
          zo_mem_free(nullptr, it->second.ptr);
          if (--it->second.refs == 0) live.erase(it);
        }
      } else if (op == 9) {
        // Release a pool with its whole subtree: every pool below it goes too.
        size_t victim = rng() % pools.size();
        std::set<ZoMemHandle *> gone;
        for (ZoMemHandle *p : pools) {
          for (ZoMemHandle *up = p; up; up = up->parent)
            if (up == pools[victim]) gone.insert(p);
        }
        std::set<int> gone_index;
        for (size_t i = 0; i < pools.size(); i++)
          if (gone.count(pools[i])) gone_index.insert(int(i));
        zo_mem_release_handle(pools[victim]);
        for (auto it = live.begin(); it != live.end();) {
          if (it->second.pool >= 0 && gone_index.count(it->second.pool)) {
            it->second.pool = -2;  // detached: only its holders remain
            if (--it->second.refs == 0) {
              it = live.erase(it);
              continue;
            }
          }
          ++it;
        }
        // Renumber the surviving pools and the blocks' links to them.
        std::vector<ZoMemHandle *> kept;
        std::map<int, int> renumber;
        for (size_t i = 0; i < pools.size(); i++) {
          if (gone_index.count(int(i))) continue;
          renumber[int(i)] = int(kept.size());
          kept.push_back(pools[i]);
        }
        for (auto &[id, m] : live)
          if (m.pool >= 0) m.pool = renumber[m.pool];
        pools = kept;
      }
      for (int id = 1; id < next_id; id++) {
        int expected = live.count(id) ? 0 : 1;
        ASSERT_EQ(released[id], expected) << "block " << id << " at step " << step;
      }
    }
    // Clean up: drop all holders' references, then the pools.
    for (auto &[id, m] : live) {
      int drops = m.refs - (m.pool >= 0 ? 1 : 0);
      for (int i = 0; i < drops; i++) zo_mem_free(nullptr, m.ptr);
    }
    while (!pools.empty()) {
      ZoMemHandle *top = pools.back();
      while (top->parent) top = top->parent;
      std::set<ZoMemHandle *> gone;
      for (ZoMemHandle *p : pools)
        for (ZoMemHandle *up = p; up; up = up->parent)
          if (up == top) gone.insert(p);
      zo_mem_release_handle(top);
      std::vector<ZoMemHandle *> kept;
      for (ZoMemHandle *p : pools)
        if (!gone.count(p)) kept.push_back(p);
      pools = kept;
    }
    for (int id = 1; id < next_id; id++) ASSERT_EQ(released[id], 1) << "block " << id;
    EXPECT_EQ(loose_head, nullptr);
  }
}

}  // namespace
