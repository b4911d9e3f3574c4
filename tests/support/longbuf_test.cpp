// tests/support/longbuf_test.cpp — long value buffers over real temporary files.
//
// The buffers' directory comes from a real profile file in a scratch directory, so the tests
// can see what appears in it, plant files and links at the names a buffer will try next, and
// count the process's open descriptors to see each file closed exactly once.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "zo_longbuf.h"

namespace {

namespace fs = std::filesystem;

// Owns one memory handle for the length of a scope, so the buffers allocated from it go with it.
// The clone test ends a pool early through release() and then counts descriptors, to see that the
// pool's files went too.
struct Pool {
  ZoMemHandle *handle = zo_mem_alloc_handle(nullptr);
  ~Pool() {
    if (handle) zo_mem_release_handle(handle);
  }
  // Clearing the pointer is what keeps the destructor from releasing the same handle a second
  // time.
  void release() {
    zo_mem_release_handle(handle);
    handle = nullptr;
  }
};

// The iterator holds a descriptor of its own on the directory it walks, and that one is counted
// too. The extra is the same in every call, so compare two results with each other and don't read
// one as an exact number.
int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] auto &entry : fs::directory_iterator("/proc/self/fd")) n++;
  return n;
}

std::vector<std::string> blob_files(const fs::path &dir) {
  std::vector<std::string> names;
  for (auto &entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start, which makes it a prefix test:
    // "blob0012..." is kept, while "odbc.ini" is skipped.
    if (name.rfind("blob", 0) == 0) names.push_back(name);
  }
  return names;
}

// Gives the same bytes for the same length and seed, so a failure can be repeated. The arithmetic
// wraps in 32 unsigned bits, and each byte is taken from bits 16 to 23 because the low bits of
// such a generator repeat after very few steps.
std::string pattern(size_t length, unsigned seed) {
  std::string data(length, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char &c : data) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 16);
  }
  return data;
}

// Pads to at least five lowercase digits but never cuts: 255 gives "000ff", and 0x123456 gives all
// six digits. That is why counter_of() measures the process id's text instead of assuming five.
std::string hex5(unsigned value) {
  char text[16];
  snprintf(text, sizeof text, "%05x", value);
  return text;
}

// Buffers made here stay alive until the pool member is destroyed, which happens after TearDown
// has closed the profile and removed the directory. Releasing a buffer therefore has to work
// without either of them.
class LongBuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal. The name is relative to the working directory, hence the absolute path
    // kept in dir.
    char name[] = "blobs.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = fs::absolute(name);
    use_blob_path(dir.string());
  }
  // Also runs when a fatal assertion stopped SetUp, so profile can still be null here.
  void TearDown() override {
    if (profile) close_registry(profile);
    fs::remove_all(dir);
  }
  // Can be called again in the middle of a test: the file is rewritten and set_config is called
  // again on the same profile handle, so later buffers are made under the new directory.
  void use_blob_path(const std::string &blob_path) {
    fs::path ini = dir / "odbc.ini";
    // The stream is a temporary that is closed at the end of this statement, so the whole file is
    // on disk before set_config is given its path.
    std::ofstream(ini) << "{default}\nblob_path=" << blob_path << "\n";
    if (!profile) profile = open_registry();
    ASSERT_NE(profile, nullptr);
    set_config(profile, ini.c_str());
  }
  // The pool owns the result, so most tests never free it. A fatal assertion can't be used in a
  // function that returns a value, which is why callers repeat the null check with ASSERT_NE. The
  // words 11 and 22 are looked for again in the buffer and its clones.
  ZoLongBuffer *make(int32_t sql_type = kLongVarchar) {
    ZoLongBuffer *buffer = allocate_long_buffer(pool.handle, 11, 22, profile, sql_type);
    EXPECT_NE(buffer, nullptr);
    return buffer;
  }
  // The counter a buffer's file name was drawn with.
  static unsigned counter_of(const ZoLongBuffer *buffer) {
    std::string name = fs::path(buffer->path).filename().string();
    // Skips "blob" and the process id. With id 0x1234 and counter 10 the name is
    // "blob012340000a.tmp": dropping 4 + 5 characters leaves "0000a.tmp", and without the last
    // four, "0000a" is read as hexadecimal 10.
    std::string digits = name.substr(4 + hex5(unsigned(getpid())).size());
    return unsigned(std::stoul(digits.substr(0, digits.size() - 4), nullptr, 16));
  }
  // The inverse of counter_of(), used to occupy a name before a buffer gets to it.
  fs::path name_for(unsigned counter) const {
    return dir / ("blob" + hex5(unsigned(getpid())) + hex5(counter) + ".tmp");
  }
  static constexpr int32_t kLongVarchar = -1;  // SQL_LONGVARCHAR
  Pool pool;
  fs::path dir;
  RegistryHandle *profile = nullptr;
};

