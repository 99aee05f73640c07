#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/test_socket_pair.h"
#include "platform/test_temp_dir.h"

namespace platform {
namespace {

TEST(FilePosix, LinksAreSeenNotFollowedAndNoNameIsADevice) {
  TestTempDir dir;
  writeNewFile(dir / "target.js", "x");
  std::filesystem::create_symlink(TestTempDir::fsPath(dir / "target.js"),
                                  TestTempDir::fsPath(dir / "link.js"));
  EXPECT_EQ(*entryKind(dir / "link.js"), EntryKind::kLink);
  EXPECT_EQ(*statKind(dir / "link.js"), EntryKind::kRegular);
  // A link put in the file's place after the entry test is not opened.
  Result<ReadFile> opened = ReadFile::open(dir / "link.js");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.status().code(), Code::kNotFound);
  EXPECT_EQ(*entryKind("/dev/null"), EntryKind::kOther);
  EXPECT_FALSE(isDeviceName("CON"));
  EXPECT_FALSE(isDeviceName("nul.png"));
}

// Whatever took the file's name, the open returns at once: a FIFO with no
// writer would otherwise hold the request's thread until one came.
TEST(FilePosix, OpenRefusesFifosAndDevicesWithoutWaiting) {
  TestTempDir dir;
  const std::string fifo = dir / "pipe.js";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {fifo, std::string("/dev/null"), std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    std::future<Result<ReadFile>> opened =
        std::async(std::launch::async, [&] { return ReadFile::open(path); });
    if (opened.wait_for(std::chrono::seconds(20)) !=
        std::future_status::ready) {
      // Lets the blocked open go, so the test can end.
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "open waited";
    }
    Result<ReadFile> file = opened.get();
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.status().code(), Code::kNotFound);
  }
  // An ordinary file reads as usual: the open's O_NONBLOCK stays, and its
  // reads do not see it.
  writeNewFile(dir / "a.js", "abc");
  Result<ReadFile> file = ReadFile::open(dir / "a.js");
  ASSERT_TRUE(file.ok());
  EXPECT_NE(::fcntl(static_cast<int>(file->native()), F_GETFL) & O_NONBLOCK, 0);
  char buffer[4];
  EXPECT_EQ(*file->readAt(0, buffer, sizeof buffer), 3u);
}

// A local program may put anything in a small file's place; nothing but
// an ordinary file is read, and nothing waits or reads on without end.
TEST(FilePosix, SmallFileIsAnOrdinaryFileOnly) {
  TestTempDir dir;
  writeNewFile(dir / "target", "51234\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(TestTempDir::fsPath(dir / "target"),
                                  TestTempDir::fsPath(dir / "link"));
  std::filesystem::create_symlink("/dev/zero",
                                  TestTempDir::fsPath(dir / "zero"));
  std::filesystem::create_symlink(TestTempDir::fsPath(dir / "none"),
                                  TestTempDir::fsPath(dir / "dangling"));
  for (const char* name : {"fifo", "link", "zero", "dangling"}) {
    SCOPED_TRACE(name);
    std::future<Result<std::string>> read = std::async(
        std::launch::async, [&] { return readSmallFile(dir / name, 64); });
    if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ::close(::open((dir / "fifo").c_str(), O_WRONLY | O_NONBLOCK));
      FAIL() << "the read waited";
    }
    Result<std::string> content = read.get();
    ASSERT_FALSE(content.ok());
    EXPECT_NE(content.status().code(), Code::kNotFound);
  }
  EXPECT_FALSE(readSmallFile("/dev/null", 64).ok());
}

tcp_info tcpInfo(const Socket& socket) {
  tcp_info info = {};
  socklen_t size = sizeof info;
  EXPECT_EQ(::getsockopt(static_cast<int>(socket.native()), IPPROTO_TCP,
                         TCP_INFO, &info, &size),
            0);
  return info;
}

// A reply head and a small file go out as one segment; a head with no file
// byte after it (a 304, an empty file) is never held back waiting for one.
// Loopback sends within the call, so whatever is still unsent when the call
// returns is being held.
TEST(FilePosix, HeadSharesTheFilesSegmentAndIsNeverHeldAlone) {
  TestTempDir dir;
  writeNewFile(dir / "small.js", std::string(3000, 's'));
  writeNewFile(dir / "empty.js", "");
  std::optional<SocketPair> pair = connectedPair();
  ASSERT_TRUE(pair);
  Socket& client = pair->client;
  Socket& served = pair->server;

  struct Case {
    const char* file;
    std::uint64_t length;
    std::uint32_t segments;
  };
  const Case cases[] = {
      {"small.js", 3000, 1},
      {"empty.js", 0, 1},
      {"small.js", 0, 1},  // a range of nothing, as for a 304
  };
  const std::string head(300, 'h');
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.length));
    Result<ReadFile> file = ReadFile::open(dir / c.file);
    ASSERT_TRUE(file.ok());
    const std::uint32_t before = tcpInfo(served).tcpi_data_segs_out;
    ASSERT_TRUE(sendFileRange(served, head, *file, 0, c.length).ok());
    const tcp_info after = tcpInfo(served);
    EXPECT_EQ(after.tcpi_notsent_bytes, 0u);
    EXPECT_EQ(after.tcpi_data_segs_out - before, c.segments);

    std::string received;
    char chunk[8192];
    while (received.size() < head.size() + c.length) {
      Result<std::size_t> n = client.receive(
          chunk, sizeof chunk, Clock::now() + std::chrono::seconds(10));
      ASSERT_TRUE(n.ok());
      ASSERT_GT(*n, 0u);
      received.append(chunk, *n);
    }
    EXPECT_EQ(received, head + std::string(c.length, 's'));
  }
}

}  // namespace
}  // namespace platform
