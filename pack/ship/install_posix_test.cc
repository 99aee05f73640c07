// install against a game folder that changes under it, and names that a
// Windows disk keeps as one: cases that only the Linux build can set up
// (Wine makes neither FIFOs nor two names that differ in case alone).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include "pack/check/check.h"
#include "pack/ship/install.h"
#include "platform/dir.h"
#include "platform/fs.h"
#include "platform/test_temp_dir.h"

namespace pack {
namespace {

using platform::TestTempDir;

// A game, a browser shell and a launcher that install takes.
struct Inputs {
  explicit Inputs(const TestTempDir& dir) {
    plan.gameDir = dir / "game";
    plan.runtimeDir = dir / "runtime";
    plan.launcher = dir / "MarrowFields.exe";
    EXPECT_TRUE(platform::createDirectories(plan.gameDir, 0755).ok());
    EXPECT_TRUE(platform::createDirectories(
                    platform::joinPath(plan.runtimeDir, "Release"), 0755)
                    .ok());
    platform::writeNewFile(platform::joinPath(plan.gameDir, "index.html"),
                           "<!doctype html><title>x</title>\n", 0644);
    platform::writeNewFile(platform::joinPath(plan.gameDir, "favicon.ico"),
                           "ico", 0644);
    platform::writeNewFile(platform::joinPath(plan.gameDir, "app.js"),
                           "console.log(1);\n", 0644);
    platform::writeNewFile(
        platform::joinPath(platform::joinPath(plan.runtimeDir, "Release"),
                           "cefclient.exe"),
        "MZ shell", 0755);
    platform::writeNewFile(plan.launcher, "MZ launcher", 0755);
  }
  InstallPlan plan;
};

// Between the check and the copy, a local program renames a FIFO over a
// file again and again. Every install ends on its own: whole, or refused
// with the file named. A copy that opened the FIFO to read would wait for
// a writer for ever.
TEST(InstallPosix, FifoSwappedInDuringTheCopyNeverHoldsItUp) {
  TestTempDir dir;
  Inputs in(dir);
  platform::Result<Report> report = checkGame(in.plan.gameDir);
  ASSERT_TRUE(report.ok()) << report.status().message();
  ASSERT_EQ(report->errors(), 0u);

  const std::string file = platform::joinPath(in.plan.gameDir, "app.js");
  const std::string fifo = dir / "fifo";
  const std::string aside = dir / "aside";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      // The FIFO in the file's place, then the file back.
      std::rename(file.c_str(), aside.c_str());
      std::rename(fifo.c_str(), file.c_str());
      std::this_thread::yield();
      std::rename(file.c_str(), fifo.c_str());
      std::rename(aside.c_str(), file.c_str());
      std::this_thread::yield();
    }
  });
  // Lets a copy that waits on the FIFO go, wherever the FIFO is now, so
  // the test ends and fails instead of hanging.
  auto release = [&] {
    for (const std::string& path : {file, fifo, aside}) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  };

  int refusedAtTheFifo = 0;
  int installed = 0;
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int run = 0; run < 400 && refusedAtTheFifo < 5 &&
                    std::chrono::steady_clock::now() < until;
       ++run) {
    InstallPlan plan = in.plan;
    plan.outDir = dir / ("out" + std::to_string(run));
    std::future<platform::Status> done = std::async(
        std::launch::async, [&] { return assembleInstall(plan, *report); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      stop = true;
      swapper.join();
      release();
      done.wait();
      FAIL() << "install waited on the FIFO in the game folder (run " << run
             << ")";
    }
    const platform::Status s = done.get();
    if (s.ok()) {
      ++installed;
    } else {
      // Refused at the FIFO, or in the moment no file was there.
      EXPECT_NE(s.message().find(file), std::string::npos) << s.message();
      if (s.message().find("not an ordinary file") != std::string::npos) {
        ++refusedAtTheFifo;
      }
    }
    ASSERT_TRUE(platform::removeTree(plan.outDir).ok());
  }
  stop = true;
  swapper.join();
  EXPECT_GT(refusedAtTheFifo, 0) << installed << " installs, none met the FIFO";
}

// Two names a Windows disk takes for one: the player would get one file
// where the build had two. The check names them as an error; install
// refuses them even when that error is allowed, and in the browser
// shell's folder, which the check never reads.
TEST(InstallPosix, RefusesNamesThatDifferOnlyInLetterCase) {
  TestTempDir dir;
  Inputs in(dir);
  platform::writeNewFile(platform::joinPath(in.plan.gameDir, "App.js"),
                         "console.log(2);\n", 0644);
  platform::Result<Report> report = checkGame(in.plan.gameDir);
  ASSERT_TRUE(report.ok()) << report.status().message();
  ASSERT_EQ(report->errors(), 1u);
  for (Finding& f : report->findings) f.allowed = "the studio says so";

  InstallPlan plan = in.plan;
  plan.outDir = dir / "out";
  platform::Status s = assembleInstall(plan, *report);
  EXPECT_NE(s.message().find("App.js and "), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("app.js differ only in letter case"),
            std::string::npos)
      << s.message();
  EXPECT_EQ(platform::exists(plan.outDir).code(), platform::Code::kNotFound);

  ASSERT_TRUE(
      platform::removeFile(platform::joinPath(in.plan.gameDir, "App.js")).ok());
  report = checkGame(in.plan.gameDir);
  ASSERT_TRUE(report.ok());
  ASSERT_EQ(report->errors(), 0u);
  const std::string release = platform::joinPath(in.plan.runtimeDir, "Release");
  platform::writeNewFile(platform::joinPath(release, "LOCALES.pak"), "a", 0644);
  platform::writeNewFile(platform::joinPath(release, "locales.pak"), "b", 0644);
  s = assembleInstall(plan, *report);
  EXPECT_NE(s.message().find("LOCALES.pak and "), std::string::npos)
      << s.message();
  EXPECT_NE(s.message().find("locales.pak differ only"), std::string::npos)
      << s.message();
}

}  // namespace
}  // namespace pack
