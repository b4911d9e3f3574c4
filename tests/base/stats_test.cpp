// tests/base/stats_test.cpp — the statistics segment: its byte layout, the events, the host
// table's bounds, the dump text, the private segment and CPU times.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "stats.h"
#include "test_server.h"

namespace {

// Drives the statistics segment through its own functions and reads the raw bytes back at literal
// offsets, so a moved field fails even if writer and reader move together. Most tests start from
// fresh_segment, a heap object reset over junk; real shared memory appears only in the creation
// test. The dump tests fix the time zone first, because their expected text holds calendar times.
// The word read here is put together byte by byte, so the result does not depend on the machine's
// byte order.
uint32_t raw_le32(const StatsSegment &s, size_t off) {
  // Each byte is widened before its shift; left as int, a high byte shifted by 24 could reach the
  // sign bit. Bytes 44 33 22 11 give 0x11223344.
  return uint32_t(s.bytes[off]) | uint32_t(s.bytes[off + 1]) << 8 |
         uint32_t(s.bytes[off + 2]) << 16 | uint32_t(s.bytes[off + 3]) << 24;
}

std::unique_ptr<StatsSegment> fresh_segment(time_t start = 1000) {
  auto seg = std::make_unique<StatsSegment>();
  // Junk goes in first, so a byte that stats_reset forgets shows as 0x5A instead of passing as a
  // zero that was there anyway.
  memset(seg->bytes, 0x5A, sizeof seg->bytes);
  stats_reset(seg.get(), start);
  return seg;
}

// Measures the CPU time of the process, not elapsed time, so on a loaded machine it runs longer
// but still uses the seconds asked for.
void burn_cpu(double seconds) {
  struct timespec a, b;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  volatile unsigned long x = 0;
  for (;;) {
    for (int i = 0; i < 100000; i++) x = x + i;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.1 s it is 1 - 0.8 =
    // 0.2.
    if ((b.tv_sec - a.tv_sec) + (b.tv_nsec - a.tv_nsec) / 1e9 >= seconds) break;
  }
}

}  // namespace

TEST(StatsLayout, FieldsSitAtTheirOffsetsInLittleEndian) {
  // Four different bytes, so any wrong byte order shows: 0x44 must come first, at 24, and 0x11
  // last, at 27.
  auto seg = fresh_segment(0x11223344);
  for (size_t i = 0; i < STATS_SEGMENT_SIZE; i++)
    if (i < STATS_START_TIME || i >= STATS_START_TIME + 4) {
      ASSERT_EQ(seg->bytes[i], 0) << i;
    }
  EXPECT_EQ(seg->bytes[24], 0x44);
  EXPECT_EQ(seg->bytes[27], 0x11);

  stats_set_port(seg.get(), 0x1F9F);
  EXPECT_EQ(seg->bytes[8224], 0x9F);
  EXPECT_EQ(seg->bytes[8225], 0x1F);
  EXPECT_EQ(seg->bytes[8226], 0);

  stats_set_double(seg.get(), STATS_KERNEL_TIME, 1.5);
  stats_set_double(seg.get(), STATS_USER_TIME, -2.25);
  // Copied out with memcpy because 8228 and 8236 are not multiples of 8, so a double pointer to
  // them could be misaligned. Both values are exact in binary, which allows the equality checks.
  double k, u;
  memcpy(&k, seg->bytes + 8228, 8);
  memcpy(&u, seg->bytes + 8236, 8);
  EXPECT_EQ(k, 1.5);
  EXPECT_EQ(u, -2.25);
  EXPECT_EQ(sizeof(StatsSegment), 8244u);
}

