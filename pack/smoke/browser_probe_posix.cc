// The probe shell's browser mode: Chromium, headless, on the start URL,
// driven over the DevTools protocol on a pipe (--remote-debugging-pipe:
// NUL-ended JSON messages, commands on the browser's descriptor 3, replies
// and events on 4), so that no port is opened and nothing but this
// program can drive the browser.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "pack/smoke/probe.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "relay/routes.h"

namespace pack {
namespace {

using nlohmann::json;
using Clock = platform::Clock;

// One message from the browser bigger than this is no reply of its own.
constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
// After the load event, the page counts as settled once no request has
// been open for this long...
constexpr std::chrono::milliseconds kQuiet{1000};
// ...or, for a page that keeps streaming, this long after the load event.
constexpr std::chrono::seconds kMaxSettle{10};
// How long the browser gets to close before it is killed.
constexpr std::chrono::seconds kCloseTimeout{10};
// The icon the browser fetches of its own accord.
constexpr std::string_view kFavicon = "/favicon.ico";
// Problems beyond this many are counted, not listed.
constexpr std::size_t kMaxProblems = 500;
// Console text is cut here: a line, not a dump.
constexpr std::size_t kMaxTextBytes = 500;
// The browser's own log is read from its end, this far back, for the line
// that says why it ended.
constexpr std::size_t kLogTailBytes = 64 * 1024;
// Where Chromium's sockets and temporary files go: short whatever folder
// the studio works in, since a Unix socket's path is limited to 108 bytes
// (Chromium's SingletonSocket lives in its temporary folder).
constexpr const char* kShortTempPattern = "/tmp/mf-probe.XXXXXX";

// What the browser says when a page that is not cross-origin isolated
// uses shared memory, and the cause in the studio's terms.
constexpr std::string_view kNoSharedMemory = "SharedArrayBuffer is not defined";
constexpr std::string_view kNoSharedMemoryCause =
    " [the game page is not cross-origin isolated, so SharedArrayBuffer does "
    "not exist: build without threads (Emscripten: without -pthread, "
    "-sPROXY_TO_PTHREAD and -sUSE_PTHREADS; an engine: its single-threaded "
    "web export)]";

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

std::string errnoText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string cut(std::string text) {
  const bool noSharedMemory = text.find(kNoSharedMemory) != std::string::npos;
  if (text.size() > kMaxTextBytes) text = text.substr(0, kMaxTextBytes) + "...";
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  if (noSharedMemory) text += kNoSharedMemoryCause;
  return text;
}

// The line of the browser's log that says why it ended: its last fatal
// error ("[pid:tid:time:FATAL:file(line)] text"), else its last error,
// else its last line; empty when the log has none. The crash reporter's
// own complaints, which follow a fatal error, are passed over.
std::string lastErrorLine(const std::string& logPath) {
  platform::Result<platform::ReadFile> file = platform::ReadFile::open(logPath);
  if (!file.ok()) return {};
  platform::Result<platform::FileInfo> info = file->info();
  if (!info.ok()) return {};
  const std::uint64_t from =
      info->size > kLogTailBytes ? info->size - kLogTailBytes : 0;
  std::string tail(static_cast<std::size_t>(info->size - from), '\0');
  std::size_t got = 0;
  while (got < tail.size()) {
    platform::Result<std::size_t> n =
        file->readAt(from + got, tail.data() + got, tail.size() - got);
    if (!n.ok() || *n == 0) break;
    got += *n;
  }
  tail.resize(got);
  std::string last;
  std::string lastError;
  std::string lastFatal;
  std::string_view rest = tail;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.find("/crashpad/") != std::string_view::npos) {
      continue;
    }
    last = line;
    if (line.find(":FATAL:") != std::string_view::npos) lastFatal = line;
    if (line.find(":ERROR:") != std::string_view::npos) lastError = line;
  }
  if (!lastFatal.empty()) return lastFatal;
  return lastError.empty() ? last : lastError;
}

