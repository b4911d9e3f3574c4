// tests/server/slots_test.cpp — taking, reaping and trimming connection slots with real child
// processes, and starting a child (including a fork that fails).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "access.h"
#include "settings.h"
#include "slots.h"
#include "stats.h"
#include "test_server.h"

namespace {

// Drives the slot list with real child processes, so that reaping is judged by the process state
// of each pid. The fixture owns the list at head_ and the pids in children_, and slot_with_child()
// ties them together by taking a slot, forking and marking the slot in use. Tests that expect an
// end call wait_ended() before exited_thread() or cleanup_exited_threads(), because a child still
// running is left in its slot. The last two tests go through start_new_process() instead, over a
// socket pair whose other end plays the client.
class Slots : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(work_.ok());
    dir_ = work_.path();
    zotest::write_file("zotavserver.ini", zotest::settings_text({{"LogDir", dir_}}));
    // An audit file still open from an earlier test would belong to that test's directory, so it
    // is closed before this test writes any record.
    close_audit_file();
  }
  void TearDown() override {
    free_slot_list(&head_);
    // SIGKILL ends the sleepers and waitpid collects them along with children that ended unreaped.
    // For those a test has already reaped both calls merely fail.
    for (pid_t p : children_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    close_audit_file();
  }
  // A slot in use by a child that sleeps until killed, or that exits at once with `code`.
  ConnectionSlot *slot_with_child(int code = -1) {
    ConnectionSlot *s = nullptr;
    EXPECT_EQ(create_new_thread_entry(&head_, 0, &s), SLOT_OK);
    pid_t p = fork();
    if (p == 0) {
      // _exit skips the destructors and buffered output copied from the test process, which must
      // not run or appear twice.
      if (code >= 0) _exit(code);
      for (;;) pause();
    }
    children_.push_back(p);
    // The slot comes back still marked free. Without this marking the next call would hand out the
    // same slot again.
    s->pid = p;
    s->state = SLOT_IN_USE;
    return s;
  }
  // Waits for the zombie state without calling waitpid, which would take the exit status away from
  // the code under test.
  void wait_ended(pid_t p) {
    ASSERT_TRUE(zotest::eventually(5000, [&] { return zotest::process_state(p) == 'Z'; }));
  }

  zotest::ScopedWorkDir work_{"slots"};
  std::string dir_;
  ConnectionSlot *head_ = nullptr;
  std::vector<pid_t> children_;
};

}  // namespace

TEST_F(Slots, TakingReusesTheFirstFreeSlotOrMakesOneAtTheFront) {
  ConnectionSlot *s = nullptr;
  ASSERT_EQ(create_new_thread_entry(&head_, 0, &s), SLOT_OK);
  EXPECT_EQ(s, head_);
  EXPECT_EQ(s->state, SLOT_FREE);
  EXPECT_EQ(s->pid, 0);

  // Both taken slots in use: a third is made and put first.
  s->state = SLOT_IN_USE;
  ConnectionSlot *second = nullptr;
  ASSERT_EQ(create_new_thread_entry(&head_, 0, &second), SLOT_OK);
  ASSERT_NE(second, s);
  EXPECT_EQ(head_, second);
  EXPECT_EQ(second->next, s);
  second->state = SLOT_IN_USE;

  // A free slot further down is handed out again, still holding its last use's address.
  snprintf(s->client_address, sizeof s->client_address, "10.9.9.9");
  s->state = SLOT_FREE;
  ConnectionSlot *again = nullptr;
  ASSERT_EQ(create_new_thread_entry(&head_, 0, &again), SLOT_OK);
  EXPECT_EQ(again, s);
  EXPECT_STREQ(again->client_address, "10.9.9.9");
  EXPECT_EQ(slot_count(head_), 2u);
}