TEST(StatsEvents, ConnectCountsSessionsInUseAndDisconnectDecrements) {
  auto seg = fresh_segment();
  const uint32_t in_use = 2;  // sessions already running when the connection comes

  // Taken before the events, so the stamps they write can only be equal or later.
  time_t before = time(nullptr);
  update_stats(seg.get(), STATS_EVENT_CONNECT, in_use, nullptr, nullptr);
  EXPECT_EQ(raw_le32(*seg, 0), 1u);
  EXPECT_EQ(raw_le32(*seg, 4), 3u);  // this connection and the two in use
  EXPECT_EQ(raw_le32(*seg, 12), 3u);
  EXPECT_GE(raw_le32(*seg, 16), uint32_t(before));

  update_stats(seg.get(), STATS_EVENT_DISCONNECT, 0, nullptr, nullptr);
  update_stats(seg.get(), STATS_EVENT_CHILD_STARTED, 0, nullptr, nullptr);
  EXPECT_EQ(raw_le32(*seg, 4), 2u);
  EXPECT_EQ(raw_le32(*seg, 12), 3u);  // the peak stays
  EXPECT_EQ(raw_le32(*seg, 8), 1u);
  EXPECT_GE(raw_le32(*seg, 20), uint32_t(before));

  // A lower count at the next connect leaves the peak alone.
  update_stats(seg.get(), STATS_EVENT_CONNECT, 0, nullptr, nullptr);
  // A connect sets the count from its argument plus one and does not add to the old value: 0 + 1 =
  // 1, although 2 was stored.
  EXPECT_EQ(raw_le32(*seg, 4), 1u);
  EXPECT_EQ(raw_le32(*seg, 12), 3u);

  // A disconnect at zero does not wrap round; an unknown event changes nothing.
  update_stats(seg.get(), STATS_EVENT_DISCONNECT, 0, nullptr, nullptr);
  // The first disconnect brings 1 to 0; this one finds 0, where a plain unsigned decrement would
  // leave 4294967295.
  update_stats(seg.get(), STATS_EVENT_DISCONNECT, 0, nullptr, nullptr);
  EXPECT_EQ(raw_le32(*seg, 4), 0u);
  StatsSegment copy = *seg;
  update_stats(seg.get(), 9, in_use, "10.0.0.1", "x");
  EXPECT_EQ(memcmp(copy.bytes, seg->bytes, sizeof copy.bytes), 0);
}

TEST(StatsHosts, EachAddressOnceWithItsFirstHostName) {
  auto seg = fresh_segment();
  update_stats(seg.get(), STATS_EVENT_HOST_SEEN, 0, "10.0.0.1", nullptr);
  // This address begins with the whole of the first one, so a lookup that compared only a prefix
  // would take the two for the same host.
  update_stats(seg.get(), STATS_EVENT_HOST_SEEN, 0, "10.0.0.12", "db.example");
  update_stats(seg.get(), STATS_EVENT_HOST_SEEN, 0, "10.0.0.1", "late.example");
  EXPECT_EQ(raw_le32(*seg, 28), 2u);
  // The literal is split after the \0 because a digit following directly would be read as part of
  // the octal escape.
  const char expect[] =
      "10.0.0.1\0unknown\0"
      "10.0.0.12\0db.example\0";
  EXPECT_EQ(memcmp(seg->bytes + 32, expect, sizeof expect), 0);  // sizeof adds the final empty text
}

TEST(StatsHosts, TableNeverOverflowsItsBytes) {
  auto seg = fresh_segment();
  // The port lies behind the host table, so an entry written past the table's end would damage
  // this value.
  stats_set_port(seg.get(), 0xBEEF);
  std::string host(200, 'h');
  uint32_t added = 0;
  size_t used = 1;  // the final empty text
  for (int i = 0; i < 100; i++) {
    std::string addr = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    size_t need = addr.size() + 1 + host.size() + 1;
    if (used + need <= STATS_HOST_TABLE_SIZE) {
      used += need;
      added++;
    }
    update_stats(seg.get(), STATS_EVENT_HOST_SEEN, 0, addr.c_str(), host.c_str());
  }
  EXPECT_EQ(raw_le32(*seg, 28), added);
  // Makes sure some hosts really were refused; otherwise the bounds would not have been tested.
  EXPECT_LT(added, 100u);
  EXPECT_EQ(stats_get_port(seg.get()), 0xBEEF);
  size_t pos = 0, walked = 0;
  std::string_view a, h;
  while (stats_next_host(seg.get(), &pos, &a, &h)) walked++;
  EXPECT_EQ(walked, added);
  EXPECT_EQ(seg->bytes[32 + used - 1], 0);
}

TEST(StatsHosts, AnUnterminatedTableIsWalkedWithinItsBounds) {
  auto seg = fresh_segment();
  // With no zero byte in the table, neither a text nor the list has an end, and the huge count
  // below gives no usable limit either.
  memset(seg->bytes + STATS_HOST_TABLE, 'A', STATS_HOST_TABLE_SIZE);
  stats_set_u32(seg.get(), STATS_HOST_COUNT, 1000000);
  size_t pos = 0;
  std::string_view a, h;
  EXPECT_FALSE(stats_next_host(seg.get(), &pos, &a, &h));
  update_stats(seg.get(), STATS_EVENT_HOST_SEEN, 0, "10.0.0.1", nullptr);
  EXPECT_EQ(raw_le32(*seg, 28), 1000000u);
  std::vector<char> text(8192);
  size_t len = format_stats(seg.get(), time(nullptr), text);
  EXPECT_LT(len, text.size());
}