// A folder of our own for the browser's temporary files, removed with it.
class ShortTempDir {
 public:
  ShortTempDir() {
    std::string pattern = kShortTempPattern;
    // mkdtemp makes it with mode 0700.
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ShortTempDir(const ShortTempDir&) = delete;
  ShortTempDir& operator=(const ShortTempDir&) = delete;
  ~ShortTempDir() {
    if (!path_.empty()) (void)platform::removeTree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string str(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

const json& member(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A console argument as the console shows it.
std::string remoteText(const json& value) {
  const json& v = member(value, "value");
  if (v.is_string()) return v.get<std::string>();
  if (!v.is_null()) return v.dump();
  std::string description = str(value, "description");
  if (!description.empty()) return description;
  return str(value, "type");
}

std::string where(const json& frameOrDetails) {
  const std::string url = str(frameOrDetails, "url");
  if (url.empty()) return {};
  const json& line = member(frameOrDetails, "lineNumber");
  std::string out = " (" + url;
  if (line.is_number_integer() && line.get<long long>() >= 0) {
    out += ":" + std::to_string(line.get<long long>() + 1);
  }
  return out + ")";
}

class Session {
 public:
  // `whyEnded` gives the browser's last word when it ends early.
  Session(int toBrowser, int fromBrowser, const StartUrl& start,
          std::function<std::string()> whyEnded)
      : to_(toBrowser),
        from_(fromBrowser),
        start_(start),
        whyEnded_(std::move(whyEnded)) {
    origin_ = "http://127.0.0.1:" + std::to_string(start.port);
  }

  BrowserReport run(Clock::time_point deadline) {
    send("Target.setAutoAttach", autoAttach());
    createId_ = send("Target.createTarget", {{"url", "about:blank"}});
    while (!finished()) {
      const Clock::time_point now = Clock::now();
      if (now >= deadline) {
        problem(loaded_ ? "timed out: requests still open after the load: " +
                              openList()
                        : "timed out: the page did not finish loading");
        break;
      }
      Clock::time_point wake = deadline;
      if (loaded_) wake = std::min(wake, settleBy());
      std::optional<std::string> message = receive(wake);
      if (!message) {
        if (broken_) break;
        continue;
      }
      handle(*message);
    }
    return std::move(report_);
  }

  // Asks the browser to quit.
  void close() { send("Browser.close", json::object()); }

  bool broken() const { return broken_; }

 private:
  static json autoAttach() {
    return {{"autoAttach", true},
            {"waitForDebuggerOnStart", true},
            {"flatten", true}};
  }

  int send(const std::string& method, json params,
           const std::string& session = {}) {
    const int id = ++lastId_;
    json message = {{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = message.dump();
    text.push_back('\0');
    std::string_view rest = text;
    while (!rest.empty() && !broken_) {
      const ssize_t n = ::write(to_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken_ = true;
        ended("the browser stopped taking commands (" +
              std::string(std::strerror(errno)) + ")");
        break;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return id;
  }

  std::optional<std::string> receive(Clock::time_point until) {
    for (;;) {
      const std::size_t end = held_.find('\0');
      if (end != std::string::npos) {
        std::string message = held_.substr(0, end);
        held_.erase(0, end + 1);
        return message;
      }
      if (held_.size() > kMaxMessageBytes) {
        broken_ = true;
        problem("the browser sent a message of more than 64 MiB");
        return std::nullopt;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      const int ready = ::poll(
          &p, 1,
          static_cast<int>(std::min<long long>(left.count() + 1, 60'000)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(from_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        broken_ = true;
        if (!closing_) ended("the browser ended before the page settled");
        return std::nullopt;
      }
      held_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The browser went away: what it last said of itself tells why.
  void ended(const std::string& what) {
    const std::string why = whyEnded_();
    problem(what + (why.empty() ? std::string() : "; its last error: " + why));
  }

  Clock::time_point settleBy() const {
    return std::min(lastActivity_ + kQuiet, loadedAt_ + kMaxSettle);
  }

  bool finished() {
    if (broken_) return true;
    if (!loaded_) return false;
    const Clock::time_point now = Clock::now();
    if (now >= loadedAt_ + kMaxSettle) {
      if (!open_.empty()) {
        report_.notes.push_back("still open " +
                                std::to_string(kMaxSettle.count()) +
                                " s after the load: " + openList());
      }
      return true;
    }
    return open_.empty() && now >= lastActivity_ + kQuiet;
  }

  std::string openList() const {
    std::string out;
    for (const auto& [key, url] : open_) {
      if (!out.empty()) out += ", ";
      out += shown(url);
    }
    return out;
  }

  // A local URL as its path; another origin's whole.
  std::string shown(const std::string& url) const {
    if (url.starts_with(origin_ + "/")) return url.substr(origin_.size());
    return url;
  }

  bool local(const std::string& url) const {
    return url.starts_with(origin_ + "/");
  }

  void problem(std::string text) {
    ++report_.problemCount;
    if (report_.problems.size() < kMaxProblems) {
      report_.problems.push_back(cut(std::move(text)));
    }
  }

  void handle(const std::string& text) {
    json message = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!message.is_object()) return;
    try {
      const std::string session = str(message, "sessionId");
      const json& params = member(message, "params");
      const std::string method = str(message, "method");
      if (method.empty()) {
        reply(message);
      } else if (method == "Target.attachedToTarget") {
        attached(params, session);
      } else if (ours_.contains(session)) {
        // Chromium's own pages (a new tab, the omnibox) are attached too.
        event(method, params, session);
      }
    } catch (const json::exception& e) {
      problem(
          std::string("a message from the browser the probe cannot read: ") +
          e.what());
    }
  }

  void reply(const json& message) {
    const json& id = member(message, "id");
    if (!id.is_number_integer()) return;
    if (const auto left = setupLeft_.find(str(message, "sessionId"));
        left != setupLeft_.end()) {
      left->second.erase(id.get<int>());
      navigateWhenReady();
    }
    if (id.get<int>() != createId_) return;
    pageTarget_ = str(member(message, "result"), "targetId");
    if (pageTarget_.empty()) {
      problem("the browser opened no page: " + member(message, "error").dump());
      broken_ = true;
    }
    navigateWhenReady();
  }

  void event(const std::string& method, const json& params,
             const std::string& session) {
    if (method == "Page.loadEventFired") {
      if (session == pageSession_ && navigated_) {
        loaded_ = true;
        loadedAt_ = Clock::now();
      }
      return;
    }
    if (method == "Network.requestWillBeSent")
      return requestSent(params, session);
    if (method == "Network.responseReceived") return responded(params, session);
    if (method == "Network.responseReceivedExtraInfo") {
      const json& status = member(params, "statusCode");
      if (!status.is_number()) return;
      const std::string key = session + "/" + str(params, "requestId");
      statusOf_[key] = status.get<int>();
      // This account of the answer may also come after the failure.
      if (const auto f = failedBefore_.find(key); f != failedBefore_.end()) {
        record(session, str(params, "requestId"), f->second.first,
               status.get<int>(), f->second.second);
        failedBefore_.erase(f);
      }
      return;
    }
    if (method == "Network.loadingFinished") {
      done(session, str(params, "requestId"));
      return;
    }
    if (method == "Network.loadingFailed") return failed(params, session);
    if (method == "Runtime.consoleAPICalled") return console(params);
    if (method == "Runtime.exceptionThrown") return exception(params);
    if (method == "Log.entryAdded") return logEntry(member(params, "entry"));
    if (method == "Audits.issueAdded") return issue(member(params, "issue"));
  }

  // `parent`: the session the target was attached through; empty for the
  // browser's own.
  void attached(const json& params, const std::string& parent) {
    const std::string session = str(params, "sessionId");
    const json& info = member(params, "targetInfo");
    const std::string type = str(info, "type");
    const std::string target = str(info, "targetId");
    if (session.empty()) return;
    // A worker of the game's page, or a service worker of its origin.
    const bool child = ours_.contains(parent) ||
                       (parent.empty() && type.ends_with("_worker") &&
                        local(str(info, "url")));
    // Which page is the one this probe opened is known once createTarget
    // has answered, which may be before or after this.
    const bool page = parent.empty() && type == "page";
    if (child) ours_.insert(session);
    std::set<int> setup;
    if (child || page) {
      setup.insert(send("Network.enable", json::object(), session));
      setup.insert(send("Runtime.enable", json::object(), session));
      setup.insert(send("Log.enable", json::object(), session));
      if (page || type == "iframe") {
        setup.insert(send("Page.enable", json::object(), session));
        setup.insert(send("Audits.enable", json::object(), session));
      }
      setup.insert(send("Target.setAutoAttach", autoAttach(), session));
    }
    setup.insert(
        send("Runtime.runIfWaitingForDebugger", json::object(), session));
    // The page is sent to the game only once it reports everything: the
    // domains are enabled in its renderer, which the navigation does not
    // wait for.
    if (page) {
      pageSessions_[target] = session;
      setupLeft_[session] = std::move(setup);
    }
    navigateWhenReady();
  }

  void navigateWhenReady() {
    if (navigated_ || pageTarget_.empty()) return;
    const auto it = pageSessions_.find(pageTarget_);
    if (it == pageSessions_.end()) return;
    if (!setupLeft_[it->second].empty()) return;
    pageSession_ = it->second;
    ours_.insert(pageSession_);
    navigated_ = true;
    send("Page.navigate", {{"url", start_.text}}, pageSession_);
  }

  void requestSent(const json& params, const std::string& session) {
    const json& request = member(params, "request");
    const std::string url = str(request, "url");
    if (!url.starts_with("http:") && !url.starts_with("https:")) return;
    const std::string key = session + "/" + str(params, "requestId");
    open_[key] = url;
    lastActivity_ = Clock::now();
  }

  void done(const std::string& session, const std::string& requestId) {
    if (open_.erase(session + "/" + requestId) > 0) {
      lastActivity_ = Clock::now();
    }
  }

  void responded(const json& params, const std::string& session) {
    const json& response = member(params, "response");
    const json& statusValue = member(response, "status");
    record(session, str(params, "requestId"), str(response, "url"),
           statusValue.is_number() ? statusValue.get<int>() : 0,
           str(params, "type"));
  }

  // One answer: listed, and a problem unless it is one the game can use.
  void record(const std::string& session, const std::string& requestId,
              const std::string& url, int status, const std::string& type) {
    if (!url.starts_with("http:") && !url.starts_with("https:")) return;
    if (!reported_.insert(session + "/" + requestId).second) return;
    std::string line = shown(url);
    if (!type.empty()) line += " (" + type + ")";
    report_.requests.push_back(std::to_string(status) + " " + line);
    lastActivity_ = Clock::now();
    if (local(url)) {
      std::string path = url.substr(origin_.size());
      path = path.substr(0, path.find_first_of("?#"));
      if (relay::isOnlinePath(path)) {
        if (status == 503) {
          report_.notes.push_back(shown(url) +
                                  " answered 503: the launcher runs offline");
        }
        return;
      }
      // The browser asks for it by itself when the page names no icon: a
      // game without one works, as check's suggestion says.
      if (path == kFavicon && status == 404) {
        report_.notes.push_back(
            shown(url) +
            " answered 404: the browser asks for it by itself; put a "
            "favicon.ico in the game to give the window an icon");
        return;
      }
    }
    if (status != 200 && status != 206 && status != 304) {
      problem("request " + line + " answered " + std::to_string(status));
      // Its answer is all there is to know of it: the error page's body,
      // which a fetch that never reads it leaves open for good, would
      // otherwise hold the settling until its limit.
      open_.erase(session + "/" + requestId);
    }
  }

  void failed(const json& params, const std::string& session) {
    const std::string requestId = str(params, "requestId");
    const std::string key = session + "/" + requestId;
    const auto it = open_.find(key);
    const std::string url = it == open_.end() ? std::string() : it->second;
    done(session, requestId);
    // A reply the browser then refused to use (a style sent as text/plain,
    // as a 404's body is) fails without a response of its own.
    if (url.empty()) return;  // a data: or blob: URL
    if (const auto status = statusOf_.find(key); status != statusOf_.end()) {
      record(session, requestId, url, status->second, str(params, "type"));
      if (status->second >= 300) return;
    } else {
      failedBefore_[key] = {url, str(params, "type")};
    }
    const std::string blocked = str(params, "blockedReason");
    const json& canceled = member(params, "canceled");
    // The browser gives up on some requests of its own accord (a media
    // element with enough data): no failure of the game's.
    if (blocked.empty() && canceled.is_boolean() && canceled.get<bool>()) {
      return;
    }
    std::string line =
        "request " + shown(url) + " failed: " + str(params, "errorText");
    if (!blocked.empty()) line += " (blocked: " + blocked + ")";
    problem(line);
  }

  void console(const json& params) {
    const std::string type = str(params, "type");
    if (type != "error" && type != "assert") return;
    std::string text;
    const json& args = member(params, "args");
    if (args.is_array()) {
      for (const json& arg : args) {
        if (!text.empty()) text += " ";
        text += remoteText(arg);
      }
    }
    const json& frames = member(member(params, "stackTrace"), "callFrames");
    std::string at;
    if (frames.is_array() && !frames.empty()) at = where(frames[0]);
    problem("console " + type + ": " + text + at);
  }

  void exception(const json& params) {
    const json& details = member(params, "exceptionDetails");
    std::string text = str(member(details, "exception"), "description");
    if (text.empty()) text = str(details, "text");
    text = text.substr(0, text.find('\n'));
    problem("uncaught exception: " + text + where(details));
  }

  void logEntry(const json& entry) {
    if (str(entry, "level") != "error") return;
    // A failed request is reported as such, from the network's account.
    if (str(entry, "source") == "network") return;
    const std::string text = str(entry, "text");
    if (!consoleSeen_.insert(text).second) return;
    problem("console error: " + text + where(entry));
  }

  void issue(const json& issue) {
    if (str(issue, "code") != "ContentSecurityPolicyIssue") return;
    const json& details =
        member(member(issue, "details"), "contentSecurityPolicyIssueDetails");
    std::string line =
        "CSP violation: " + str(details, "contentSecurityPolicyViolationType");
    const std::string directive = str(details, "violatedDirective");
    if (!directive.empty()) line += ", directive " + directive;
    const std::string blocked = str(details, "blockedURL");
    if (!blocked.empty()) line += ", blocked " + shown(blocked);
    const json& source = member(details, "sourceCodeLocation");
    if (source.is_object()) line += where(source);
    problem(line);
  }

  int to_;
  int from_;
  const StartUrl& start_;
  std::function<std::string()> whyEnded_;
  std::string origin_;
  std::string held_;
  int lastId_ = 0;
  int createId_ = 0;
  std::string pageTarget_;
  std::string pageSession_;
  std::map<std::string, std::string> pageSessions_;  // target -> session
  std::map<std::string, std::set<int>> setupLeft_;   // unanswered, by session
  std::set<std::string> ours_;  // the game page's sessions and its workers'
  // By session/request: the status the network saw, and whether the
  // request has been reported.
  std::map<std::string, int> statusOf_;
  std::set<std::string> reported_;
  // Failed before the network's account of the answer came: URL, type.
  std::map<std::string, std::pair<std::string, std::string>> failedBefore_;
  std::set<std::string> consoleSeen_;  // the same message once
  bool navigated_ = false;
  bool loaded_ = false;
  bool broken_ = false;
  bool closing_ = false;
  Clock::time_point loadedAt_;
  Clock::time_point lastActivity_ = Clock::now();
  std::map<std::string, std::string> open_;  // session/request -> URL
  BrowserReport report_;

 public:
  void closing() { closing_ = true; }
  // Drains what the browser still says while it closes.
  void drain(Clock::time_point until) {
    while (!broken_ && receive(until)) {
    }
  }
};

std::string flagValue(const std::vector<std::string>& args,
                      std::string_view flag) {
  for (const std::string& arg : args) {
    if (arg.starts_with(flag)) return arg.substr(flag.size());
  }
  return {};
}

}  // namespace

platform::Result<BrowserReport> probeInBrowser(
    const std::string& chromium, const StartUrl& start,
    const std::vector<std::string>& args, std::chrono::seconds timeout) {
  const std::string profile = flagValue(args, "--user-data-dir=");
  const std::string cache = flagValue(args, "--cache-path=");
  if (profile.empty() || cache.empty()) {
    return failure("no --user-data-dir= and --cache-path= among the arguments");
  }
  std::vector<std::string> argv = {
      chromium,
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-default-apps",
      // The launcher talks to the services; the browser only to it.
      "--no-proxy-server",
      "--autoplay-policy=no-user-gesture-required",
      "--window-size=1280,800",
      "--remote-debugging-pipe",
      "--user-data-dir=" + profile,
      "--disk-cache-dir=" + cache,
  };
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");

  const ShortTempDir temp;
  if (temp.path().empty()) {
    return failure(errnoText("cannot make a folder under /tmp: mkdtemp"));
  }

  int toBrowser[2];
  int fromBrowser[2];
  if (::pipe2(toBrowser, O_CLOEXEC) != 0) return failure(errnoText("pipe"));
  Fd toRead(toBrowser[0]), toWrite(toBrowser[1]);
  if (::pipe2(fromBrowser, O_CLOEXEC) != 0) return failure(errnoText("pipe"));
  Fd fromRead(fromBrowser[0]), fromWrite(fromBrowser[1]);

  platform::LaunchOptions options;
  options.program = chromium;
  options.args.assign(argv.begin() + 1, argv.end());
  options.environment = {{"TMPDIR", temp.path()}};
  options.stdio = platform::LaunchOptions::Stdio::kFile;
  // Kept where the caller asks, else beside the temporary files: either
  // way read for the last error when the browser ends early.
  const std::optional<std::string> log = platform::getEnv("MF_PROBE_LOG");
  options.outputFile = log && !log->empty()
                           ? *log
                           : platform::joinPath(temp.path(), "chromium.log");
  options.appendOutput = true;
  options.pass = {{toRead.get(), 3}, {fromWrite.get(), 4}};
  platform::Result<platform::Child> browser = platform::launch(options);
  if (!browser.ok()) {
    return failure("cannot start " + chromium + ": " +
                   browser.status().message());
  }
  toRead.reset();
  fromWrite.reset();
  // A browser that dies must not take this program with it.
  ::signal(SIGPIPE, SIG_IGN);

  Session session(toWrite.get(), fromRead.get(), start,
                  [&] { return lastErrorLine(options.outputFile); });
  BrowserReport report = session.run(Clock::now() + timeout);
  session.closing();
  if (!session.broken()) session.close();
  const Clock::time_point closeBy = Clock::now() + kCloseTimeout;
  session.drain(closeBy);
  toWrite.reset();
  if (!browser->wait(closeBy).ok()) {
    (void)browser->endGroup();
    (void)browser->wait(Clock::now() + kCloseTimeout);
    report.notes.push_back("the browser did not close when asked; killed");
  }
  return report;
}

}  // namespace pack
