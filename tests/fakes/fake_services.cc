#include "tests/fakes/fake_services.h"

#include <charconv>
#include <cstdio>
#include <sstream>

#include "http/text.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/socket.h"

namespace fakes {
namespace {

using platform::Code;
using platform::Result;
using platform::Status;

// A control command answers at once, or after a wait the command itself
// bounds; this only keeps a wedged daemon from hanging a test for ever.
constexpr std::chrono::seconds kControlLimit{120};

std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

template <typename T>
bool parseNumber(std::string_view text, T& out) {
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, out);
  return error == std::errc() && ptr == end;
}

class LogReader {
 public:
  explicit LogReader(std::string_view text) : text_(text) {}
  bool done() const { return text_.empty(); }
  std::optional<std::string_view> line() {
    const std::size_t end = text_.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view out = text_.substr(0, end);
    text_.remove_prefix(end + 1);
    return out;
  }
  std::optional<std::string_view> bytes(std::size_t n) {
    if (text_.size() < n) return std::nullopt;
    std::string_view out = text_.substr(0, n);
    text_.remove_prefix(n);
    return out;
  }

 private:
  std::string_view text_;
};

Status malformed(std::string_view what) {
  return Status(Code::kInvalid,
                "fake services: malformed recording: " + std::string(what));
}

Result<Recording> parseRecording(std::string_view text) {
  Recording out;
  LogReader reader(text);
  while (!reader.done()) {
    std::optional<std::string_view> line = reader.line();
    if (!line) return malformed("unended line");
    std::vector<std::string> w = words(*line);
    if (w.empty()) return malformed("empty line");
    const std::string& kind = w[0];
    if (kind == "connection" && w.size() == 5) {
      RecordedConnection c;
      if (!parseNumber(w[1], c.id) || !parseNumber(w[2], c.clientPort)) {
        return malformed(*line);
      }
      c.alpn = w[3];
      c.serverName = w[4];
      out.connections.push_back(std::move(c));
    } else if (kind == "closed" && w.size() == 2) {
      int id = 0;
      if (!parseNumber(w[1], id)) return malformed(*line);
      out.closedConnections.push_back(id);
    } else if (kind == "tls-failed") {
      out.tlsFailures.emplace_back(*line);
    } else if (kind == "connect" && w.size() == 3) {
      out.connectTargets.push_back(w[2]);
    } else if (kind == "proxy-request") {
      out.proxyRequests.emplace_back(*line);
    } else if (kind == "request" && w.size() == 6) {
      RecordedRequest r;
      int chunked = 0, complete = 0, headerCount = 0;
      std::size_t bodyBytes = 0;
      if (!parseNumber(w[1], r.connection) || !parseNumber(w[2], chunked) ||
          !parseNumber(w[3], complete) || !parseNumber(w[4], headerCount) ||
          !parseNumber(w[5], bodyBytes)) {
        return malformed(*line);
      }
      r.chunked = chunked != 0;
      r.complete = complete != 0;
      std::optional<std::string_view> requestLine = reader.line();
      if (!requestLine) return malformed("request line");
      std::vector<std::string> parts = words(*requestLine);
      if (parts.size() == 3) {
        r.method = parts[0];
        r.target = parts[1];
        r.version = parts[2];
      }
      for (int i = 0; i < headerCount; ++i) {
        std::optional<std::string_view> header = reader.line();
        if (!header) return malformed("header line");
        const std::size_t colon = header->find(':');
        if (colon == std::string_view::npos) {
          r.headers.emplace_back(std::string(*header), std::string());
        } else {
          r.headers.emplace_back(
              std::string(header->substr(0, colon)),
              std::string(http::trimOws(header->substr(colon + 1))));
        }
      }
      std::optional<std::string_view> body = reader.bytes(bodyBytes + 1);
      if (!body || body->back() != '\n') return malformed("request body");
      r.body = std::string(body->substr(0, bodyBytes));
      out.requests.push_back(std::move(r));
    } else {
      return malformed(*line);
    }
  }
  return out;
}

Result<std::uint16_t> controlPort() {
  Result<std::string> dir = stateDirectory();
  if (!dir.ok()) return dir.status();
  Result<std::string> text =
      platform::readWholeFile(platform::joinPath(*dir, "control-port"));
  if (!text.ok()) {
    return Status(Code::kNotFound,
                  "fake services are not running (no control-port in " + *dir +
                      "): run them with `python3 tests/fakes/fake_services.py "
                      "start --dir <that folder>`, or through ctest");
  }
  std::string digits = std::string(http::trimOws(*text));
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) {
    digits.pop_back();
  }
  std::uint16_t port = 0;
  if (!parseNumber(digits, port)) {
    return Status(Code::kInvalid, "fake services: bad control-port file");
  }
  return port;
}

Result<std::string> askPort(std::uint16_t port, const std::string& line) {
  Result<platform::Socket> socket = platform::connectLoopback(port);
  if (!socket.ok()) {
    return Status(socket.status().code(),
                  "fake services: cannot reach the control port: " +
                      socket.status().message());
  }
  Status sent = socket->sendAll(line + "\n");
  if (!sent.ok()) return sent;
  const platform::Deadline deadline = platform::Clock::now() + kControlLimit;
  std::string answer;
  char buffer[65536];
  while (true) {
    Result<std::size_t> got = socket->receive(buffer, sizeof buffer, deadline);
    if (!got.ok()) return got.status();
    if (*got == 0) break;
    answer.append(buffer, *got);
  }
  if (answer.starts_with("error")) {
    return Status(Code::kOther, "fake services: " + answer);
  }
  return answer;
}

}  // namespace