TEST_F(LongBuffers, ExtractsInPieces) {
  ZoLongBuffer *buffer = make();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->pool, pool.handle);
  EXPECT_EQ(buffer->caller_word1, 11);
  EXPECT_EQ(buffer->caller_word2, 22);
  EXPECT_EQ(buffer->sql_type, kLongVarchar);
  ASSERT_EQ(append_to_long_buffer(buffer, "abc", 3), 0);
  ASSERT_EQ(append_to_long_buffer(buffer, "de", ZO_LONG_TERMINATED), 0);
  ASSERT_EQ(long_buffer_length(buffer), 5);

  // The out value is what remained before the call, not what was delivered, and rc is 1 while data
  // is left over. Of "abcde", text room 3 delivers "ab" plus a terminator and reports 5; three
  // bytes then remain. Room 0 or less writes nothing, room 1 writes just the terminator, and
  // neither moves the position, so room 10 still gets "cde".
  struct Step {
    int64_t room;
    int binary;
    const char *data;  // what lands in the destination (NULL: destination untouched)
    int64_t out;
    int rc;
  } steps[] = {
      {3, 0, "ab", 5, 1},   {0, 0, nullptr, 3, 1}, {-4, 1, nullptr, 3, 1}, {1, 0, "", 3, 1},
      {10, 0, "cde", 3, 0}, {10, 0, "", 0, 0},     {0, 1, nullptr, 0, 0},
  };
  // The steps share one buffer, and each starts where the one before stopped, so rows can't be
  // reordered or removed alone.
  for (const Step &s : steps) {
    SCOPED_TRACE(std::to_string(s.room) + (s.binary ? " binary" : " text"));
    char dest[16];
    // The filler shows whether a call wrote to the destination, and -99 is a length no step
    // expects, so an out value left unset is noticed.
    memset(dest, '#', sizeof dest);
    int64_t out = -99;
    EXPECT_EQ(extract_from_long_buffer(buffer, dest, s.room, &out, s.binary), s.rc);
    EXPECT_EQ(out, s.out);
    if (s.data) {
      EXPECT_STREQ(dest, s.data);
    } else {
      EXPECT_EQ(dest[0], '#');
    }
  }

  // Binary data with room equal to what remains comes whole, without a terminator.
  ASSERT_EQ(rewind_long_buffer(buffer), 0);
  char dest[8];
  memset(dest, '#', sizeof dest);
  int64_t out = 0;
  EXPECT_EQ(extract_from_long_buffer(buffer, dest, 5, &out, 1), 0);
  EXPECT_EQ(out, 5);
  // Six characters are compared although five were asked for: the "#" at the end proves that no
  // terminator was written.
  EXPECT_EQ(std::string(dest, 6), "abcde#");
}

