// A bounded soak of the built launcher (label "soak", left out of the
// default runs): for MF_SOAK_SECONDS (60) several clients mix static GETs,
// ranges, 304s, malformed requests, relay calls to the fake services,
// abrupt closes and slow readers. Every reply must be well formed, and
// afterwards the launcher's threads, descriptors and memory must be back
// near where they were before the load; then it stops with relay calls in
// flight. Linux only: the figures come from /proc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/testing/testing.h"
#include "platform/fs.h"
#include "platform/socket.h"
#include "tests/e2e/launcher_fixture.h"
#include "tests/e2e/launcher_process.h"
#include "tests/fakes/fake_services.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using http::testing::Response;
namespace fs = std::filesystem;

constexpr std::size_t kBigBytes = 1 << 20;

std::chrono::seconds soakTime() {
  const char* text = std::getenv("MF_SOAK_SECONDS");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 60;
  return std::chrono::seconds(seconds > 0 ? seconds : 60);
}

// What /proc says of a process.
struct Usage {
  long threads = 0;
  long descriptors = 0;  // besides the upstream pool
  // The upstream client's parked calls: each a TCP connection to the
  // proxy kept for reuse and the socket pair that wakes its multi handle.
  long upstreamPool = 0;
  long rssKiB = 0;
};

// The socket inodes of the process's TCP connections to `port`, and of
// its Unix sockets.
std::vector<std::string> connectionsTo(pid_t pid, std::uint16_t port) {
  std::vector<std::string> inodes;
  for (const char* table : {"/net/tcp", "/net/tcp6"}) {
    std::ifstream in("/proc/" + std::to_string(pid) + table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid,
          timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >>
          retransmits >> uid >> timeout >> inode;
      const std::size_t colon = remote.rfind(':');
      if (colon == std::string::npos) continue;
      if (std::stoul(remote.substr(colon + 1), nullptr, 16) == port) {
        inodes.push_back("socket:[" + inode + "]");
      }
    }
  }
  // Unix sockets: only libcurl's wake-up pairs.
  std::ifstream in("/proc/" + std::to_string(pid) + "/net/unix");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, st, inode;
    fields >> num >> refs >> protocol >> flags >> type >> st >> inode;
    inodes.push_back("socket:[" + inode + "]");
  }
  return inodes;
}

Usage usageOf(pid_t pid, std::uint16_t proxyPort) {
  Usage u;
  const std::vector<std::string> pool = connectionsTo(pid, proxyPort);
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  std::string key;
  while (status >> key) {
    if (key == "Threads:") status >> u.threads;
    if (key == "VmRSS:") status >> u.rssKiB;
  }
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path target = fs::read_symlink(it->path(), ec);
    if (std::find(pool.begin(), pool.end(), target.string()) != pool.end()) {
      ++u.upstreamPool;
    } else {
      ++u.descriptors;
    }
  }
  return u;
}

// Each descriptor and what it is, for a failure message.
std::string describeDescriptors(pid_t pid) {
  std::string out;
  std::error_code ec;
  for (auto it =
           fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    out += " " + it->path().filename().string() + "=" +
           fs::read_symlink(it->path(), ec).string();
  }
  return out;
}

// The process running `program` (a path no other process runs).
pid_t pidRunning(const std::string& program) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && exe == fs::path(program)) return std::stoi(name);
  }
  return -1;
}

// The browser's headers for a same-origin fetch, the only kind the relay
// admits.
std::string fetchHeaders() {
  return "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n"
         "Sec-Fetch-Dest: empty\r\nAccept: */*\r\n";
}

class Soak : public LauncherE2E {
 protected:
  void TearDown() override {
    hold_.release();
    held_.process.reset();
    LauncherE2E::TearDown();
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(held_.port); }

  // Sends `request` on a new connection and reads one reply.
  Response exchange(const std::string& request, bool head = false) {
    platform::Result<platform::Socket> socket =
        platform::connectLoopback(held_.port);
    EXPECT_TRUE(socket.ok()) << socket.status().message();
    if (!socket.ok()) return {};
    EXPECT_TRUE(socket->sendAll(request).ok());
    return http::testing::readResponse(*socket, head, 40s);
  }

  std::string get(const std::string& target, const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extra +
           "Connection: close\r\n\r\n";
  }

