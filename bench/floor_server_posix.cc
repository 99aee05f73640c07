// The least a thread-per-connection file server can do for a keep-alive
// GET, as the floor that bench/compare.sh measures the launcher against:
// accept, a thread per connection, recv, the request line only, stat, open,
// fstat, the head, sendfile, close. No time-outs, no header fields read,
// no checks beyond the path staying in the folder; never for real use.
//
//   floor_server PORT_FILE ROOT
//
// Listens on 127.0.0.1, any free port, and writes the port to PORT_FILE.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

namespace {

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

bool sendAll(int fd, std::string_view data, int flags) {
  while (!data.empty()) {
    const ssize_t sent = ::send(fd, data.data(), data.size(), flags);
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// One reply; false when the connection is to end.
bool answer(int fd, const std::string& root, std::string_view line) {
  // "GET /name HTTP/1.1": the name between the two spaces.
  const std::size_t from = line.find(' ');
  const std::size_t to =
      from == std::string_view::npos ? from : line.find(' ', from + 1);
  if (to == std::string_view::npos) return false;
  const std::string_view name = line.substr(from + 1, to - from - 1);
  if (!name.starts_with('/') || name.find("..") != std::string_view::npos) {
    return sendAll(fd, kNotFound, 0);
  }
  const std::string path = root + std::string(name);
  struct stat entry = {};
  if (::stat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
    return sendAll(fd, kNotFound, 0);
  }
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return sendAll(fd, kNotFound, 0);
  struct stat st = {};
  bool ok = ::fstat(file, &st) == 0;
  if (ok) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
        "Content-Length: " +
        std::to_string(st.st_size) + "\r\n\r\n";
    ok = sendAll(fd, head, st.st_size > 0 ? MSG_MORE : 0);
    off_t offset = 0;
    while (ok && offset < st.st_size) {
      const ssize_t sent = ::sendfile(
          fd, file, &offset, static_cast<std::size_t>(st.st_size - offset));
      ok = sent > 0;
    }
  }
  ::close(file);
  return ok;
}

void serve(int fd, const std::string& root) {
  std::string buffer;
  char chunk[16384];
  for (;;) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (buffer.size() > 65536) break;
      const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(got));
      continue;
    }
    const std::string_view head(buffer.data(), end);
    if (!answer(fd, root, head.substr(0, head.find("\r\n")))) break;
    buffer.erase(0, end + 4);
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_server PORT_FILE ROOT\n");
    return 2;
  }
  // A client that goes away mid-reply ends its connection, not the server.
  std::signal(SIGPIPE, SIG_IGN);
  const std::string root = argv[2];
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener, 1024) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) !=
          0) {
    std::perror("listen");
    return 1;
  }
  if (FILE* out = std::fopen(argv[1], "w")) {
    std::fprintf(out, "%u\n", ntohs(address.sin_port));
    std::fclose(out);
  }
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // As every server of its kind does for small replies.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread(serve, fd, root).detach();
  }
}