TEST_F(LongBuffers, ExtractsInto16BitCharacters) {
  ZoLongBuffer *buffer = make();
  ASSERT_NE(buffer, nullptr);
  // Three of the bytes are above 0x7F. They must widen as unsigned values, 0xE9 to 0x00E9; sign
  // extension would give 0xFFE9.
  const unsigned char bytes[] = {'h', 0xE9, 'l', 0x80, 0xFF};
  ASSERT_EQ(append_to_long_buffer(buffer, bytes, sizeof bytes), 0);
  uint16_t dest[8];
  for (uint16_t &d : dest) d = 0xABCD;
  int64_t out = 0;
  // Room is counted in 16-bit characters and includes the terminator in text mode: 3 takes "h",
  // 0xE9 and a zero, and dest[3] keeps its filler.
  EXPECT_EQ(extract_from_long_nbuffer(buffer, dest, 3, &out, 0), 1);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(dest[0], 'h');
  EXPECT_EQ(dest[1], 0x00E9);
  EXPECT_EQ(dest[2], 0);
  EXPECT_EQ(dest[3], 0xABCD);
  EXPECT_EQ(extract_from_long_nbuffer(buffer, dest, 0, &out, 0), 1);
  EXPECT_EQ(out, 3);
  // In binary mode room 3 holds all three remaining characters, so the call finishes with 0 and
  // again leaves dest[3] alone.
  EXPECT_EQ(extract_from_long_nbuffer(buffer, dest, 3, &out, 1), 0);
  EXPECT_EQ(out, 3);
  EXPECT_EQ(dest[0], 'l');
  EXPECT_EQ(dest[1], 0x0080);
  EXPECT_EQ(dest[2], 0x00FF);
  EXPECT_EQ(dest[3], 0xABCD);
}

TEST_F(LongBuffers, NullBuffersReportNullOncePerRewind) {
  ZoLongBuffer *buffer = make();
  ASSERT_NE(buffer, nullptr);
  // The flag is set directly, with nothing appended. The first extraction then reports -1 and
  // later ones report 0, as at the end of data. The 16-bit call gets 0 as well because the narrow
  // call has already used up the report, and the second round shows that a rewind brings it back.
  buffer->is_null = 1;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    char dest[4] = "##";
    int64_t out = 7;
    EXPECT_EQ(extract_from_long_buffer(buffer, dest, sizeof dest, &out, 0), 0);
    EXPECT_EQ(out, -1);
    EXPECT_EQ(extract_from_long_buffer(buffer, dest, sizeof dest, &out, 0), 0);
    EXPECT_EQ(out, 0);
    uint16_t wide[2];
    EXPECT_EQ(extract_from_long_nbuffer(buffer, wide, 2, &out, 0), 0);
    EXPECT_EQ(out, 0);
    ASSERT_EQ(rewind_long_buffer(buffer), 0);
  }
}

TEST_F(LongBuffers, AppendRefusesBadLengths) {
  ZoLongBuffer *text = make();
  ZoLongBuffer *binary = make(ZO_LONG_BINARY_TYPE);
  ASSERT_NE(text, nullptr);
  ASSERT_NE(binary, nullptr);
  // A refused append must leave the length as it was. Null data is accepted only with length 0,
  // and a terminated length is refused for the binary type, where a zero byte is ordinary data:
  // "x\0z" counts as 3. INT64_MAX added to the 3 bytes already held would overflow the total.
  struct Case {
    ZoLongBuffer *buffer;
    const void *data;
    int64_t length;
    int rc;
    int64_t total;
  } cases[] = {
      {text, "xyz", ZO_LONG_TERMINATED, 0, 3},
      {text, "", 0, 0, 3},
      {text, nullptr, 0, 0, 3},
      {text, nullptr, 4, -1, 3},
      {text, nullptr, ZO_LONG_TERMINATED, -1, 3},
      {text, "abc", -1, -1, 3},
      {text, "abc", INT64_MIN, -1, 3},
      {text, "abc", INT64_MAX, -1, 3},
      {binary, "xyz", ZO_LONG_TERMINATED, -1, 0},
      {binary, "x\0z", 3, 0, 3},
  };
  // Two buffers serve all rows, so the expected totals are running ones and depend on the order.
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.length));
    EXPECT_EQ(append_to_long_buffer(c.buffer, c.data, c.length), c.rc);
    EXPECT_EQ(long_buffer_length(c.buffer), c.total);
  }
}