std::vector<std::string> RecordedRequest::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (http::equalsIgnoringCase(n, name)) out.push_back(v);
  }
  return out;
}

Result<std::string> stateDirectory() {
  if (std::optional<std::string> set = platform::getEnv("MF_FAKES_STATE")) {
    if (!set->empty()) return *set;
  }
  Result<std::string> program = platform::executablePath();
  if (!program.ok()) return program.status();
  std::string dir = platform::parentPath(*program);
  while (!dir.empty()) {
    const std::string candidate = platform::joinPath(
        platform::joinPath(platform::joinPath(dir, "tests"), "fakes"), "state");
    if (platform::isDirectory(candidate).ok()) return candidate;
    std::string up = platform::parentPath(dir);
    if (up == dir) break;
    dir = std::move(up);
  }
  return Status(Code::kNotFound,
                "fake services: no tests/fakes/state above " + *program);
}

Result<FakeServices> FakeServices::open(std::string_view script) {
  Result<std::uint16_t> port = controlPort();
  if (!port.ok()) return port.status();
  Result<std::string> dir = stateDirectory();
  if (!dir.ok()) return dir.status();

  FakeServices session;
  session.controlPort_ = *port;
  session.authorityFile_ = platform::joinPath(*dir, "ca.pem");
  Result<std::string> hosts = askPort(*port, "hosts");
  if (!hosts.ok()) return hosts.status();
  std::vector<std::string> names = words(*hosts);
  session.hosts_.assign(names.begin() + (names.empty() ? 0 : 1), names.end());

  std::string oneLine(script);
  for (char& c : oneLine) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  Result<std::string> opened = askPort(*port, "open " + oneLine);
  if (!opened.ok()) return opened.status();
  std::vector<std::string> w = words(*opened);
  if (w.size() != 4 || w[0] != "ok" || !parseNumber(w[1], session.session_) ||
      !parseNumber(w[2], session.httpsPort_) ||
      !parseNumber(w[3], session.proxyPort_)) {
    return Status(Code::kInvalid,
                  "fake services: unexpected answer " + *opened);
  }
  return session;
}

FakeServices::FakeServices(FakeServices&& other) noexcept
    : controlPort_(other.controlPort_),
      session_(std::exchange(other.session_, 0)),
      httpsPort_(other.httpsPort_),
      proxyPort_(other.proxyPort_),
      authorityFile_(std::move(other.authorityFile_)),
      hosts_(std::move(other.hosts_)) {}

FakeServices::~FakeServices() {
  if (session_ != 0) {
    Result<std::string> closed = ask("close " + std::to_string(session_));
    (void)closed;  // a session left open is dropped by the daemon later
  }
}

Result<std::string> FakeServices::ask(const std::string& line) const {
  return askPort(controlPort_, line);
}

std::string FakeServices::url(std::string_view pathAndQuery) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) +
         std::string(pathAndQuery);
}

std::string FakeServices::proxyUrl() const {
  return "http://127.0.0.1:" + std::to_string(proxyPort_);
}

Result<Recording> FakeServices::recording() const {
  Result<std::string> answer = ask("log " + std::to_string(session_));
  if (!answer.ok()) return answer.status();
  const std::size_t end = answer->find('\n');
  std::vector<std::string> head = words(answer->substr(0, end));
  std::size_t bytes = 0;
  if (end == std::string::npos || head.size() != 2 || head[0] != "ok" ||
      !parseNumber(head[1], bytes) || answer->size() - end - 1 != bytes) {
    return Status(Code::kInvalid, "fake services: unexpected log answer");
  }
  return parseRecording(std::string_view(*answer).substr(end + 1));
}

Status FakeServices::release() const {
  Result<std::string> answer = ask("release " + std::to_string(session_));
  return answer.ok() ? Status() : answer.status();
}

namespace {

Status waitAnswer(const Result<std::string>& answer, std::string_view what) {
  if (!answer.ok()) return answer.status();
  if (answer->starts_with("ok")) return Status();
  return Status(Code::kTimeout, "fake services: waited in vain for " +
                                    std::string(what) + ": " + *answer);
}

}  // namespace

Status FakeServices::waitForRequests(int count,
                                     std::chrono::milliseconds limit) const {
  return waitAnswer(
      ask("wait-requests " + std::to_string(session_) + " " +
          std::to_string(count) + " " + std::to_string(limit.count())),
      "requests");
}

Status FakeServices::waitForConnects(int count,
                                     std::chrono::milliseconds limit) const {
  return waitAnswer(
      ask("wait-connects " + std::to_string(session_) + " " +
          std::to_string(count) + " " + std::to_string(limit.count())),
      "tunnels");
}

Status FakeServices::waitForClosedConnections(
    int count, std::chrono::milliseconds limit) const {
  return waitAnswer(
      ask("wait-closed " + std::to_string(session_) + " " +
          std::to_string(count) + " " + std::to_string(limit.count())),
      "closed connections");
}

Status FakeServices::waitForBodyBytes(std::uint64_t bytes,
                                      std::chrono::milliseconds limit) const {
  return waitAnswer(
      ask("wait-body " + std::to_string(session_) + " " +
          std::to_string(bytes) + " " + std::to_string(limit.count())),
      "body bytes");
}

std::string patternBytes(std::uint64_t from, std::size_t count) {
  std::string out(count, '\0');
  for (std::size_t i = 0; i < count; ++i) out[i] = patternByte(from + i);
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace fakes
