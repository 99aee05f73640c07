#include "server/listen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/test_env.h"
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

  // Only an empty file is no record: white space alone is still a file
  // someone wrote, and invalid.
  EXPECT_EQ(readPortRecord("").kind, PortRecord::kNone);
  EXPECT_EQ(readPortRecord(" \n").kind, PortRecord::kInvalid);
  EXPECT_EQ(readPortRecord("0").kind, PortRecord::kInvalid);
  const PortRecord recorded = readPortRecord("51234\n");
  EXPECT_EQ(recorded.kind, PortRecord::kPort);
  EXPECT_EQ(recorded.port, 51234);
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

// The names in the profile folder, to see that nothing is left beside
// "port".
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(
           platform::TestTempDir::fsPath(dir))) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An older launcher wrote "port" in place, and a failed first write left
// it empty: that is no record, and this start records its port.
TEST_F(ListenTest, EmptyPortFileIsReplacedByARecord) {
  writePortFile("");
  std::uint16_t port;
  {
    platform::Result<platform::Listener> first = listen(dir());
    ASSERT_TRUE(first.ok()) << first.status().message();
    port = first->port();
  }
  EXPECT_EQ(readPortFile(), std::to_string(port) + "\n");
  EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"port"});
  platform::Result<platform::Listener> again = listen(dir());
  ASSERT_TRUE(again.ok()) << again.status().message();
  EXPECT_EQ(again->port(), port);
}

// Another copy started at the same moment recorded its port between this
// one's read and its rename: the record it made stays, and this start
// fails as when the other copy had created the file first.
TEST_F(ListenTest, ARecordMadeMeanwhileIsNeverReplaced) {
  for (const bool wasEmpty : {false, true}) {
    SCOPED_TRACE(wasEmpty ? "over an empty file" : "no file");
    std::filesystem::remove(portFile());
    if (wasEmpty) writePortFile("");
    platform::Result<platform::Listener> listener =
        listen(dir(), [&](const std::string&) {
          std::filesystem::remove(portFile());
          writePortFile("51234\n");
        });
    EXPECT_FALSE(listener.ok());
    EXPECT_EQ(readPortFile(), "51234\n");
    EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"port"});
  }
}

// Killed between the write and the rename (a crash, the player's task
// manager): no "port" at all, so the next start records one, whatever
// the killed one left beside it.
TEST(ListenKilled, BeforeTheRenameLeavesNoRecord) {
  // Where death tests run this body again in a new process (Windows),
  // that process must find the same folder, and make none of its own.
  constexpr char kFolder[] = "MF_LISTEN_KILLED_FOLDER";
  std::optional<platform::TestTempDir> made;
  std::optional<std::string> folder = platform::getEnv(kFolder);
  if (!folder) folder = made.emplace().path();
  platform::setEnvironmentVariable(kFolder, *folder);
  EXPECT_EXIT(
      {
        [[maybe_unused]] platform::Result<platform::Listener> never = listen(
            *folder, [](const std::string&) { platform::exitImmediately(7); });
      },
      ::testing::ExitedWithCode(7), "");
  platform::setEnvironmentVariable(kFolder, std::nullopt);

  const std::vector<std::string> left = namesIn(*folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0], "port");
  platform::Result<platform::Listener> next = listen(*folder);
  ASSERT_TRUE(next.ok()) << next.status().message();
  platform::Result<std::string> recorded =
      platform::readWholeFile(platform::joinPath(*folder, "port"));
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ(*recorded, std::to_string(next->port()) + "\n");
}

TEST_F(ListenTest, MissingProfileDirectoryFailsToRecord) {
  platform::Result<platform::Listener> listener = listen(dir_ / "absent");
  ASSERT_FALSE(listener.ok());
}

}  // namespace
}  // namespace server