TEST_F(LongBuffers, TenMegabytesInAndOutInPieces) {
  ZoLongBuffer *buffer = make(ZO_LONG_BINARY_TYPE);
  ASSERT_NE(buffer, nullptr);
  const size_t total = 10 * 1024 * 1024;
  std::string data = pattern(total, 7);
  // The sizes mix single bytes, odd lengths and both 65536 and 65537, so that pieces rarely line
  // up with a round boundary.
  size_t sizes[] = {1, 4095, 65536, 65537, 999999, 3};
  size_t at = 0;
  for (int i = 0; at < total; i++) {
    // Shortens the last piece so that the appends add up to exactly the total.
    size_t n = std::min(sizes[i % 6], total - at);
    ASSERT_EQ(append_to_long_buffer(buffer, data.data() + at, int64_t(n)), 0);
    at += n;
  }
  ASSERT_EQ(long_buffer_length(buffer), int64_t(total));

  for (int binary : {1, 0}) {
    SCOPED_TRACE(binary);
    ASSERT_EQ(rewind_long_buffer(buffer), 0);
    std::string back;
    std::vector<char> chunk(333333 + 1);
    int rc = 1;
    int64_t out = 0;
    while (rc == 1) {
      rc = extract_from_long_buffer(buffer, chunk.data(), int64_t(chunk.size()), &out, binary);
      ASSERT_GE(rc, 0);
      ASSERT_EQ(out, int64_t(total - back.size()));
      // A return of 1 means the room was filled, less one byte for the terminator in text mode; on
      // the last call out is the count. In text mode that makes 31 pieces of 333333 bytes and a
      // last one of 152437. Measuring with strlen would fail, as the pattern can contain zero
      // bytes.
      size_t got = rc == 1 ? chunk.size() - (binary ? 0 : 1) : size_t(out);
      back.append(chunk.data(), got);
    }
    EXPECT_EQ(back.size(), total);
    // Compared as a boolean so that a mismatch doesn't print two ten-megabyte strings.
    EXPECT_TRUE(back == data);
  }
}

TEST_F(LongBuffers, FileIsPrivateNamedAndGoneAtOnce) {
  ZoLongBuffer *first = make();
  ZoLongBuffer *second = make();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  fs::path path(first->path);
  EXPECT_EQ(path.parent_path(), dir);
  std::string prefix = "blob" + hex5(unsigned(getpid()));
  std::string name = path.filename().string();
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.size(), prefix.size() + 5 + 4) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  EXPECT_EQ(counter_of(second), counter_of(first) + 1);
  // Both buffers are still open here, yet their names are already gone from the directory.
  EXPECT_TRUE(blob_files(dir).empty());
  struct stat st;
  EXPECT_EQ(lstat(first->path, &st), -1);
  EXPECT_EQ(errno, ENOENT);

  // The mode is 0600 whatever the umask would have allowed.
  mode_t old_mask = umask(0);
  char opened[ZO_LONG_PATH_MAX];
  FILE *file = open_buffer(profile, opened);
  // The umask belongs to the whole process, so it is restored before an assertion can leave the
  // test.
  umask(old_mask);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(fstat(fileno(file), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, mode_t(0600));
  // No links means the data lives only as long as a descriptor is open on it, so nothing is left
  // to delete later.
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(fs::path(opened).parent_path(), dir);

  // The buffered file calls work on it, and a duplicate sees what was written.
  ASSERT_EQ(file_write(file, "hello", 5), 5u);
  FILE *copy = file_dup(file);
  ASSERT_NE(copy, nullptr);
  // The seek comes from the start of the file, so four bytes from offset 1 of "hello" are "ello".
  // The test does no flush between the write and the duplicate.
  ASSERT_EQ(file_seek(copy, 1), 0);
  char text[8] = {};
  EXPECT_EQ(file_read(copy, text, 4), 4u);
  EXPECT_STREQ(text, "ello");
  EXPECT_EQ(file_close(copy), 0);
  EXPECT_EQ(file_close(file), 0);
}

