#include "platform/net/LocalStream.h"
#include "platform/net/testing/LocalStreamServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {
namespace fs = std::filesystem;

// A private folder for the test's sockets, removed afterwards.
struct SocketFolder {
    fs::path path;
    SocketFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "kfsock-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~SocketFolder() { fs::remove_all(path); }
};

TEST(LocalStream, WritesToThisUsersServer)
{
    SocketFolder folder;
    kf::testing::LocalStreamServer server(folder.path / "socket");
    ASSERT_TRUE(server.ready());
    kf::net::LocalStream stream;
    ASSERT_EQ(stream.connect(folder.path / "socket"), kf::net::LocalConnectResult::Connected);
    EXPECT_GE(stream.descriptor(), 0);
    ASSERT_TRUE(stream.write("deviceservice\n", 1000));
    stream.close();
    EXPECT_EQ(server.received(10000), "deviceservice\n");
}

TEST(LocalStream, NoServerAndAStaleSocketFileBothAnswerNoServer)
{
    SocketFolder folder;
    kf::net::LocalStream stream;
    EXPECT_EQ(stream.connect(folder.path / "missing"), kf::net::LocalConnectResult::NoServer);
    {
        kf::testing::LocalStreamServer server(folder.path / "stale");
        ASSERT_TRUE(server.ready());
    }  // the server is gone; its socket file stays behind
    ASSERT_TRUE(fs::exists(folder.path / "stale"));
    EXPECT_EQ(stream.connect(folder.path / "stale"), kf::net::LocalConnectResult::NoServer);
    EXPECT_FALSE(stream.isOpen());
}

TEST(LocalStream, AnotherUsersServerGetsNothing)
{
    if (::geteuid() != 0) GTEST_SKIP() << "a server run as another user needs root";
    SocketFolder folder;
    kf::testing::LocalStreamServer server(folder.path / "socket", "nobody");
    ASSERT_TRUE(server.ready()) << "fixture: the server runs as nobody";
    kf::net::LocalStream stream;
    EXPECT_EQ(stream.connect(folder.path / "socket"), kf::net::LocalConnectResult::OtherUser);
    EXPECT_FALSE(stream.isOpen());
    EXPECT_FALSE(stream.write("deviceservice\n", 100));
    EXPECT_EQ(server.received(10000), "") << "the connection was closed without a byte";
}

} // namespace
