#include "pack/smoke/probe.h"

#include <algorithm>
#include <deque>
#include <set>

#include "http/reply_parser.h"
#include "http/text.h"
#include "pack/scan/chromium_path.h"
#include "pack/scan/references.h"
#include "pack/scan/url.h"
#include "relay/routes.h"
#include "server/cache_rule.h"

namespace pack {
namespace {

// A reply head bigger than this is no answer of the launcher's.
constexpr std::uint32_t kMaxHeadBytes = 64 * 1024;
// Pages, styles and scripts bigger than this are not scanned, as in the
// check.
constexpr std::size_t kMaxScanBytes = 32 * 1024 * 1024;
// More files than any game's page refers to; a bound on a runaway crawl.
constexpr std::size_t kMaxFetches = 5000;
// One file, even a big one from a slow disk, comes well within this.
constexpr std::chrono::seconds kFetchTimeout{30};

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

// Matches by prefix, so "text/html; charset=utf-8" still counts as HTML. The comparison is
// case-sensitive, and nullopt means the file is fetched but not searched for references.
std::optional<TextKind> scannedKind(std::string_view contentType) {
  if (contentType.starts_with("text/html")) return TextKind::kHtml;
  if (contentType.starts_with("text/css")) return TextKind::kCss;
  if (contentType.starts_with("text/javascript")) return TextKind::kScript;
  if (contentType.starts_with("application/json")) return TextKind::kJson;
  return std::nullopt;
}

}  // namespace

std::optional<StartUrl> findStartUrl(const std::vector<std::string>& args) {
  constexpr std::string_view kFlag = "--url=";
  constexpr std::string_view kOrigin = "http://127.0.0.1:";
  for (const std::string& arg : args) {
    if (!arg.starts_with(kFlag)) continue;
    const std::string_view url = std::string_view(arg).substr(kFlag.size());
    if (!url.starts_with(kOrigin)) return std::nullopt;
    const std::string_view rest = url.substr(kOrigin.size());
    const std::size_t slash = rest.find('/');
    const std::string_view digits = rest.substr(0, slash);
    // A port has at most five digits; the range test below then drops values such as 70000 before
    // the cast to 16 bits could wrap them.
    if (digits.size() > 5) return std::nullopt;
    const std::optional<std::uint64_t> port = http::parseDigits(digits);
    if (!port || *port == 0 || *port > 65535) return std::nullopt;
    StartUrl start;
    start.text = std::string(url);
    start.port = static_cast<std::uint16_t>(*port);
    // With no slash after the port the request still needs a path, so the target becomes "/" while
    // text keeps the URL as it was given.
    start.target =
        slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    return start;
  }
  return std::nullopt;
}

// Sends one GET and feeds the reply to the parser piece by piece. An error status here means that
// no whole reply was had; a 404 or 503 is an ordinary answer whose status the caller must look at.
// Redirects are not followed.
platform::Result<HttpAnswer> httpGet(std::uint16_t port, std::string_view host,
                                     std::string_view target,
                                     std::size_t keepBytes,
                                     platform::Deadline deadline) {
  platform::Result<platform::Socket> socket = platform::connectLoopback(port);
  if (!socket.ok()) return socket.status();
  platform::Status sent = socket->sendAll(
      "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) +
      "\r\nUser-Agent: marrowfields-probe-shell\r\nAccept: */*\r\n"
      "Connection: close\r\n\r\n");
  if (!sent.ok()) return sent;

  http::ReplyParser parser(kMaxHeadBytes, keepBytes);
  char buffer[64 * 1024];
  while (!parser.done()) {
    // The deadline is a point in time, not a span per read, so a server that trickles bytes can't
    // extend it.
    platform::Result<std::size_t> got =
        socket->receive(buffer, sizeof buffer, deadline);
    if (!got.ok()) return got.status();
    // Zero bytes means that the peer closed the connection. The parser must be told, since it
    // alone knows whether the reply may end here or was cut short.
    if (*got == 0) {
      platform::Status ended = parser.putEnd();
      if (!ended.ok()) return failure(ended.message());
      break;
    }
    platform::Status parsed = parser.put(std::string_view(buffer, *got));
    if (!parsed.ok()) {
      return failure("a malformed reply (" + parsed.message() + ")");
    }
  }
  HttpAnswer answer;
  answer.status = parser.status();
  // The last of the name, should the reply repeat it.
  const std::vector<std::string_view> types =
      parser.fields().values("Content-Type");
  if (!types.empty()) answer.contentType = std::string(types.back());
  answer.bodyBytes = parser.bodyBytes();
  answer.body = parser.body();
  return answer;
}

// Only 200 is a success, so a redirect or a 206 fails too. Status 0, left when no reply came, also
// fails, even for a literal.
bool ProbeFetch::failed() const {
  // A string that only looks like a file's name may name none.
  if (literal && status == 404) return false;
  return status != 200;
}

std::size_t ProbeReport::failed() const {
  return static_cast<std::size_t>(
      std::count_if(fetches.begin(), fetches.end(),
                    [](const ProbeFetch& f) { return f.failed(); }));
}

ProbeReport probeGame(const StartUrl& start,
                      const std::vector<std::string>& args,
                      platform::Deadline deadline) {
  ProbeReport report;
  report.start = start;
  report.args = args;
  const std::string host = "127.0.0.1:" + std::to_string(start.port);

  struct Pending {
    std::string path;
    std::string referrer;
    bool literal = false;
  };
  // The start page has no referrer. Its target goes into seen at once, so a reference back to it
  // is not fetched again.
  std::deque<Pending> queue{{start.target, "", false}};
  std::vector<ImportMapping> importMap;
  std::set<std::string> seen{start.target};
  while (!queue.empty()) {
    // Each pass adds exactly one entry to fetches, whether it worked or not, so the equality test
    // can't step over the limit.
    if (report.fetches.size() == kMaxFetches) {
      report.notes.push_back("stopped after " + std::to_string(kMaxFetches) +
                             " files; " + std::to_string(queue.size()) +
                             " more not fetched");
      break;
    }
    Pending next = std::move(queue.front());
    queue.pop_front();
    ProbeFetch fetch;
    fetch.path = next.path;
    fetch.referrer = next.referrer;
    fetch.literal = next.literal;
    // The loop goes on after the deadline without touching the network, so that each path still
    // queued is listed as failed and not silently lost.
    if (platform::Clock::now() >= deadline) {
      fetch.error = "not fetched: the probe's time ran out";
      report.fetches.push_back(std::move(fetch));
      continue;
    }
    // With 100 seconds left a fetch gets 30; with 10 left it gets 10.
    platform::Result<HttpAnswer> answer =
        httpGet(start.port, host, next.path, kMaxScanBytes,
                std::min(deadline, platform::Clock::now() + kFetchTimeout));
    if (!answer.ok()) {
      fetch.error = answer.status().message();
      report.fetches.push_back(std::move(fetch));
      continue;
    }
    fetch.status = answer->status;
    fetch.contentType = answer->contentType;
    fetch.bytes = answer->bodyBytes;
    // Recorded before the scan, because the steps below may leave the pass early. A copy is
    // enough, as nothing later changes the entry.
    report.fetches.push_back(fetch);

    const std::optional<TextKind> kind = scannedKind(answer->contentType);
    if (answer->status != 200 || !kind) continue;
    // bodyBytes counts the whole body while body holds at most kMaxScanBytes of it. A cut text is
    // not scanned, as its last reference might be cut as well.
    if (answer->bodyBytes > answer->body.size()) {
      report.notes.push_back(server::requestedName(next.path) +
                             ": too big to look for references in");
      continue;
    }
    ScanOptions options;
    // The scan borrows the map collected from pages scanned earlier. A page's own entries are
    // added only after its scan, in time for the scripts it refers to, which come later in the
    // queue.
    if (!importMap.empty()) options.importMap = &importMap;
    Scan scan = scanText(answer->body, *kind, options);
    if (*kind == TextKind::kHtml) {
      importMap.insert(importMap.end(), scan.importMap.begin(),
                       scan.importMap.end());
    }
    // Made anew for each file, so group numbers need be unique only within one scan. Group 0 marks
    // a reference with no alternatives. A group is taken before the tests below, so a first choice
    // that they drop is not replaced by the second.
    std::set<std::size_t> groupsTaken;
    for (const Reference& ref : scan.references) {
      if (ref.navigation || ref.url.starts_with('#')) continue;
      // Of a list of alternatives (a font's formats, a media element's
      // sources) the browser takes the first it can use: the first, here.
      if (ref.group != 0 && !groupsTaken.insert(ref.group).second) continue;
      // Another origin's files are the page policy's to block, and the
      // check names them; the probe only asks the launcher.
      if (namesOrigin(ref.url)) continue;
      const std::string path = chromiumRequestPath(ref.url);
      // The relay's calls go online (or answer 503 offline): not files.
      if (relay::isOnlinePath(path)) continue;
      // Marked when queued, not when fetched, so a path that waits in the queue is not added
      // twice. The first reference to a path sets the referrer and the literal flag in its report
      // line.
      if (!seen.insert(path).second) continue;
      queue.push_back(
          {path,
           server::requestedName(next.path) + ":" + std::to_string(ref.line),
           ref.strength == Strength::kLiteral});
    }
  }
  return report;
}

std::string formatProbeReport(const ProbeReport& report) {
  std::string out = "start URL " + report.start.text + "\n";
  for (const std::string& arg : report.args) out += "argument " + arg + "\n";
  for (const ProbeFetch& f : report.fetches) {
    // Status 0 means that no reply came, so there is an error text to print instead of a type and
    // a size.
    if (f.status != 0) {
      out += std::to_string(f.status) + " " + f.path;
      if (!f.contentType.empty()) out += " " + f.contentType;
      out += ", " + std::to_string(f.bytes) + " bytes";
    } else {
      out += "failed " + f.path + ": " + f.error;
    }
    if (!f.referrer.empty()) out += ", from " + f.referrer;
    if (f.literal) out += " (a string that looks like a file's name)";
    // Holds only for a literal that got 404, which failed() forgives; the remark explains why such
    // a line is missing from the failed total.
    if (f.literal && !f.failed() && f.status != 200) out += ", not counted";
    out += "\n";
  }
  for (const std::string& note : report.notes) out += "note: " + note + "\n";
  // The first number counts all entries, also those that failed or were never asked for: 10
  // entries with 2 failures give "10 fetched, 2 failed".
  out += std::to_string(report.fetches.size()) + " fetched, " +
         std::to_string(report.failed()) + " failed\n";
  return out;
}

std::string formatBrowserReport(const StartUrl& start,
                                const std::vector<std::string>& args,
                                const BrowserReport& report) {
  std::string out = "start URL " + start.text + "\n";
  for (const std::string& arg : args) out += "argument " + arg + "\n";
  for (const std::string& line : report.requests) {
    out += "request " + line + "\n";
  }
  for (const std::string& line : report.problems) {
    out += "problem: " + line + "\n";
  }
  // problemCount may be larger than the list: 120 counted with 100 listed adds "and 20 more". The
  // test also keeps the unsigned subtraction from wrapping.
  if (report.problemCount > report.problems.size()) {
    out += "problem: and " +
           std::to_string(report.problemCount - report.problems.size()) +
           " more\n";
  }
  for (const std::string& note : report.notes) out += "note: " + note + "\n";
  const auto counted = [](std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // The total uses problemCount, so it includes problems that were not listed.
  out += counted(report.requests.size(), "request", "requests") + ", " +
         counted(report.problemCount, "problem", "problems") + "\n";
  return out;
}

}  // namespace pack