  // One action of the mix; a reply not as it must be fails the test.
  void act(int kind, std::mt19937& random) {
    switch (kind) {
      case 0: {  // the game page
        const Response r = exchange(get("/"));
        EXPECT_EQ(r.status, 200) << r.statusLine;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_TRUE(r.header("Content-Security-Policy").has_value());
        break;
      }
      case 1: {  // a range of the big file
        const std::uint64_t start = random() % kBigBytes;
        const std::uint64_t last =
            std::min<std::uint64_t>(kBigBytes - 1, start + random() % 65536);
        const Response r =
            exchange(get("/data.bin", "Range: bytes=" + std::to_string(start) +
                                          "-" + std::to_string(last) + "\r\n"));
        EXPECT_EQ(r.status, 206) << r.statusLine;
        EXPECT_EQ(r.body, big_.substr(start, last - start + 1));
        EXPECT_EQ(r.header("Content-Range"),
                  "bytes " + std::to_string(start) + "-" +
                      std::to_string(last) + "/" + std::to_string(kBigBytes));
        break;
      }
      case 2: {  // not modified
        const Response r = exchange(get(
            "/app.3f2a.js", "If-Modified-Since: " + lastModified_ + "\r\n"));
        EXPECT_EQ(r.status, 304) << r.statusLine;
        EXPECT_TRUE(r.body.empty());
        break;
      }
      case 3: {  // malformed
        static const char* const kBad[] = {
            "GET /index.html HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
            "GARBAGE\r\n\r\n", "GET /index.html HTTP/1.1\r\nBad Header\r\n\r\n",
            "GET index.html HTTP/1.1\r\nHost: a\r\n\r\n",
            ("POST /api/board HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n"
             "Content-Length: 2\r\n\r\n")};
        const Response r = exchange(kBad[random() % std::size(kBad)]);
        EXPECT_EQ(r.status, 400) << r.statusLine;
        break;
      }
      case 4: {  // a relay call
        const Response r = exchange(get("/api/board?page=2", fetchHeaders()));
        // A call the upstream client could not complete is answered 503
        // in the relay's own form: well formed, but counted and printed,
        // since under this load the fakes should answer every call.
        if (r.status == 503) {
          EXPECT_EQ(r.body, R"({"error":"unavailable"})");
          ++relayUnavailable_;
          break;
        }
        EXPECT_EQ(r.status, 200) << r.statusLine << " " << r.body;
        EXPECT_EQ(r.body, R"({"rows":[]})");
        break;
      }
      case 5: {  // abrupt close: part of a request, or a request unread
        platform::Result<platform::Socket> socket =
            platform::connectLoopback(held_.port);
        ASSERT_TRUE(socket.ok());
        const std::string request = get("/data.bin");
        EXPECT_TRUE(socket
                        ->sendAll(random() % 2 == 0
                                      ? request.substr(0, request.size() / 2)
                                      : request)
                        .ok());
        socket->close();
        break;
      }
      default: {  // a slow reader of the big file
        platform::Result<platform::Socket> socket =
            platform::connectLoopback(held_.port);
        ASSERT_TRUE(socket.ok());
        ASSERT_TRUE(socket->sendAll(get("/data.bin")).ok());
        std::string got;
        char buffer[16384];
        for (int i = 0; i < 20; ++i) {
          platform::Result<std::size_t> n = socket->receive(
              buffer, sizeof buffer, platform::Clock::now() + 40s);
          if (!n.ok() || *n == 0) break;
          got.append(buffer, *n);
          std::this_thread::sleep_for(20ms);
        }
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200 ")) << got.substr(0, 80);
        socket->close();  // gone before the end
        break;
      }
    }
  }

  ShellHold hold_;
  HeldLauncher held_;
  std::string big_;
  std::string lastModified_;
  std::atomic<long> relayUnavailable_{0};
};

