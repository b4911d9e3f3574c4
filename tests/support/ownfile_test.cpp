// tests/support/ownfile_test.cpp — zo_open_own_file against what another user may plant at a
// predictable name: nothing planted is ever opened for writing, blocked on or emptied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "zo_ownfile.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class OwnFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "ownfileXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = std::string(name);
    name_ = dir_ + "/planted.log";
    target_ = dir_ + "/precious";
    std::ofstream(target_) << "keep\n";
  }
  void TearDown() override { ASSERT_EQ(system(("rm -rf " + dir_).c_str()), 0); }
  std::string dir_, name_, target_;
};

TEST_F(OwnFiles, PlantedObjectsAreRefusedWithoutBlockingOrWriting) {
  const struct passwd *nobody = getpwnam("nobody");
  struct Plant {
    const char *what;
    int err;
    bool needs_root;
  } plants[] = {
      {"FIFO", ENXIO, false},
      {"symbolic link", ELOOP, false},
      {"hard link", EMLINK, false},
      {"other owner", EPERM, true},
      {"writable by others", EPERM, false},
      {"directory", EISDIR, false},
  };
  for (const auto &p : plants) {
    SCOPED_TRACE(p.what);
    if (p.needs_root && (geteuid() != 0 || !nobody)) continue;
    std::string what = p.what;
    unlink(name_.c_str());
    rmdir(name_.c_str());
    auto plant = [&]() -> int {
      if (what == "FIFO") return mkfifo(name_.c_str(), 0600);
      if (what == "symbolic link") return symlink(target_.c_str(), name_.c_str());
      if (what == "hard link") return link(target_.c_str(), name_.c_str());
      if (what == "directory") return mkdir(name_.c_str(), 0700);
      std::ofstream(name_) << "theirs\n";
      if (what == "other owner") return chown(name_.c_str(), nobody->pw_uid, nobody->pw_gid);
      return chmod(name_.c_str(), 0666);
    };
    ASSERT_EQ(plant(), 0);
    for (unsigned how :
         {unsigned(ZO_OWN_APPEND), unsigned(ZO_OWN_TRUNCATE), unsigned(ZO_OWN_READ)}) {
      errno = 0;
      int fd = zo_open_own_file(name_.c_str(), how, 0600);
      EXPECT_EQ(fd, -1);
      if (fd >= 0) close(fd);
      // A FIFO nobody reads fails a write-only open at once; opened for reading too it is
      // refused as no regular file. A directory fails the open itself, the rest the checks.
      int expected = what == "FIFO" && (how & ZO_OWN_READ) ? EINVAL : p.err;
      EXPECT_EQ(errno, expected) << "how " << how;
    }
    EXPECT_EQ(slurp(target_), "keep\n");
    bool theirs = what == "other owner" || what == "writable by others";
    EXPECT_EQ(theirs ? slurp(name_) : "theirs\n", "theirs\n");
  }
}

TEST_F(OwnFiles, OurOwnFileIsCreatedPrivateAppendedAndEmptiedOnRequest) {
  int fd = zo_open_own_file(name_.c_str(), ZO_OWN_EXISTING, 0600);
  EXPECT_EQ(fd, -1);  // never created when only an existing file is wanted
  EXPECT_EQ(errno, ENOENT);
  fd = zo_open_own_file(name_.c_str(), ZO_OWN_APPEND, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);  // blocking again once known to be ours
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(write(fd, "one\n", 4), 4);
  close(fd);
  struct stat st;
  ASSERT_EQ(stat(name_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fd = zo_open_own_file(name_.c_str(), ZO_OWN_APPEND | ZO_OWN_EXISTING, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "two\n", 4), 4);
  close(fd);
  EXPECT_EQ(slurp(name_), "one\ntwo\n");
  fd = zo_open_own_file(name_.c_str(), ZO_OWN_TRUNCATE, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(slurp(name_), "");
}

}  // namespace
