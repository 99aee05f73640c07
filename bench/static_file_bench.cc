// Serves one big game file through the whole local server (gate, file
// responder, connection) and prints the throughput and the process's peak
// memory before and after, so a copy of the file held in memory shows.
//
//   static_file_bench [MiB]      (default 512)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/peak_memory.h"
#include "http/server.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "server/game_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sends the request and reads the reply to its end; the body's byte count.
std::uint64_t fetch(std::uint16_t port, const std::string& request) {
  // Counts all bytes received, status line and header fields included, so a full reply comes to
  // more than the file's size. A failed connect or send gives 0.
  platform::Result<platform::Socket> s = platform::connectLoopback(port);
  if (!s.ok() || !s->sendAll(request).ok()) return 0;
  std::string head;
  std::uint64_t total = 0;
  // The body is overwritten here and never kept, so the client, which shares the process with the
  // server, adds little to the peak being measured. Being static, it allows one fetch at a time.
  static char buffer[1 << 16];
  for (;;) {
    // The deadline is set anew for each receive: 60 seconds bound one wait, not the whole
    // transfer.
    platform::Result<std::size_t> n = s->receive(
        buffer, sizeof buffer, Clock::now() + std::chrono::seconds(60));
    // An error and the end of the stream both stop the loop, and the bytes counted so far are
    // returned.
    if (!n.ok() || *n == 0) break;
    total += *n;
  }
  return total;
}

double mib(std::uint64_t bytes) {
  return static_cast<double>(bytes) / (1 << 20);
}

}  // namespace

int main(int argc, char** argv) {
  platform::ignoreSigpipe();
  const std::uint64_t sizeMiB =
      argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const std::uint64_t size = sizeMiB << 20;
  const auto dir =
      std::filesystem::temp_directory_path() / "mf_static_file_bench";
  std::filesystem::create_directories(dir);
  const auto file = dir / "level.5e1f.bin";
  { std::ofstream(file, std::ios::binary); }
  // Grows the empty file to its full length without writing any data, so the set-up passes no
  // large buffer through this process's memory.
  std::filesystem::resize_file(file, size);  // sparse where the system can

  platform::Result<platform::Listener> listener =
      platform::Listener::openLoopback(0);
  if (!listener.ok()) return 1;
  // Port 0 lets the system choose, so the host string can only be built once the listener is open.
  const std::uint16_t port = listener->port();
  auto gate = std::make_shared<server::GameServer>();
  gate->host = "127.0.0.1:" + std::to_string(port);
  gate->root = dir.string();
  http::Server server(http::ServerSettings(), gate);
  if (!server.start(*listener).ok()) return 1;

  // fetch reads until the connection ends, so it relies on the server closing after the reply.
  const std::string host = "Host: " + gate->host + "\r\nConnection: close\r\n";
  // Taken with the server already running, so its start-up memory belongs to the baseline and not
  // to the growth.
  const std::uint64_t before = bench::peakResidentBytes();
  const auto start = Clock::now();
  const std::uint64_t got =
      fetch(port, "GET /level.5e1f.bin HTTP/1.1\r\n" + host + "\r\n");
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  // Both ends of a byte range are inclusive, hence the -1: with 512 MiB it asks for
  // 268435456-269484543, exactly 1 MiB from the middle.
  const std::uint64_t rangeBytes =
      fetch(port, "GET /level.5e1f.bin HTTP/1.1\r\n" + host +
                      "Range: bytes=" + std::to_string(size / 2) + "-" +
                      std::to_string(size / 2 + (1 << 20) - 1) + "\r\n\r\n");
  const std::uint64_t after = bench::peakResidentBytes();
  // The server stops before its folder is removed.
  [[maybe_unused]] platform::Status stopped =
      server.shutdown(Clock::now() + std::chrono::seconds(2));
  std::filesystem::remove_all(dir);

  std::printf("file            %.0f MiB\n", mib(size));
  std::printf("reply bytes     %.1f MiB in %.3f s: %.0f MiB/s\n", mib(got),
              seconds, mib(got) / seconds);
  std::printf("1 MiB range     %.3f MiB of reply\n", mib(rangeBytes));
  std::printf(
      "peak memory     %.1f MiB before, %.1f MiB after (grew %.1f MiB)\n",
      mib(before), mib(after), mib(after - before));
  // Strictly greater, because the head comes on top of the body. The range reply is printed but
  // does not affect the exit code.
  return got > size ? 0 : 1;
}
