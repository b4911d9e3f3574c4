// tests/server/planted_files_test.cpp — what another local user plants at the names the server
// writes in shared directories never hangs, stops or redirects a server running as root.
//
// Each case runs a real server with a private /tmp in which the planted objects stand before
// it starts: the statistics key file, the RPC trace and negotiation diagnosis files, and the
// audit log (LogDir below /tmp). The server must start, serve a logged-on conversation with
// tracing and a peer whose negotiation parameters are refused, audit them, and leave every
// planted object and whatever it points at as it was.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "rpc_conversation.h"
#include "test_server.h"

namespace {

constexpr char USER[] = "zotavtest";
constexpr char PASSWORD[] = "Zt-test-pass1";

const char *const kPlantedNames[] = {
    "/tmp/.zotavserver_shm",
    "/tmp/zorpc.log",
    "/tmp/ovalrpc_error.log",
    "/tmp/logs/zotav_access.log",
};

struct Plant {
  const char *what;
  const char *command;  // shell text planting the object at $n
  // What the planted name must still be afterwards.
  bool fifo, symlink;
  const char *content;  // the planted file's own content (nullptr: not a file of its own)
};

const Plant kPlants[] = {
    {"FIFO", "mkfifo $n", true, false, nullptr},
    {"symbolic link", "ln -s /tmp/precious $n", false, true, nullptr},
    {"hard link", "ln /tmp/precious $n", false, false, "keep\n"},
    {"other owner", "echo theirs > $n && chown nobody $n && chmod 644 $n", false, false,
     "theirs\n"},
};

// A raw peer that answers the server's preamble with parameters lacking the pointer size, which
// the server diagnoses into /tmp/ovalrpc_error.log before it ends the conversation.
void refused_parameters(uint16_t port) {
  int fd = zotest::connect_from("127.0.0.1", port);
  ASSERT_GE(fd, 0);
  // The server's first packet: its length word, then that many bytes.
  std::string head = zotest::read_some(fd, 4, 10000);
  ASSERT_EQ(head.size(), 4u);
  uint32_t first = 0;
  memcpy(&first, head.data(), 4);
  ASSERT_EQ(zotest::read_some(fd, ntohl(first), 10000).size(), ntohl(first));
  std::string params = "01:Linux^";
  params.push_back('\0');
  uint32_t length = htonl(uint32_t(params.size()));
  std::string packet(reinterpret_cast<const char *>(&length), 4);
  packet += params;
  ASSERT_EQ(send(fd, packet.data(), packet.size(), MSG_NOSIGNAL), ssize_t(packet.size()));
  zotest::read_until_close(fd, 10000);
  close(fd);
}

TEST(PlantedFiles, NeverHangStopOrRedirectTheServer) {
  if (geteuid() != 0 || !getpwnam(USER) || !getpwnam("nobody") ||
      system("unshare --mount --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root, the test accounts and mount namespaces";
  for (const Plant &plant : kPlants) {
    SCOPED_TRACE(plant.what);
    std::string before = "mkdir -p /tmp/logs && echo keep > /tmp/precious";
    for (const char *name : kPlantedNames)
      before += std::string(" && n=") + name + " && " + plant.command;
    zotest::TestServer server;
    zotest::ServerOptions o;
    o.settings = {{"Flags", "0x44"}, {"LogDir", "/tmp/logs"}};  // audit on, no HTTP child
    o.env = {{"ZORPC", "ca"}};
    o.wrapper = zotest::private_tmp_wrapper(before);
    ASSERT_TRUE(server.start(o));
    ASSERT_TRUE(server.wait_listening()) << server.stderr_text();

    {
      zotest::Conversation client(server.port(), "ca");
      ASSERT_TRUE(client.open()) << server.stderr_text();
      ASSERT_NE(client.allocate(), 0);
      EXPECT_EQ(client.logon(USER, PASSWORD), 0);
    }
    refused_parameters(server.port());
    {
      zotest::Conversation again(server.port());
      EXPECT_TRUE(again.open());
    }
    EXPECT_TRUE(zotest::eventually(10000, [&] { return server.children().empty(); }))
        << "a child hangs";
    EXPECT_TRUE(server.running());

    std::string root = "/proc/" + std::to_string(server.pid()) + "/root";
    EXPECT_EQ(zotest::read_file(root + "/tmp/precious"), "keep\n");
    for (const char *name : kPlantedNames) {
      SCOPED_TRACE(name);
      struct stat st;
      ASSERT_EQ(lstat((root + name).c_str(), &st), 0);
      EXPECT_EQ(S_ISFIFO(st.st_mode), plant.fifo);
      EXPECT_EQ(S_ISLNK(st.st_mode), plant.symlink);
      if (plant.content) {
        EXPECT_EQ(zotest::read_file(root + name), plant.content);
      }
    }
    EXPECT_NE(server.stderr_text().find("Going on without /tmp/.zotavserver_shm\n"),
              std::string::npos)
        << server.stderr_text();
    EXPECT_EQ(server.stop(SIGTERM), 5);
  }
}

// Without anything planted the same names become private files of the server.
TEST(PlantedFiles, FreeNamesBecomePrivateFilesOfTheServer) {
  if (geteuid() != 0 || !getpwnam(USER) ||
      system("unshare --mount --propagation private true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs root, the test accounts and mount namespaces";
  zotest::TestServer server;
  zotest::ServerOptions o;
  o.settings = {{"Flags", "0x44"}, {"LogDir", "/tmp/logs"}};
  o.env = {{"ZORPC", "ca"}};
  o.wrapper = zotest::private_tmp_wrapper("mkdir -p /tmp/logs");
  ASSERT_TRUE(server.start(o));
  ASSERT_TRUE(server.wait_listening()) << server.stderr_text();
  {
    zotest::Conversation client(server.port(), "ca");
    ASSERT_TRUE(client.open());
    ASSERT_NE(client.allocate(), 0);
    EXPECT_EQ(client.logon(USER, PASSWORD), 0);
  }
  refused_parameters(server.port());
  std::string root = "/proc/" + std::to_string(server.pid()) + "/root";
  ASSERT_TRUE(zotest::eventually(10000, [&] {
    return zotest::read_file(root + "/tmp/logs/zotav_access.log").find("DISCONNECT") !=
           std::string::npos;
  }));
  for (const char *name : kPlantedNames) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(lstat((root + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_uid, 0u);
  }
  EXPECT_NE(zotest::read_file(root + "/tmp/ovalrpc_error.log").find("Parameter Number: 1"),
            std::string::npos);
  EXPECT_EQ(server.stop(SIGTERM), 5);
}

}  // namespace