TEST_F(LongBuffers, PlantedFilesAndLinksAreNotFollowed) {
  ZoLongBuffer *probe = make();
  ASSERT_NE(probe, nullptr);
  // Counters are handed out in sequence, so the names tried next are known. The first three are
  // taken by a plain file, a link to an existing file and a link to a missing one.
  unsigned next = counter_of(probe) + 1;
  fs::path victim = dir / "victim";
  std::ofstream(victim) << "keep";
  fs::path planted = name_for(next);
  std::ofstream(planted) << "planted";
  fs::path link = name_for(next + 1);
  fs::create_symlink(victim, link);
  fs::path dangling = name_for(next + 2);
  fs::path dangling_target = dir / "created-through-link";
  fs::create_symlink(dangling_target, dangling);

  ZoLongBuffer *buffer = make();
  ASSERT_NE(buffer, nullptr);
  // Each occupied name costs one counter, so the buffer ends up at the fourth.
  EXPECT_EQ(fs::path(buffer->path), name_for(next + 3));
  ASSERT_EQ(append_to_long_buffer(buffer, "secret data", ZO_LONG_TERMINATED), 0);

  std::string content;
  std::getline(std::ifstream(planted), content);
  EXPECT_EQ(content, "planted");
  std::getline(std::ifstream(victim), content);
  EXPECT_EQ(content, "keep");
  EXPECT_EQ(fs::file_size(victim), 4u);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_symlink(dangling));
  // Opening the dangling link for creation without refusing links would have made this file.
  EXPECT_FALSE(fs::exists(dangling_target));

  char dest[32];
  int64_t out = 0;
  ASSERT_EQ(rewind_long_buffer(buffer), 0);
  EXPECT_EQ(extract_from_long_buffer(buffer, dest, sizeof dest, &out, 0), 0);
  EXPECT_STREQ(dest, "secret data");
}

TEST_F(LongBuffers, DirectoryFallsBackAndLongPathsAreRefused) {
  const char *saved = getenv("TMPDIR");
  // Copied because the text getenv points to may change once setenv is called.
  std::string saved_value = saved ? saved : "";
  // An empty setting falls back to TMPDIR, as does having no profile at all; with TMPDIR unset
  // too, the directory is /tmp.
  use_blob_path("");
  setenv("TMPDIR", dir.c_str(), 1);
  ZoLongBuffer *from_env = make();
  ASSERT_NE(from_env, nullptr);
  EXPECT_EQ(fs::path(from_env->path).parent_path(), dir);
  ZoLongBuffer *no_profile = allocate_long_buffer(pool.handle, 0, 0, nullptr, kLongVarchar);
  ASSERT_NE(no_profile, nullptr);
  EXPECT_EQ(fs::path(no_profile->path).parent_path(), dir);
  unsetenv("TMPDIR");
  ZoLongBuffer *from_tmp = make();
  ASSERT_NE(from_tmp, nullptr);
  EXPECT_EQ(fs::path(from_tmp->path).parent_path(), fs::path("/tmp"));
  if (saved) setenv("TMPDIR", saved_value.c_str(), 1);

  struct Case {
    std::string blob_path;
  } refused[] = {{"/" + std::string(ZO_LONG_PATH_MAX, 'd')},
                 {(dir / std::string(100, 'x')).string()},
                 {(dir / "missing").string()}};
  for (const Case &c : refused) {
    SCOPED_TRACE(c.blob_path);
    use_blob_path(c.blob_path);
    // Taken before both attempts, so a descriptor left open by either refusal would show in the
    // count below.
    int before = open_descriptors();
    EXPECT_EQ(allocate_long_buffer(pool.handle, 0, 0, profile, kLongVarchar), nullptr);
    EXPECT_EQ(open_buffer(profile, nullptr), nullptr);
    EXPECT_EQ(open_descriptors(), before);
  }
}