// Runs each dump test in UTC and puts the caller's zone back afterwards. An unset TZ differs from
// an empty one, so had_tz_ records which it was.
class StatsDump : public ::testing::Test {
 protected:
  void SetUp() override {
    const char *tz = getenv("TZ");
    // Copied into a string, since the setenv below may invalidate the pointer from getenv.
    saved_tz_ = tz != nullptr ? tz : "";
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (had_tz_) setenv("TZ", saved_tz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(StatsDump, TextOfCountersTimesAndHosts) {
  time_t now = 784111777;  // Sun Nov  6 08:49:37 1994
  auto seg = fresh_segment(now - (86400 + 2 * 3600 + 3 * 60 + 4));
  // The fields are written directly because a connect event would stamp the real time, and the
  // text could not be compared whole. The disconnect time stays 0 and prints as the epoch.
  stats_set_u32(seg.get(), STATS_TOTAL_CONNECTIONS, 4);
  stats_set_u32(seg.get(), STATS_CHILDREN_STARTED, 3);
  stats_set_u32(seg.get(), STATS_CURRENT_CONNECTIONS, 3);
  stats_set_u32(seg.get(), STATS_PEAK_CONNECTIONS, 4);
  stats_set_u32(seg.get(), STATS_LAST_CONNECT_TIME, uint32_t(now));
  update_stats(seg.get(), STATS_EVENT_HOST_SEEN, 0, "127.0.0.2", "localhost");
  std::vector<char> buf(8192);
  size_t len = format_stats(seg.get(), now, buf);
  std::string expect =
      "Server up time 1 days, 2 hours, 3 minutes and 4 seconds\v\n"
      "Total Connections: \t\t\t4\r\n"
      "Total Threads: \t\t\t3\r\n"
      "Active Threads: \t\t\t3\r\n"
      "Maximum concurrent threads: \t\t4\r\n"
      "Last Connection time: \t\tSun Nov  6 08:49:37 1994\r\n"
      "Last Disconnect time: \t\tThu Jan  1 00:00:00 1970\r\n"
      "Number of different client hosts: \t1\r\n"
      "\t127.0.0.2 \r\n(localhost)\r\n\r\n";
  EXPECT_EQ(std::string(buf.data(), len), expect);
  EXPECT_EQ(strlen(buf.data()), len);
}

TEST_F(StatsDump, ACutListEndsWithWholeEntriesInEveryBufferSize) {
  auto seg = fresh_segment(100);
  std::vector<std::string> entries;
  for (int i = 0; i < 6; i++) {
    std::string addr = "192.168.7." + std::to_string(i);
    // Names of 20, 27, up to 55 letters make every entry a different length, so the cuts fall at
    // uneven places.
    std::string host(20 + i * 7, char('a' + i));
    update_stats(seg.get(), STATS_EVENT_HOST_SEEN, 0, addr.c_str(), host.c_str());
    entries.push_back("\t" + addr + " \r\n(" + host + ")\r\n\r\n");
  }
  std::vector<char> big(8192);
  std::string whole(big.data(), format_stats(seg.get(), 200, big));
  std::string all_entries;
  for (auto &e : entries) all_entries += e;
  ASSERT_TRUE(whole.ends_with(all_entries));
  // The header is whatever precedes the known entries, which keeps this test independent of its
  // wording.
  std::string header = whole.substr(0, whole.size() - all_entries.size());

  // Starts with room for the header and its terminator alone. The last entry also needs two spare
  // bytes, so the whole list first appears at whole.size() + 3.
  for (size_t size = header.size() + 1; size <= whole.size() + 4; size++) {
    SCOPED_TRACE(size);
    std::vector<char> buf(size, '\x7f');
    size_t len = format_stats(seg.get(), 200, buf);
    ASSERT_LT(len, size);
    ASSERT_EQ(buf[len], '\0');
    std::string text(buf.data(), len);
    ASSERT_TRUE(text.starts_with(header));
    // Whole entries, as many as fit with room for the closing "\r\n", then that "\r\n".
    std::string expect = header;
    size_t k = 0;
    // The first entry has 41 bytes and goes in only when 43 are free besides the terminator; with
    // 42 the list is cut before it.
    while (k < entries.size() && size - 1 - expect.size() >= entries[k].size() + 2)
      expect += entries[k++];
    if (k < entries.size() && size - 1 - expect.size() >= 2) expect += "\r\n";
    EXPECT_EQ(text, expect);
  }
}

TEST(StatsSegmentCreation, PrivateZeroedAndNeverAnExistingOne) {
  // The key file may be left by an earlier server; make sure one exists for ftok.
  StatsSegment *first = create_shared_memory();
  ASSERT_NE(first, nullptr);
  detach_shared_memory(first);

  key_t key = ftok(STATS_KEY_PATH, 101);
  ASSERT_NE(key, -1);
  int planted = shmget(key, STATS_SEGMENT_SIZE, IPC_CREAT | 0666);
  ASSERT_GE(planted, 0);
  void *p = shmat(planted, nullptr, 0);
  ASSERT_NE(p, reinterpret_cast<void *>(-1));
  // Filled with a pattern, so that adopting this segment would also show in the zero check below.
  memset(p, 0xAB, STATS_SEGMENT_SIZE);
  shmdt(p);

  StatsSegment *seg = create_shared_memory();
  ASSERT_NE(seg, nullptr);
  struct shmid_ds ds;
  ASSERT_EQ(shmctl(planted, IPC_STAT, &ds), 0);
  EXPECT_EQ(ds.shm_nattch, 0u);  // the planted segment was not adopted

  // Ours: key 0 (private), mode 600, attached by us alone.
  std::istringstream in(zotest::read_file("/proc/sysvipc/shm"));
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    long k, id, size, cpid, lpid, nattch;
    std::string perms;
    // The heading line of the table fails to parse as numbers and is skipped here.
    if (!(f >> k >> id >> perms >> size >> cpid >> lpid >> nattch)) continue;
    if (cpid != getpid() || size != long(STATS_SEGMENT_SIZE) || id == planted) continue;
    found = true;
    EXPECT_EQ(k, 0);
    EXPECT_TRUE(perms.ends_with("600")) << perms;  // 01000 only marks it for removal
  }
  EXPECT_TRUE(found);
  for (size_t i = 0; i < STATS_SEGMENT_SIZE; i++) ASSERT_EQ(seg->bytes[i], 0) << i;
  detach_shared_memory(seg);
  // System V segments outlive the process, so the planted one has to be removed explicitly.
  shmctl(planted, IPC_RMID, nullptr);

  struct stat st;
  // lstat does not follow links, so a symbolic link standing at the key path would fail the check.
  ASSERT_EQ(lstat(STATS_KEY_PATH, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(StatsLinks, TellsSymbolicLinksApart) {
  char templ[] = "links.XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  std::string d = templ;
  zotest::write_file(d + "/file", "x");
  ASSERT_EQ(symlink("file", (d + "/link").c_str()), 0);
  // The target does not exist, so a check that followed the link would find nothing and miss it.
  ASSERT_EQ(symlink("nowhere", (d + "/dangling").c_str()), 0);
  struct Case {
    std::string path;
    int is_link;
  } cases[] = {
      {d + "/file", 0}, {d + "/link", 1}, {d + "/dangling", 1}, {d + "/missing", 0}, {d, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tav_is_slink(c.path.c_str()), c.is_link);
  }
}

TEST(StatsTimes, CountsOwnCpuButNotChildren) {
  double k0, u0, k1, u1, k2, u2;
  process_times(&k0, &u0);
  pid_t child = fork();
  if (child == 0) {
    // The child uses twice the 0.2 s allowed below, so counting its time would fail the test.
    burn_cpu(0.4);
    _exit(0);
  }
  int st;
  // The wait must come before the second reading: a child's CPU time is added to its parent's
  // children totals only once it has been waited for.
  waitpid(child, &st, 0);
  process_times(&k1, &u1);
  EXPECT_LT((u1 + k1) - (u0 + k0), 0.2);
  burn_cpu(0.4);
  process_times(&k2, &u2);
  // Asks for less than the 0.4 s burnt, leaving room for differences between the clocks.
  EXPECT_GE((u2 + k2) - (u1 + k1), 0.3);
}
