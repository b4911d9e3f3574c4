// service/readahead.cpp — the block thread and the one block it holds.
//
// The hand-over between the two threads is one atomic state word: idle (nothing being read),
// posted (the block thread reads, and owns the statement until it is idle again) and quit.
// Both sides watch the word for a moment before they sleep on it, because a wake-up on a
// virtual machine whose idle CPUs halt costs more than reading a block.
#include "readahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include "block_cursor.h"
#include "settings.h"

namespace {

enum : int { IDLE = 0, POSTED = 1, QUIT = 2 };

// The longest a side watches the state word before it sleeps: longer than reading one block of
// the protocol's size and than a client's turn between two calls.
constexpr int64_t kWatchUs = 300;
constexpr int64_t kWatchMinUs = 30;

// How long one side's recent waits were (the largest recent one, forgotten by an eighth per
// wait), so that it watches for a few times that and no longer: a wait that ends within
// microseconds (the next post right after a hand-over) is still caught without sleeping, one that
// ends after a bulk block's milliseconds is slept through at once, and the wait after the last
// block of a stream costs a short watch only.
struct WaitHistory {
  int64_t recent_us = 0;  // 0 before the first wait
};

int64_t watch_us(const WaitHistory &h) {
  if (h.recent_us <= 0) return kWatchUs;
  if (h.recent_us >= kWatchUs) return 0;  // recent waits outlasted the longest watch
  return std::clamp<int64_t>(3 * h.recent_us + 20, kWatchMinUs, kWatchUs);
}

void note_wait(WaitHistory &h, int64_t waited_us) {
  h.recent_us = std::max(waited_us, h.recent_us - h.recent_us / 8);
}

struct Slot {
  std::atomic<int> state{IDLE};
  StatementRecord *statement = nullptr;  // whose block is held or being read; null for none
  int32_t handle = 0;                    // the statement's value then (values are never reused)
  BlockReader reader = nullptr;
  bool quick_posts = true;  // the last block was asked for within the watch
  WaitHistory posts;        // the block thread's waits for the next post
  WaitHistory blocks;       // the service thread's waits for a block being read
  HeldBlock block;
  std::thread thread;
};

Slot *slot = nullptr;        // made at the first read-ahead of the process
bool thread_failed = false;  // the thread could not be started: never try again
thread_local bool on_block_thread = false;
uint64_t call_number = 0;
int enabled = -1;    // -1 until the setting has been read
bool asked = false;  // the client asked for read-ahead

// Waits while the state word holds `from`: watches it for a few times the side's recent waits
// when `watch`, then sleeps on it.
int wait_while(std::atomic<int> &state, int from, WaitHistory &history, bool watch = true) {
  int now = state.load(std::memory_order_acquire);
  if (now != from) {
    // No wait at all: the block (or the post) was there in time.
    if (watch) note_wait(history, 0);
    return now;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto stop = start + std::chrono::microseconds(watch ? watch_us(history) : 0);
  while (now == from) {
    if (std::chrono::steady_clock::now() < stop) sched_yield();
    else state.wait(from, std::memory_order_acquire);
    now = state.load(std::memory_order_acquire);
  }
  // A wait that was not watched says nothing of the next; one past the longest watch only that
  // watching does not pay.
  if (watch) {
    const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    note_wait(history, std::min<int64_t>(waited.count(), kWatchUs));
  }
  return now;
}

// Waits until no block is being read. Only a wait for the block a call hands over tells how long
// the next such wait will be: the wait at the start of every call usually finds nothing posted.
int wait_for_block(Slot *s, bool handed_over = true) {
  if (!handed_over) {
    const int now = s->state.load(std::memory_order_acquire);
    if (now != POSTED) return now;
  }
  return wait_while(s->state, POSTED, s->blocks);
}

void read_block(Slot *s) {
  StatementRecord *statement = s->statement;
  // The block's warnings reach the session only when the block is handed over.
  WarningsAside kept;
  set_warnings_aside(statement->session, kept);
  s->reader(statement, s->block);
  put_warnings_back(statement->session, kept, &s->block.warnings);
}

void block_thread(Slot *s) {
  on_block_thread = true;
  // A fault on this thread still reaches the crash report's handler: a blocked fault signal
  // would end the process without one.
  sigset_t faults;
  sigemptyset(&faults);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaddset(&faults, signal);
  pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
  for (;;) {
    // While the client reads block after block, the next one is asked for within a round
    // trip: the thread watches for it. Once one came later than the watch, the thread sleeps at
    // once until they come quickly again, so a session whose client stopped reading spends
    // nothing on it.
    const auto idle_since = std::chrono::steady_clock::now();
    if (wait_while(s->state, IDLE, s->posts, s->quick_posts) == QUIT) return;
    s->quick_posts =
        std::chrono::steady_clock::now() - idle_since < std::chrono::microseconds(kWatchUs);
    read_block(s);
    s->state.store(IDLE, std::memory_order_release);
    s->state.notify_all();
  }
}

// Makes the slot and its thread. The thread is started with every signal blocked but the
// faults, so that the process's handlers for stop signals always run on the service's own
// thread, whose waits they interrupt.
bool make_slot() {
  if (slot) return true;
  if (thread_failed) return false;
  auto *s = new (std::nothrow) Slot;
  if (!s) return false;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    s->thread = std::thread(block_thread, s);
  } catch (const std::system_error &) {
    thread_failed = true;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (thread_failed) {
    delete s;
    return false;
  }
  slot = s;
  return true;
}

bool setting_says_off(const char *value) {
  return strcmp(value, "N") == 0 || strcmp(value, "n") == 0 || strcmp(value, "0") == 0;
}

// Whether a block is held (or being read) for the statement.
bool readahead_holds(const StatementRecord *statement) {
  return slot && statement && slot->statement == statement && slot->handle == statement->handle;
}

}  // namespace

void readahead_begin_call(bool warnings_only) {
  if (!warnings_only) call_number++;
  if (slot) wait_for_block(slot, false);
}

uint64_t readahead_call_number() { return call_number; }

bool readahead_enabled() {
  if (enabled < 0) {
    char value[16] = {};
    const char *key = SETTING_BLOCK_READ_AHEAD.key;
    const bool read = get_string_from_registry(value, sizeof value, key) == 0;
    enabled = read && setting_says_off(value) ? 0 : 1;
  }
  return enabled == 1;
}

void readahead_grant(bool client_asked) { asked = client_asked; }

bool readahead_start(StatementRecord *statement, BlockReader reader, int16_t next_column,
                     const int32_t capacities[3], bool within_call) {
  if ((!asked && !within_call) || !readahead_enabled()) return false;
  for (int i = 0; i < 3; i++)
    if (capacities[i] < 0 || capacities[i] > HELD_BUFFER_MAX) return false;
  if (!make_slot()) return false;
  Slot *s = slot;
  // The one block held belongs to whoever read it: another statement's rows are never dropped
  // to make room.
  if (s->state.load(std::memory_order_acquire) != IDLE) return false;
  if (s->statement != nullptr && s->statement != statement) return false;
  try {
    s->block.positions.resize(static_cast<size_t>(capacities[0]));
    s->block.data.resize(static_cast<size_t>(capacities[1]));
    s->block.nulls.resize(static_cast<size_t>(capacities[2]));
  } catch (const std::bad_alloc &) {
    return false;
  }
  s->block.next_column = next_column;
  s->statement = statement;
  s->handle = statement->handle;
  s->reader = reader;
  s->state.store(POSTED, std::memory_order_release);
  s->state.notify_all();
  return true;
}

const HeldBlock *readahead_held(const StatementRecord *statement) {
  if (!readahead_holds(statement)) return nullptr;
  wait_for_block(slot);
  return &slot->block;
}

bool refuse_while_read_ahead(StatementRecord *statement, bool reads_current_row) {
  if (!readahead_holds(statement)) return block_cursor_refuses(statement, reads_current_row);
  record_warning(statement->session,
                 "Function sequence error: the next rows of this result have been read ahead for "
                 "tav_getNewBlock, which must read them",
                 "HY010", 0);
  return true;
}

void readahead_take(StatementRecord *statement) {
  if (!readahead_holds(statement)) return;
  wait_for_block(slot);
  slot->statement = nullptr;
  for (const WarningRecord &w : slot->block.warnings)
    record_warning(statement->session, w.message, w.sqlstate, w.native);
  slot->block.warnings.clear();
}

void readahead_forget(const StatementRecord *statement) {
  if (on_block_thread || !readahead_holds(statement)) return;
  wait_for_block(slot);
  slot->statement = nullptr;
  slot->block.warnings.clear();
}

void readahead_stop() {
  if (!slot) return;
  Slot *s = slot;
  wait_for_block(s);
  s->statement = nullptr;
  s->state.store(QUIT, std::memory_order_release);
  s->state.notify_all();
  if (s->thread.joinable()) s->thread.join();
  slot = nullptr;
  delete s;
}
