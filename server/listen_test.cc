#include "server/listen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/fs.h"
#include "platform/test_temp_dir.h"

namespace server {
namespace {

TEST(ParsePortFile, TrimsSignsAndRange) {
  struct Case {
    std::string_view content;
    std::optional<std::uint16_t> want;
  };
  const Case cases[] = {
      {"51234\n", 51234},
      {" \t\r\n51234 \t\r\n", 51234},
      {"\v\f51234", 51234},
      {"\xc2\xa0"
       "51234\xe3\x80\x80",
       51234},  // Unicode spaces
      {"1024", 1024},
      {"65535", 65535},
      {"+2000", 2000},
      {"0002000", 2000},
      {"000000000000000000000000000002000", 2000},
      {"1023", std::nullopt},
      {"65536", std::nullopt},
      {"0", std::nullopt},
      {"-2000", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"20_00", std::nullopt},
      {"0x800", std::nullopt},
      {"2000abc", std::nullopt},
      {"20 00", std::nullopt},
      {"", std::nullopt},
      {" \n", std::nullopt},
      {"++2000", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    EXPECT_EQ(parsePortFile(c.content), c.want);
  }
  // A bound on the whole content, padding included.
  const std::string fits = std::string(maxPortFileBytes - 6, ' ') + "51234\n";
  EXPECT_EQ(parsePortFile(fits), 51234);
  EXPECT_EQ(parsePortFile(" " + fits), std::nullopt);
  EXPECT_EQ(formatPortFile(51234), "51234\n");
}

class ListenTest : public ::testing::Test {
 protected:
  std::string dir() const { return dir_.path(); }
  std::filesystem::path portFile() const {
    return platform::TestTempDir::fsPath(dir_ / "port");
  }
  void writePortFile(const std::string& content) const {
    std::ofstream(portFile(), std::ios::binary) << content;
  }
  std::string readPortFile() const {
    std::ifstream in(portFile(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  platform::TestTempDir dir_;
};

TEST_F(ListenTest, FirstRunRecordsThePortAndLaterRunsReuseIt) {
  std::uint16_t port;
  {
    platform::Result<platform::Listener> first = listen(dir());
    ASSERT_TRUE(first.ok()) << first.status().message();
    port = first->port();
    EXPECT_EQ(readPortFile(), std::to_string(port) + "\n");
    // While it is held, a second copy fails and leaves the file alone.
    platform::Result<platform::Listener> second = listen(dir());
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(readPortFile(), std::to_string(port) + "\n");
  }
  platform::Result<platform::Listener> again = listen(dir());
  ASSERT_TRUE(again.ok()) << again.status().message();
  EXPECT_EQ(again->port(), port);
}

TEST_F(ListenTest, RecordedPortIsUsedWhateverItsSpelling) {
  // Find a port that is free now.
  std::uint16_t port;
  {
    platform::Result<platform::Listener> probe =
        platform::Listener::openLoopback(0);
    ASSERT_TRUE(probe.ok());
    port = probe->port();
  }
  writePortFile(" +0" + std::to_string(port) + "\r\n");
  platform::Result<platform::Listener> listener = listen(dir());
  ASSERT_TRUE(listener.ok()) << listener.status().message();
  EXPECT_EQ(listener->port(), port);
  EXPECT_EQ(readPortFile(), " +0" + std::to_string(port) + "\r\n");
}

TEST_F(ListenTest, Failures) {
  writePortFile("");
  platform::Result<platform::Listener> empty = listen(dir());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.status().message(), "invalid local port");
  EXPECT_EQ(readPortFile(), "");

  writePortFile("80");
  EXPECT_EQ(listen(dir()).status().message(), "invalid local port");
  // Padding beyond the bound is never read, so the port is not found in it.
  writePortFile(std::string(1 << 20, ' ') + "51234\n");
  EXPECT_EQ(listen(dir()).status().message(), "invalid local port");

  // A port that another program holds.
  platform::Result<platform::Listener> holder =
      platform::Listener::openLoopback(0);
  ASSERT_TRUE(holder.ok());
  writePortFile(std::to_string(holder->port()));
  EXPECT_EQ(listen(dir()).status().code(), platform::Code::kAddressInUse);

  // "port" is a directory: the read fails with its own error.
  std::filesystem::remove(portFile());
  std::filesystem::create_directory(portFile());
  platform::Result<platform::Listener> directory = listen(dir());
  ASSERT_FALSE(directory.ok());
  EXPECT_NE(directory.status().code(), platform::Code::kNotFound);
  EXPECT_NE(directory.status().message(), "invalid local port");
}

TEST_F(ListenTest, MissingProfileDirectoryFailsToRecord) {
  platform::Result<platform::Listener> listener = listen(dir_ / "absent");
  ASSERT_FALSE(listener.ok());
}

}  // namespace
}  // namespace server