TEST_F(LongBuffers, ClonesReadTheirOwnDataAndCloseOnce) {
  int before = open_descriptors();
  ZoLongBuffer *original = make();
  ASSERT_NE(original, nullptr);
  ASSERT_EQ(append_to_long_buffer(original, "0123456789", 10), 0);
  // Five bytes, to take the terminator along for the string comparison on the clones.
  memcpy(original->area, "area", 5);
  EXPECT_EQ(open_descriptors(), before + 1);

  char dest[16];
  int64_t out = 0;
  // Moves the original to position 3 first, so the clones can be seen to start there and not at 0.
  ASSERT_EQ(extract_from_long_buffer(original, dest, 3, &out, 1), 1);

  // A clone in the same pool shares the open file, so the count stays. The one below, in another
  // pool, gets a descriptor of its own.
  ZoLongBuffer *same = clone_long_buffer(original, pool.handle);
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(open_descriptors(), before + 1);
  Pool other;
  ZoLongBuffer *elsewhere = clone_long_buffer(original, other.handle);
  ASSERT_NE(elsewhere, nullptr);
  EXPECT_EQ(open_descriptors(), before + 2);
  for (ZoLongBuffer *clone : {same, elsewhere}) {
    EXPECT_EQ(clone->read_position, 3);
    EXPECT_EQ(clone->total_length, 10);
    EXPECT_EQ(clone->caller_word1, 11);
    EXPECT_EQ(clone->caller_word2, 22);
    EXPECT_EQ(clone->sql_type, kLongVarchar);
    EXPECT_EQ(clone->profile, profile);
    EXPECT_STREQ(clone->area, "area");
  }
  EXPECT_EQ(elsewhere->pool, other.handle);

  // Each reads from its own position.
  ASSERT_EQ(extract_from_long_buffer(same, dest, 4, &out, 1), 1);
  EXPECT_EQ(std::string(dest, 4), "3456");
  // The clone sharing this file has just read up to position 7, yet the original goes on at 3: the
  // position is kept in each buffer, not in the file.
  ASSERT_EQ(extract_from_long_buffer(original, dest, 2, &out, 1), 1);
  EXPECT_EQ(std::string(dest, 2), "34");
  ASSERT_EQ(extract_from_long_buffer(elsewhere, dest, 16, &out, 0), 0);
  EXPECT_STREQ(dest, "3456789");

  // The clone still uses the shared file, so freeing the original must not close it. The count
  // drops only when the clone is freed as well.
  zo_mem_free(pool.handle, original);
  EXPECT_EQ(open_descriptors(), before + 2);
  ASSERT_EQ(extract_from_long_buffer(same, dest, 16, &out, 0), 0);
  EXPECT_STREQ(dest, "789");
  zo_mem_free(pool.handle, same);
  EXPECT_EQ(open_descriptors(), before + 1);

  // The other pool's clone outlives its source's pool.
  pool.release();
  ASSERT_EQ(rewind_long_buffer(elsewhere), 0);
  ASSERT_EQ(extract_from_long_buffer(elsewhere, dest, 16, &out, 0), 0);
  EXPECT_STREQ(dest, "0123456789");
  other.release();
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(LongBuffers, TwoThreadsCreateBuffersAtOnce) {
  const int per_thread = 100;
  std::vector<std::string> paths[2];
  bool data_ok[2] = {false, false};
  std::string ini = (dir / "odbc.ini").string();
  // Each thread writes only to its own element of paths and data_ok, so no lock is needed. An
  // early return leaves data_ok false, which the main thread reports after the joins.
  auto work = [&](int t) {
    // Pool and profile are private to the thread, which leaves the drawing of file names in the
    // common directory as what the threads compete for.
    Pool own;
    RegistryHandle *own_profile = open_registry();
    if (!own_profile) return;
    set_config(own_profile, ini.c_str());
    std::vector<ZoLongBuffer *> buffers;
    for (int i = 0; i < per_thread; i++) {
      ZoLongBuffer *b = allocate_long_buffer(own.handle, t, i, own_profile, kLongVarchar);
      if (!b) break;
      std::string text = "thread " + std::to_string(t) + " buffer " + std::to_string(i);
      if (append_to_long_buffer(b, text.c_str(), ZO_LONG_TERMINATED) != 0) break;
      buffers.push_back(b);
      paths[t].push_back(b->path);
    }
    // Closed before the data is read back, so the buffers must not need their profile for reading.
    close_registry(own_profile);
    if (buffers.size() != size_t(per_thread)) return;
    for (int i = 0; i < per_thread; i++) {
      char dest[64];
      int64_t out = 0;
      std::string text = "thread " + std::to_string(t) + " buffer " + std::to_string(i);
      if (extract_from_long_buffer(buffers[size_t(i)], dest, sizeof dest, &out, 0) != 0) return;
      if (text != dest) return;
    }
    data_ok[t] = true;
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_TRUE(data_ok[0]);
  EXPECT_TRUE(data_ok[1]);
  std::set<std::string> distinct;
  for (auto &list : paths) distinct.insert(list.begin(), list.end());
  // A set drops duplicates, so 200 entries mean that no path was used twice, within a thread or
  // between the two.
  EXPECT_EQ(distinct.size(), size_t(2 * per_thread));
  EXPECT_TRUE(blob_files(dir).empty());
}

}  // namespace