TEST_F(Slots, TheMaximumCountsOnlySlotsInUse) {
  // The limit is compared with the slots in use, not with the list's length: 3 in use and 2 spare
  // at a maximum of 3 is refused, while 2 in use and 2 spare is accepted although 4 slots exist. A
  // maximum of 0 sets no limit.
  struct Case {
    int in_use, spare;
    uint32_t max;
    int rc;
  } cases[] = {
      {3, 2, 3, SLOT_MAX_REACHED}, {2, 2, 3, SLOT_OK},          {2, 0, 3, SLOT_OK},
      {5, 0, 0, SLOT_OK},          {1, 1, 1, SLOT_MAX_REACHED},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.in_use << " in use, " << c.spare << " spare, max " << c.max);
    free_slot_list(&head_);
    for (int i = 0; i < c.in_use + c.spare; i++) {
      ConnectionSlot *s = static_cast<ConnectionSlot *>(calloc(1, sizeof(ConnectionSlot)));
      s->state = i < c.in_use ? SLOT_IN_USE : SLOT_FREE;
      s->next = head_;
      head_ = s;
    }
    unsigned before = slot_count(head_);
    // Starts as a non-null junk value, so the null check below proves that a refusal clears the
    // pointer.
    ConnectionSlot *s = reinterpret_cast<ConnectionSlot *>(1);
    EXPECT_EQ(create_new_thread_entry(&head_, c.max, &s), c.rc);
    if (c.rc == SLOT_MAX_REACHED) {
      EXPECT_EQ(s, nullptr);
      EXPECT_EQ(slot_count(head_), before);
    } else {
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->state, SLOT_FREE);
      // The list grows only when nothing is spare: 2 in use and 0 spare becomes 3 slots, 2 in use
      // and 2 spare stays at 4.
      EXPECT_EQ(slot_count(head_), before + (c.spare == 0 ? 1 : 0));
    }
  }
}

TEST_F(Slots, ReapingCountsTheEndAndWritesTheDisconnectRecord) {
  ConnectionSlot *running = slot_with_child();
  ConnectionSlot *ended = slot_with_child(7);
  wait_ended(ended->pid);
  StatsSegment stats{};
  // One for each child: the call on the running child must leave 2, the call on the ended one must
  // bring it to 1.
  stats_set_u32(&stats, STATS_CURRENT_CONNECTIONS, 2);

  exited_thread(running, &stats, FLAG_AUDIT);
  EXPECT_EQ(running->state, SLOT_IN_USE);
  EXPECT_EQ(stats_get_u32(&stats, STATS_CURRENT_CONNECTIONS), 2u);

  exited_thread(ended, &stats, FLAG_AUDIT);
  EXPECT_EQ(ended->state, SLOT_FREE);
  // 0 means the process is gone altogether; an ended child nobody had reaped would still show 'Z'.
  EXPECT_EQ(zotest::process_state(ended->pid), 0);
  EXPECT_EQ(stats_get_u32(&stats, STATS_CURRENT_CONNECTIONS), 1u);
  EXPECT_GT(stats_get_u32(&stats, STATS_LAST_DISCONNECT_TIME), 0u);
  std::string audit = zotest::read_file(dir_ + "/zotav_access.log");
  // Only the end of the record is compared, since the time before it varies.
  EXPECT_TRUE(audit.ends_with(" GMT DISCONNECT ()\n")) << audit;

  // Without the audit flag and without statistics the end is still reaped.
  ConnectionSlot *quiet = slot_with_child(0);
  wait_ended(quiet->pid);
  exited_thread(quiet, nullptr, 0);
  EXPECT_EQ(quiet->state, SLOT_FREE);
  EXPECT_EQ(zotest::read_file(dir_ + "/zotav_access.log"), audit);
}

TEST_F(Slots, ASlotWithoutAChildNeverReapsSomeoneElse) {
  ConnectionSlot *other = slot_with_child(3);
  pid_t other_pid = other->pid;
  wait_ended(other_pid);

  ConnectionSlot *bogus = nullptr;
  ASSERT_EQ(create_new_thread_entry(&head_, 0, &bogus), SLOT_OK);
  ASSERT_NE(bogus, other);
  bogus->state = SLOT_IN_USE;
  // To waitpid a pid of 0 means any child in the caller's process group, so passing it on would
  // reap the other slot's child. The slot must be freed without such a wait.
  bogus->pid = 0;
  exited_thread(bogus, nullptr, 0);
  EXPECT_EQ(bogus->state, SLOT_FREE);
  EXPECT_EQ(zotest::process_state(other_pid), 'Z');  // still there for its owner to reap
}

