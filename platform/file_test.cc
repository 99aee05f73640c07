/*
 * Checks the file interface behaviours that must hold on every platform: telling kinds of entry
 * apart, positioned reads, sending a range to a socket, bounded small reads, file identity and
 * name comparison. The tests that touch the disk each build their entries in a temporary directory
 * of their own, so no test depends on another. The largest one carries one open file through reads
 * and then through a connected socket pair, where a second thread collects the bytes for
 * comparison with the source.
 */
#include "platform/file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/fs.h"
#include "platform/test_socket_pair.h"
#include "platform/test_temp_dir.h"

namespace platform {
namespace {

TEST(File, EntryKindsWithoutFollowingLinks) {
  TestTempDir dir;
  const std::string file = joinPath(dir.path(), "a.js");
  const std::string sub = joinPath(dir.path(), "folder.js");
  writeNewFile(file, "x");
  ASSERT_TRUE(createDirectories(sub, 0700).ok());

  EXPECT_EQ(*entryKind(file), EntryKind::kRegular);
  // The directory is named like a script, so a kind guessed from the extension would fail here.
  EXPECT_EQ(*entryKind(sub), EntryKind::kDirectory);
  EXPECT_EQ(*statKind(sub), EntryKind::kDirectory);
  Result<EntryKind> missing = entryKind(joinPath(dir.path(), "none.js"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.status().code(), Code::kNotFound);

  // The last prefix is the path itself, and every other one a directory.
  const std::vector<std::string> prefixes = pathPrefixes(file);
  // With fewer than two prefixes the loop below would check nothing and still pass.
  ASSERT_GE(prefixes.size(), 2u);
  EXPECT_EQ(prefixes.back(), file);
  for (std::size_t i = 0; i + 1 < prefixes.size(); ++i) {
    SCOPED_TRACE(prefixes[i]);
    EXPECT_EQ(*statKind(prefixes[i]), EntryKind::kDirectory);
  }
}

TEST(File, ReadsFromTheOpenFileAndSendsARange) {
  TestTempDir dir;
  const std::string path = joinPath(dir.path(), "data.bin");
  std::string content;
  // 7 is odd, so the bytes run through all 256 values before repeating, and a read from a wrong
  // offset shows unless it is off by a multiple of 256. Byte 1000, for example, is 7000 mod 256 =
  // 88, while byte 0 is 0.
  for (int i = 0; i < 300000; ++i) content += static_cast<char>(i * 7);
  writeNewFile(path, content);

  Result<ReadFile> file = ReadFile::open(path);
  ASSERT_TRUE(file.ok()) << file.status().message();
  Result<FileInfo> info = file->info();
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->size, content.size());
  ASSERT_TRUE(info->modified.has_value());
  const auto age = std::chrono::system_clock::now() - *info->modified;
  // An hour is loose enough for coarse file times, yet a mistaken epoch would miss by years.
  EXPECT_LT(std::chrono::abs(age), std::chrono::hours(1));

  char buffer[10];
  // Ten bytes are asked for where four remain: a short count is a success, and zero marks the end.
  EXPECT_EQ(*file->readAt(content.size() - 4, buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), content.substr(content.size() - 4));
  EXPECT_EQ(*file->readAt(content.size(), buffer, sizeof buffer), 0u);

  // Another program may still write and delete the file we hold open.
  {
    // Nothing is appended, so the size and bytes compared further down still hold.
    std::ofstream other(TestTempDir::fsPath(path),
                        std::ios::binary | std::ios::app);
    EXPECT_TRUE(other.good());
  }

  std::optional<SocketPair> pair = connectedPair();
  ASSERT_TRUE(pair);
  Socket& client = pair->client;
  Socket& served = pair->server;
  std::string received;
  // The reader must run while the sends do, or a full socket buffer could stall them. It alone
  // touches `received` until the join.
  std::thread reader([&] {
    char chunk[65536];
    for (;;) {
      Result<std::size_t> n = client.receive(
          chunk, sizeof chunk, Clock::now() + std::chrono::seconds(10));
      if (!n.ok() || *n == 0) return;
      received.append(chunk, *n);
    }
  });
  // A head first, then more than one piece of the file.
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  EXPECT_TRUE(sendFileRange(served, head, *file, 1000, 250000).ok());
  // Past the end of the file: an error, not a short success.
  EXPECT_FALSE(sendFileRange(served, *file, content.size() - 10, 20).ok());
  // Ends the stream, so the reader's receive returns 0 and the join need not wait for the timeout.
  served.shutdownSend();
  reader.join();
  EXPECT_EQ(received.substr(0, head.size()), head);
  received.erase(0, head.size());
  EXPECT_EQ(received.substr(0, 250000), content.substr(1000, 250000));
  EXPECT_EQ(received.substr(250000, 10), content.substr(content.size() - 10));

  Result<ReadFile> gone = ReadFile::open(joinPath(dir.path(), "gone.bin"));
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.status().code(), Code::kNotFound);
}

TEST(File, SmallFileReadsAtMostOneByteMoreThanTheBound) {
  TestTempDir dir;
  writeNewFile(dir / "short", "51234\n");
  writeNewFile(dir / "long", std::string(100000, '7'));
  ASSERT_TRUE(createDirectories(dir / "folder", 0700).ok());

  EXPECT_EQ(*readSmallFile(dir / "short", 64), "51234\n");
  // The extra byte lets a caller tell a file over the bound from one that exactly fills it.
  EXPECT_EQ(*readSmallFile(dir / "long", 64), std::string(65, '7'));
  EXPECT_EQ(readSmallFile(dir / "none", 64).status().code(), Code::kNotFound);
  // A path that goes through an ordinary file as if it were a directory counts as absent.
  EXPECT_EQ(readSmallFile(dir / "short" + "/x", 64).status().code(),
            Code::kNotFound);
  // Present but not readable as a file: an error of its own, not absence.
  Result<std::string> folder = readSmallFile(dir / "folder", 64);
  ASSERT_FALSE(folder.ok());
  EXPECT_NE(folder.status().code(), Code::kNotFound);
}

TEST(File, IdentityIsTheFilesWhateverItsName) {
  TestTempDir dir;
  writeNewFile(dir / "a.html", "x");
  writeNewFile(dir / "b.html", "x");
  Result<ReadFile> file = ReadFile::open(dir / "a.html");
  ASSERT_TRUE(file.ok());
  const FileId id = file->info()->id;
  EXPECT_EQ(*entryId(dir / "a.html"), id);
  // Equal contents do not make equal identities.
  EXPECT_NE(*entryId(dir / "b.html"), id);
  // Taking the error code instead of an exception lets file systems without hard links skip this
  // check.
  std::error_code noLink;
  std::filesystem::create_hard_link(TestTempDir::fsPath(dir / "a.html"),
                                    TestTempDir::fsPath(dir / "c.html"),
                                    noLink);
  if (!noLink) {
    EXPECT_EQ(*entryId(dir / "c.html"), id);
  }
  EXPECT_EQ(entryId(dir / "none.html").status().code(), Code::kNotFound);
  EXPECT_TRUE(*file->hasName("a.html"));
}

TEST(File, FoldNameCaseMeetsWhereWindowsNamesMeet) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"app.js", "App.JS", true},
      {"caf\xc3\xa9.png", "CAF\xc3\x89.PNG", true},  // é, É
      {"\xcf\x89.json", "\xce\xa9.json", true},      // ω, Ω
      {"\xd0\xb4.txt", "\xd0\x94.txt", true},        // д, Д
      {"stra\xc3\x9f"
       "e",
       "STRASSE", false},                               // ß has no capital
      {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80", false},  // past U+FFFF
      {"a.js", "a.js ", false},
      {"\xff.js", "\xfe.js", false},  // not UTF-8: kept apart
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    // Only equality is compared, so the test does not fix which letter case the folding yields.
    EXPECT_EQ(foldNameCase(c.a) == foldNameCase(c.b), c.same);
  }
  // A name that is not UTF-8 comes back whole, with even its ASCII letters unfolded.
  EXPECT_EQ(foldNameCase("\xff.js"), "\xff.js");
}

TEST(File, DeviceNamesAreTheSystemsToName) {
  // Numbered ports start at 1 on every system that has device names.
  EXPECT_FALSE(isDeviceName("COM0.js"));
  EXPECT_FALSE(isDeviceName("index.html"));
}

}  // namespace
}  // namespace platform