TEST_F(Soak, MixedLoadLeavesThreadsDescriptorsAndMemoryAtBaseline) {
  if (!whyTestAuthorityCannotBeTrusted().empty()) {
    GTEST_SKIP() << whyTestAuthorityCannotBeTrusted();
  }
  platform::Result<fakes::FakeServices> fake =
      fakes::FakeServices::open(R"({"routes": {
        "/api/board": {"status": 200, "body": "{\"rows\":[]}"},
        "/api/slow": {"status": 200, "body": "{}", "delayHeadersMs": 1500}}})");
  ASSERT_TRUE(fake.ok()) << fake.status().message();
  platform::Result<std::string> state = fakes::stateDirectory();
  ASSERT_TRUE(state.ok());
  const std::string bundle =
      platform::joinPath(*state, "bundle-with-test-ca.pem");

  const Install install = makeInstall("install");
  big_ = fakes::patternBytes(0, kBigBytes);
  writeFile(fromUtf8(install.dir) / "game" / "data.bin", big_);
  writeFile(fromUtf8(install.dir) / "game" / "app.3f2a.js", "let x = 1;\n");
  const std::string appData = makeDir("appdata");
  Environment env = environment(appData, pathIn("record"));
  for (const char* name : {"https_proxy", "NO_PROXY", "no_proxy", "http_proxy",
                           "HTTP_PROXY", "ALL_PROXY", "all_proxy"}) {
    unsetVariable(env, name);
  }
  setVariable(env, "HTTPS_PROXY", fake->proxyUrl());
  // ASan keeps freed memory in quarantine (256 MB by default), which would
  // hide whether the server gives memory back; a small one does not.
  setVariable(env, "ASAN_OPTIONS",
              "quarantine_size_mb=8:malloc_context_size=5");
  held_ = startHeld(install, {}, env, hold_, pathIn("record"), bundle);
  ASSERT_NE(held_.port, 0);
  const pid_t pid = pidRunning(install.launcher);
  ASSERT_GT(pid, 0);

  // Warm up: one of each kind, so that lazily made state (the upstream
  // client, TLS) is in the baseline.
  const Response page = exchange(get("/app.3f2a.js"));
  ASSERT_EQ(page.status, 200);
  lastModified_ = page.header("Last-Modified").value_or("");
  std::mt19937 warm(1);
  for (int kind = 0; kind < 7; ++kind) act(kind, warm);
  const Usage before = usageOf(pid, fake->proxyPort());
  const std::string descriptorsBefore = describeDescriptors(pid);

  const auto end = platform::Clock::now() + soakTime();
  std::atomic<long> actions{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 6; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 random(static_cast<unsigned>(c + 100));
      while (platform::Clock::now() < end && !HasFailure()) {
        act(static_cast<int>(random() % 7), random);
        ++actions;
      }
    });
  }
  Usage peak;
  while (platform::Clock::now() < end && !HasFailure()) {
    const Usage now = usageOf(pid, fake->proxyPort());
    peak.threads = std::max(peak.threads, now.threads);
    peak.descriptors = std::max(peak.descriptors, now.descriptors);
    peak.upstreamPool = std::max(peak.upstreamPool, now.upstreamPool);
    peak.rssKiB = std::max(peak.rssKiB, now.rssKiB);
    std::this_thread::sleep_for(200ms);
  }
  for (std::thread& t : clients) t.join();

  // Back to baseline once every connection has ended on the server's side
  // too: wait for that state, not for a time.
  Usage after = usageOf(pid, fake->proxyPort());
  const auto settle = platform::Clock::now() + 60s;
  while (platform::Clock::now() < settle &&
         (after.threads > before.threads ||
          after.descriptors > before.descriptors)) {
    std::this_thread::sleep_for(100ms);
    after = usageOf(pid, fake->proxyPort());
  }
  std::printf(
      "soak: %ld actions in %lld s (%ld relay calls answered 503); threads %ld "
      "-> peak %ld -> %ld, "
      "descriptors %ld -> peak %ld -> %ld, upstream pool %ld -> peak %ld -> "
      "%ld, RSS %ld KiB -> peak %ld -> %ld\n",
      actions.load(), static_cast<long long>(soakTime().count()),
      relayUnavailable_.load(), before.threads, peak.threads, after.threads,
      before.descriptors, peak.descriptors, after.descriptors,
      before.upstreamPool, peak.upstreamPool, after.upstreamPool, before.rssKiB,
      peak.rssKiB, after.rssKiB);
  EXPECT_LE(after.threads, before.threads);
  EXPECT_LE(after.descriptors, before.descriptors)
      << "before:" << descriptorsBefore
      << "\nafter:" << describeDescriptors(pid);
  // The upstream client keeps a few connections for reuse: bounded, not
  // one per call.
  EXPECT_LE(after.upstreamPool, 3 * 8);
  // Memory: allocator caches and the small quarantine may keep some.
  EXPECT_LE(after.rssKiB, before.rssKiB + 64 * 1024);

  // Stop under relay load: the shell ends while slow calls are upstream.
  std::vector<std::thread> callers;
  for (int c = 0; c < 8; ++c) {
    callers.emplace_back([&] {
      platform::Result<platform::Socket> socket =
          platform::connectLoopback(held_.port);
      if (!socket.ok()) return;
      [[maybe_unused]] platform::Status s =
          socket->sendAll(get("/api/slow", fetchHeaders()));
      std::string rest = http::testing::readUntilClose(*socket);
    });
  }
  while (fake->recording().ok() &&
         fake->recording()->connectTargets.size() < 1 &&
         platform::Clock::now() < held_.deadline) {
    std::this_thread::sleep_for(20ms);
  }
  hold_.release();
  const Outcome stopped = held_.process->wait(held_.deadline);
  for (std::thread& t : callers) t.join();
  EXPECT_TRUE(stopped.ended);
  EXPECT_EQ(stopped.exitCode, 0u);
  EXPECT_EQ(stopped.message, std::nullopt);
}

}  // namespace
}  // namespace e2e