TEST_F(Slots, CleanupReapsAllAndKeepsFiveSparesNearestTheFront) {
  std::vector<ConnectionSlot *> live;
  for (int i = 0; i < 10; i++) {
    ConnectionSlot *s = slot_with_child(0);
    s->state = SLOT_IN_USE;
  }
  for (int i = 0; i < 2; i++) live.push_back(slot_with_child());
  // A child that had not ended yet would keep its slot in use and upset the counts below.
  for (ConnectionSlot *s = head_; s != nullptr; s = s->next)
    if (s->state == SLOT_IN_USE && std::find(live.begin(), live.end(), s) == live.end())
      wait_ended(s->pid);
  // Taken before the cleanup frees slots. Afterwards these pointers are only compared, never
  // followed.
  std::vector<ConnectionSlot *> order;
  for (ConnectionSlot *s = head_; s != nullptr; s = s->next) order.push_back(s);

  cleanup_exited_threads(&head_, nullptr, 0);
  EXPECT_EQ(slot_count(head_), 2u + MAX_SPARE_SLOTS);
  EXPECT_EQ(slots_in_use_count(head_), 2u);
  // The order is kept: the live slots (made last, so first) and the five spares after them.
  std::vector<ConnectionSlot *> kept;
  for (ConnectionSlot *s = head_; s != nullptr; s = s->next) kept.push_back(s);
  std::vector<ConnectionSlot *> expect(order.begin(), order.begin() + 2 + MAX_SPARE_SLOTS);
  EXPECT_EQ(kept, expect);
  // Goes by pid rather than by slot, so it also covers children whose slots were dropped from the
  // list.
  for (pid_t p : children_) {
    bool is_live = std::find_if(live.begin(), live.end(),
                                [&](ConnectionSlot *s) { return s->pid == p; }) != live.end();
    if (!is_live) {
      EXPECT_EQ(zotest::process_state(p), 0) << p;
    }
  }

  // A second pass with nothing ended changes nothing.
  cleanup_exited_threads(&head_, nullptr, 0);
  EXPECT_EQ(slot_count(head_), 2u + MAX_SPARE_SLOTS);
}

TEST_F(Slots, StartingAChildHandsTheSocketOver) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ConnectionSlot *s = nullptr;
  ASSERT_EQ(create_new_thread_entry(&head_, 0, &s), SLOT_OK);
  s->client_socket = sv[0];
  pid_t pid = start_new_process(s, nullptr);
  // The call returns in both processes. The child must leave by _exit here, or it would run the
  // rest of the test as well.
  if (pid == START_IN_CHILD) {
    const char hello[] = "child";
    ssize_t n = write(sv[0], hello, 5);
    _exit(n == 5 ? 0 : 1);
  }
  ASSERT_GT(pid, 1);
  children_.push_back(pid);
  EXPECT_EQ(s->pid, pid);
  EXPECT_EQ(s->start_result, 0);
  EXPECT_TRUE(s->flags & SLOT_FLAG_STARTED);
  EXPECT_EQ(fcntl(sv[0], F_GETFD), -1);  // the parent's copy is closed
  // The read reaches its end only when no process holds sv[0] any more, so it relies on the
  // parent's copy being closed and the child having exited.
  EXPECT_EQ(zotest::read_until_close(sv[1], 5000), "child");
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  close(sv[1]);
}

TEST_F(Slots, AFailedForkTellsTheClientInOneErrorTextPacket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to an account whose process limit holds";
  struct passwd *nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int result[2];
  ASSERT_EQ(pipe(result), 0);
  // The account change and the limit cannot be undone without privileges, so they are confined to
  // a helper process.
  pid_t helper = fork();
  if (helper == 0) {
    // A process limit of 0 makes every fork of this unprivileged helper fail.
    struct rlimit none = {0, 0};
    // The group goes first: once the user id is given up, the process may no longer change its
    // group.
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0 ||
        setrlimit(RLIMIT_NPROC, &none) != 0)
      _exit(2);
    ConnectionSlot slot{};
    slot.client_socket = sv[0];
    pid_t rc = start_new_process(&slot, nullptr);
    char code = rc == START_FAILED ? 'F' : 'X';
    ssize_t n = write(result[1], &code, 1);
    _exit(n == 1 ? 0 : 3);
  }
  // With the parent's copies closed, the helper's exit ends both streams, and the reads below do
  // not wait on descriptors held here.
  close(sv[0]);
  close(result[1]);
  EXPECT_EQ(zotest::read_some(result[0], 1, 10000), "F");
  int st = 0;
  ASSERT_EQ(waitpid(helper, &st, 0), helper);
  EXPECT_EQ(WEXITSTATUS(st), 0);
  // EAGAIN is what fork reports when the process limit is reached. Comparing everything up to the
  // close also shows that nothing follows the one packet.
  std::string expect = zotest::error_packet(
      std::string("***** Quorbis, Service startup failed : \n") + strerror(EAGAIN));
  EXPECT_EQ(zotest::read_until_close(sv[1], 5000), expect);
  close(sv[1]);
  close(result[0]);
}
