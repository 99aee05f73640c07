// The upstream client on Windows: WinHTTP, which verifies each service's
// certificate with the Windows chain engine against the system's roots.
//
// WinHTTP runs in asynchronous mode. Every operation is started and every
// handle closed by the thread making the call, which waits for WinHTTP's
// completion callback in short slices and checks its deadline and the
// request's cancellation between them. Abandoning a call is closing its
// request handle, the way WinHTTP documents for an operation in flight;
// no other thread ever touches a handle, so a closed handle's value
// (which WinHTTP hands out again) can never be used by mistake.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/text.h"
#include "platform/error_windows.h"
#include "platform/unicode_windows.h"
#include "upstream/call_limits.h"
#include "upstream/http_header_block.h"
#include "upstream/https_client.h"
#include "upstream/proxy_env.h"

namespace upstream {

using platform::Code;
using platform::Result;
using platform::Status;
using platform::systemErrorStatus;
using platform::toUtf8;
using platform::toWide;

namespace {

using std::chrono::milliseconds;

// Request body bytes per chunk, and the most reply bytes one read hands
// over.
constexpr std::size_t kChunkBytes = 16 * 1024;
constexpr std::size_t kReadBytes = 64 * 1024;
// Room in front of a chunk's data for its size line ("3fff\r\n").
constexpr std::size_t kChunkPrefixBytes = 16;
// WINHTTP_OPTION_DISABLE_GLOBAL_POOLING (Windows 11 on), newer than
// mingw-w64's headers. Without it WinHTTP may keep a session's idle
// connections in a pool of the whole process, past the session's end.
constexpr DWORD kOptionDisableGlobalPooling = 195;

// WinHTTP's numbers have no system text on some systems (Wine), and the
// ones a call meets most get a code callers can branch on.
Status winHttpStatus(std::string_view what, DWORD error) {
  const auto make = [&](Code code, std::string_view text) {
    std::string message(what);
    message += ": ";
    message += text;
    return Status(code, std::move(message));
  };
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
      return make(Code::kTimeout, "timed out");
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return make(Code::kOther, "cannot connect");
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return make(Code::kClosed, "connection reset");
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return make(Code::kNotFound, "host name not resolved");
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return make(Code::kOther, "invalid response");
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return make(Code::kClosed, "cancelled");
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_FAILURE_PROXY:
      return make(Code::kOther,
                  "TLS or certificate failure (" + std::to_string(error) + ")");
    default:
      return systemErrorStatus(what, error);
  }
}

Status lastWinHttpError(std::string_view what) {
  return winHttpStatus(what, ::GetLastError());
}

class InternetHandle {
 public:
  InternetHandle() = default;
  explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
  ~InternetHandle() { reset(); }
  InternetHandle(InternetHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, nullptr)) {}
  InternetHandle& operator=(InternetHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (handle_ != nullptr) ::WinHttpCloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HINTERNET handle_ = nullptr;
};

// One WinHttpOpen: WinHTTP keeps its pool of connections per session.
// Each call holds the session it started on, so a session given up by
// closeIdleConnections() closes only when its last call has ended.
struct Session {
  InternetHandle handle;
};

// What WinHTTP reports back about one request. Its callback runs on
// WinHTTP's threads, sometimes before the call that started an operation
// has returned. The object stays alive until the request handle's last
// callback (HANDLE_CLOSING), however early the calling thread gives the
// call up, and WinHTTP reads and writes only `buffer`, never a caller's
// memory, so nothing it still holds can dangle.
struct CallbackMailbox {
  std::mutex mutex;
  std::condition_variable changed;
  bool completed = false;  // the operation in flight has finished
  DWORD error = 0;         // and failed with this
  DWORD bytes = 0;         // DATA_AVAILABLE's count, READ_COMPLETE's length
  // When a new connection was made, until the request starts going out:
  // the span of the TLS handshake (and of any proxy's CONNECT exchange).
  std::optional<Clock::time_point> connectedAt;
  std::shared_ptr<CallbackMailbox> self;  // dropped by HANDLE_CLOSING
  std::vector<char> buffer = std::vector<char>(
      std::max(kReadBytes, kChunkPrefixBytes + kChunkBytes + 2));
};

void CALLBACK onWinHttpStatus(HINTERNET, DWORD_PTR context, DWORD status,
                              LPVOID info, DWORD infoLength) {
  auto* mailbox = reinterpret_cast<CallbackMailbox*>(context);
  if (mailbox == nullptr) return;
  std::shared_ptr<CallbackMailbox> last;  // released after the lock is dropped
  std::lock_guard<std::mutex> lock(mailbox->mutex);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      mailbox->bytes = 0;
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      mailbox->bytes = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      mailbox->bytes = infoLength;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      mailbox->error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (mailbox->error == 0) mailbox->error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      last = std::move(mailbox->self);
      return;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      mailbox->connectedAt = Clock::now();
      return;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST:
      mailbox->connectedAt.reset();
      return;
    default:
      return;
  }
  mailbox->completed = true;
  mailbox->changed.notify_all();
}

// The parts of an "https://" URL that WinHTTP takes apart.
struct Target {
  std::wstring host;
  std::string hostUtf8;
  INTERNET_PORT port = INTERNET_DEFAULT_HTTPS_PORT;
  std::wstring pathAndQuery;
};

Result<Target> crackUrl(const std::string& url) {
  const std::optional<std::wstring> wide = toWide(url);
  if (!wide) return Status(Code::kInvalid, "upstream URL holds a NUL");
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUserNameLength = static_cast<DWORD>(-1);
  parts.dwPasswordLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide->c_str(), 0, 0, &parts)) {
    return Status(Code::kInvalid, "malformed upstream URL");
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS || parts.dwHostNameLength == 0) {
    return Status(Code::kInvalid, "upstream URL is not https://host");
  }
  // Credentials in the URL would go out as an Authorization header that
  // nobody asked for.
  if (parts.dwUserNameLength > 0 || parts.dwPasswordLength > 0) {
    return Status(Code::kInvalid, "upstream URL holds credentials");
  }
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.hostUtf8 = toUtf8(target.host);
  target.port = parts.nPort;
  target.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  target.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A fragment never leaves the client.
  const std::size_t hash = target.pathAndQuery.find(L'#');
  if (hash != std::wstring::npos) target.pathAndQuery.resize(hash);
  if (target.pathAndQuery.empty()) target.pathAndQuery = L"/";
  return target;
}

// A header line as given, or nullopt when it could smuggle another line
// or is no header at all.
std::optional<std::wstring> headerLine(const std::string& name,
                                       const std::string& value) {
  if (name.empty() ||
      name.find_first_of(std::string_view(":\r\n \t\0", 6)) !=
          std::string::npos ||
      value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
    return std::nullopt;
  }
  return toWide(name + ": " + value);
}

DWORD millisecondsUntil(Clock::time_point deadline, milliseconds cap) {
  const auto left =
      std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return static_cast<DWORD>(std::clamp(left, milliseconds(1), cap).count());
}

// One call: the request while it is sent, then the reply it turns into.
// Used only by the thread that made the call.
class Call final : public HttpsReply {
 public:
  Call(std::shared_ptr<Session> session, Clock::time_point deadline,
       std::function<bool()> cancelled, const HttpsClientSettings& settings)
      : session_(std::move(session)),
        limits_(deadline, settings.tlsHandshakeTimeout, std::move(cancelled)) {}

  ~Call() override {
    // The request before its connection, the connection before the
    // session (held by session_, released last).
    request_.reset();
    connect_.reset();
  }

  // Sends the request and waits for the reply's status and header lines.
  Status start(const Target& target, HttpsRequest& request);

  Result<std::size_t> read(char* buffer, std::size_t n) override;

 private:
  // The end of the body as WinHTTP reports it, checked against the
  // declared length: some WinHTTPs (Wine's) report a connection closed
  // early as a clean end.
  Result<std::size_t> endOfBody();
  // What every "Content-Length" line WinHTTP holds declares together.
  Result<std::optional<std::uint64_t>> contentLengthLines();
  Status open(const Target& target, const std::string& method);
  Status addHeaders(const HttpsRequest& request);
  Status sendBody(BodySource& body);
  Status receiveHeaders();
  Status setTimeouts();
  // Waits for the operation just started; `started` is its call's result.
  Status await(BOOL started, std::string_view what);
  // An error once the call has failed, is cancelled or past a limit; the
  // call is abandoned then.
  Status stillWanted();
  // WinHTTP has no limit of the TLS handshake alone (its time-outs are
  // per socket operation), so it is kept here, from the notice of a new
  // TCP connection to the notice that the request goes out. Through a
  // proxy the connection is the proxy's, and its CONNECT exchange counts
  // too. Wine's WinHTTP sends the first notice only after the handshake,
  // so there only the call's own limit ends a stalled one.
  std::optional<Clock::time_point> handshakeStart();
  Status abandon(Status why);
  void beginOperation();

  std::shared_ptr<Session> session_;
  InternetHandle connect_;
  InternetHandle request_;
  std::shared_ptr<CallbackMailbox> mailbox_ =
      std::make_shared<CallbackMailbox>();
  const CallLimits limits_;
  bool decoding_ = false;  // WinHTTP took the gzip decompression option
  Status failure_;         // sticky: once failed, every read fails alike
  bool ended_ = false;     // the body was read to its end: the clock stops
  DWORD available_ = 0;    // bytes WinHTTP reported ready and not yet read
  // The body's declared length, when the bytes read must add up to it.
  std::optional<std::uint64_t> declaredLength_;
  std::uint64_t received_ = 0;
};

Status Call::start(const Target& target, HttpsRequest& request) {
  if (Status opened = open(target, request.method); !opened.ok()) {
    return opened;
  }
  if (Status added = addHeaders(request); !added.ok()) return added;
  if (Status set = setTimeouts(); !set.ok()) return set;
  if (Status wanted = stillWanted(); !wanted.ok()) return wanted;

  const std::uintptr_t context =
      reinterpret_cast<std::uintptr_t>(mailbox_.get());
  beginOperation();
  // With a body the length is unknown: the chunks below carry it.
  Status sent = await(
      ::WinHttpSendRequest(
          request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
          WINHTTP_NO_REQUEST_DATA, 0,
          request.body != nullptr ? WINHTTP_IGNORE_REQUEST_TOTAL_LENGTH : 0,
          context),
      "upstream send");
  if (!sent.ok()) return sent;
  if (request.body != nullptr) {
    if (Status body = sendBody(*request.body); !body.ok()) return body;
  }
  return receiveHeaders();
}

Status Call::open(const Target& target, const std::string& method) {
  connect_ = InternetHandle(::WinHttpConnect(
      session_->handle.get(), target.host.c_str(), target.port, 0));
  if (!connect_) return lastWinHttpError("upstream connect");
  const std::optional<std::wstring> verb = toWide(method);
  if (!verb || verb->empty()) return Status(Code::kInvalid, "bad method");
  // The path and query go out exactly as the caller encoded them.
  request_ = InternetHandle(::WinHttpOpenRequest(
      connect_.get(), verb->c_str(), target.pathAndQuery.c_str(), nullptr,
      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
      WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_DISABLE |
          WINHTTP_FLAG_ESCAPE_DISABLE_QUERY));
  if (!request_) return lastWinHttpError("upstream request");

  if (::WinHttpSetStatusCallback(request_.get(), onWinHttpStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                     WINHTTP_CALLBACK_FLAG_HANDLES |
                                     WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                     WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    return lastWinHttpError("upstream callback");
  }
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(mailbox_.get());
  if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE,
                          &context, sizeof(context))) {
    return lastWinHttpError("upstream context");
  }
  // From here WinHTTP owns a reference until the handle's last callback.
  mailbox_->self = mailbox_;

  // A 3xx is the caller's to see, and cookies travel only as the caller
  // sets them: without these two the call must not go out.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_REDIRECT_POLICY,
                          &never, sizeof(never))) {
    return lastWinHttpError("upstream redirect policy");
  }
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  if (!::WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE,
                          &noCookies, sizeof(noCookies))) {
    return lastWinHttpError("upstream cookie setting");
  }
  // WinHTTP adds "Accept-Encoding: gzip" only when it takes this option
  // (Windows 8.1 on); where it refuses, addHeaders asks for the identity.
  DWORD gzip = WINHTTP_DECOMPRESSION_FLAG_GZIP;
  decoding_ = ::WinHttpSetOption(request_.get(), WINHTTP_OPTION_DECOMPRESSION,
                                 &gzip, sizeof(gzip)) != FALSE;
  // Header lines up to the bound the libcurl client keeps too; WinHTTP's
  // own default is 64 KiB. Refused by some WinHTTPs, which then keep
  // theirs.
  DWORD headBound = static_cast<DWORD>(kReplyHeadBound);
  ::WinHttpSetOption(request_.get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE,
                     &headBound, sizeof(headBound));
  // HTTP/2 where the system has it (Windows 10 1607 on), offered by ALPN;
  // HTTP/1.1 otherwise. A chunked body keeps its request on HTTP/1.1.
  DWORD http2 = WINHTTP_PROTOCOL_FLAG_HTTP2;
  ::WinHttpSetOption(request_.get(), WINHTTP_OPTION_ENABLE_HTTP_PROTOCOL,
                     &http2, sizeof(http2));
  return Status();
}

Status Call::addHeaders(const HttpsRequest& request) {
  std::vector<std::string_view> seen;
  const auto add = [&](const std::string& name,
                       const std::string& value) -> Status {
    const std::optional<std::wstring> line = headerLine(name, value);
    if (!line) return Status(Code::kInvalid, "malformed request header");
    // The first line of a name replaces anything WinHTTP has for it; a
    // repeated name is sent again, as given. An empty value with REPLACE
    // would remove the header instead, so it is only added.
    const bool first =
        std::none_of(seen.begin(), seen.end(), [&](std::string_view other) {
          return http::equalsIgnoringCase(other, name);
        });
    seen.push_back(name);
    DWORD flags = WINHTTP_ADDREQ_FLAG_ADD;
    if (first && !value.empty()) flags |= WINHTTP_ADDREQ_FLAG_REPLACE;
    if (!::WinHttpAddRequestHeaders(request_.get(), line->c_str(),
                                    static_cast<DWORD>(-1), flags)) {
      return lastWinHttpError("upstream header");
    }
    return Status();
  };
  for (const auto& [name, value] : request.headers.lines()) {
    if (Status added = add(name, value); !added.ok()) return added;
  }
  static const std::string kTransferEncoding = "Transfer-Encoding";
  static const std::string kChunked = "chunked";
  static const std::string kContentLength = "Content-Length";
  static const std::string kZero = "0";
  // Where WinHTTP would not decode gzip it sends no Accept-Encoding, and
  // a service may then answer gzip anyway (RFC 9110 lets it): say that
  // only the identity is taken.
  static const std::string kAcceptEncoding = "Accept-Encoding";
  static const std::string kIdentity = "identity";
  if (!decoding_ && !request.headers.has(kAcceptEncoding)) {
    if (Status added = add(kAcceptEncoding, kIdentity); !added.ok()) {
      return added;
    }
  }
  if (request.body != nullptr) return add(kTransferEncoding, kChunked);
  // A POST without a body says so, rather than leave a server to wonder.
  if (request.method == "POST") return add(kContentLength, kZero);
  return Status();
}

Status Call::setTimeouts() {
  // Each socket operation may take what is left of the call, connecting
  // included.
  const int left = static_cast<int>(
      millisecondsUntil(limits_.deadline(), milliseconds(INT_MAX)));
  if (!::WinHttpSetTimeouts(request_.get(), left, left, left, left)) {
    return abandon(lastWinHttpError("upstream time-outs"));
  }
  DWORD response = static_cast<DWORD>(left);
  if (!::WinHttpSetOption(request_.get(),
                          WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &response,
                          sizeof(response))) {
    return abandon(lastWinHttpError("upstream response time-out"));
  }
  return Status();
}

Status Call::sendBody(BodySource& body) {
  char* const buffer = mailbox_->buffer.data();
  char* const data = buffer + kChunkPrefixBytes;
  while (true) {
    if (Status wanted = stillWanted(); !wanted.ok()) return wanted;
    // No operation is in flight between writes, so the buffer is ours.
    Result<std::size_t> got = body.read(data, kChunkBytes);
    if (!got.ok()) return abandon(got.status());
    if (Status wanted = stillWanted(); !wanted.ok()) return wanted;
    const std::size_t n = std::min(*got, kChunkBytes);
    char prefix[kChunkPrefixBytes];
    const int prefixBytes = std::snprintf(prefix, sizeof(prefix), "%zx\r\n", n);
    char* const start = data - prefixBytes;
    std::memcpy(start, prefix, static_cast<std::size_t>(prefixBytes));
    // Data and CR LF; for the last chunk, "0" CR LF and the CR LF that
    // ends the (empty) trailer section.
    std::memcpy(data + n, "\r\n", 2);
    const std::size_t length = static_cast<std::size_t>(prefixBytes) + n + 2;
    if (Status set = setTimeouts(); !set.ok()) return set;
    beginOperation();
    Status written =
        await(::WinHttpWriteData(request_.get(), start,
                                 static_cast<DWORD>(length), nullptr),
              "upstream body");
    if (!written.ok()) return written;
    if (n == 0) return Status();
  }
}

Status Call::receiveHeaders() {
  if (Status set = setTimeouts(); !set.ok()) return set;
  beginOperation();
  Status received = await(::WinHttpReceiveResponse(request_.get(), nullptr),
                          "upstream response");
  if (!received.ok()) return received;

  DWORD code = 0;
  DWORD size = sizeof(code);
  if (!::WinHttpQueryHeaders(
          request_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
          WINHTTP_HEADER_NAME_BY_INDEX, &code, &size,
          WINHTTP_NO_HEADER_INDEX)) {
    return abandon(lastWinHttpError("upstream status"));
  }
  status = static_cast<int>(code);
  // WinHTTP skips interim replies itself; one that reaches here (Wine's
  // takes a 102 for the final reply) leaves the rest of the stream
  // unframed.
  if (status < 200) {
    return abandon(Status(Code::kInvalid, "upstream interim reply (" +
                                              std::to_string(status) +
                                              ") where the final one belongs"));
  }

  size = 0;
  ::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return abandon(lastWinHttpError("upstream headers"));
  }
  // Where WinHTTP keeps no bound of its own (Wine), ours still holds.
  if (size / sizeof(wchar_t) > kReplyHeadBound) {
    return abandon(replyHeadTooLarge());
  }
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                             WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return abandon(lastWinHttpError("upstream headers"));
  }
  raw.resize(size / sizeof(wchar_t));
  http::Headers lines = splitHeaderBlock(toUtf8(raw));
  // WinHTTP decodes a gzip body it asked for; the caller sees the decoded
  // bytes, which the coding and length lines no longer describe.
  // Lengths that disagree make the reply invalid either way: WinHTTP
  // would frame the body by one of them.
  Result<std::optional<std::uint64_t>> length =
      declaredBodyLength(lines, status);
  if (length.ok() && *length) length = contentLengthLines();
  if (!length.ok()) return abandon(length.status());
  if (decoding_ && isGzipCoded(lines)) {
    dropDecodedFraming(lines);
  } else {
    declaredLength_ = *length;
  }
  headers = std::move(lines);
  return Status();
}

Result<std::optional<std::uint64_t>> Call::contentLengthLines() {
  // Each "Content-Length" line as WinHTTP itself took it, so that none it
  // folded into one escapes the check.
  std::vector<std::string> lines;
  for (DWORD index = 0;;) {
    wchar_t value[256];
    DWORD size = sizeof(value);
    const DWORD at = index;
    if (!::WinHttpQueryHeaders(request_.get(), WINHTTP_QUERY_CONTENT_LENGTH,
                               WINHTTP_HEADER_NAME_BY_INDEX, value, &size,
                               &index)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_WINHTTP_HEADER_NOT_FOUND) break;
      // Longer than any length: no length at all.
      if (error == ERROR_INSUFFICIENT_BUFFER) {
        return Status(Code::kInvalid, "upstream Content-Length too long");
      }
      return winHttpStatus("upstream Content-Length", error);
    }
    lines.push_back(toUtf8(std::wstring(value, size / sizeof(wchar_t))));
    if (index == at) break;  // no next line to move on to
  }
  return contentLengthOf(
      std::vector<std::string_view>(lines.begin(), lines.end()));
}

Result<std::size_t> Call::endOfBody() {
  ended_ = true;
  if (declaredLength_ && received_ < *declaredLength_) {
    return abandon(Status(Code::kClosed, "upstream body cut short"));
  }
  return std::size_t{0};
}

Result<std::size_t> Call::read(char* buffer, std::size_t n) {
  if (!failure_.ok()) return failure_;
  if (ended_ || n == 0) return std::size_t{0};
  if (Status wanted = stillWanted(); !wanted.ok()) return wanted;
  if (available_ == 0) {
    if (Status set = setTimeouts(); !set.ok()) return set;
    beginOperation();
    Status queried = await(::WinHttpQueryDataAvailable(request_.get(), nullptr),
                           "upstream body");
    if (!queried.ok()) return queried;
    {
      std::lock_guard<std::mutex> lock(mailbox_->mutex);
      available_ = mailbox_->bytes;
    }
    if (available_ == 0) return endOfBody();
  }
  const DWORD want = static_cast<DWORD>(
      std::min<std::size_t>({available_, n, mailbox_->buffer.size()}));
  beginOperation();
  Status readOk = await(
      ::WinHttpReadData(request_.get(), mailbox_->buffer.data(), want, nullptr),
      "upstream body");
  if (!readOk.ok()) return readOk;
  DWORD got = 0;
  {
    std::lock_guard<std::mutex> lock(mailbox_->mutex);
    got = std::min(mailbox_->bytes, want);
  }
  if (got == 0) return endOfBody();
  std::memcpy(buffer, mailbox_->buffer.data(), got);
  available_ -= std::min(available_, got);
  received_ += got;
  return std::size_t{got};
}

void Call::beginOperation() {
  std::lock_guard<std::mutex> lock(mailbox_->mutex);
  mailbox_->completed = false;
  mailbox_->error = 0;
  mailbox_->bytes = 0;
}

Status Call::await(BOOL started, std::string_view what) {
  if (!started) return abandon(lastWinHttpError(what));
  Status outcome = limits_.await(
      [&]() -> std::optional<Status> {
        DWORD error = 0;
        {
          std::lock_guard<std::mutex> lock(mailbox_->mutex);
          if (!mailbox_->completed) return std::nullopt;
          error = mailbox_->error;
        }
        if (error == 0) return Status();
        // Our own limits say it better than WinHTTP's time-out.
        if (Status wanted = stillWanted(); !wanted.ok()) return wanted;
        return abandon(winHttpStatus(what, error));
      },
      [this] { return handshakeStart(); },
      [this] {
        std::unique_lock<std::mutex> lock(mailbox_->mutex);
        mailbox_->changed.wait_for(lock, limits_.slice(),
                                   [&] { return mailbox_->completed; });
      });
  if (!outcome.ok()) return abandon(std::move(outcome));
  return outcome;
}

Status Call::stillWanted() {
  if (!failure_.ok()) return failure_;
  if (std::optional<Status> why = limits_.passed(handshakeStart())) {
    return abandon(std::move(*why));
  }
  return Status();
}

std::optional<Clock::time_point> Call::handshakeStart() {
  std::lock_guard<std::mutex> lock(mailbox_->mutex);
  return mailbox_->connectedAt;
}

Status Call::abandon(Status why) {
  if (failure_.ok()) failure_ = std::move(why);
  // Closing the request ends any operation in flight; WinHTTP's last
  // callbacks for it land in mailbox_, which they keep alive.
  request_.reset();
  connect_.reset();
  return failure_;
}

class WinHttpClient final : public HttpsClient {
 public:
  explicit WinHttpClient(const HttpsClientSettings& settings)
      : settings_(settings),
        userAgent_(toWide(settings.userAgent).value_or(std::wstring())) {}

  Result<std::unique_ptr<HttpsReply>> send(HttpsRequest& request) override;

  // WinHTTP has no call that closes idle connections; it closes a
  // session's pooled connections with the session (the session's own pool:
  // see kOptionDisableGlobalPooling). So the current sessions are given
  // up: calls from now on open fresh ones, and each old session closes,
  // with its connections, once the last call still using it has ended;
  // those calls are not disturbed.
  void closeIdleConnections() override {
    std::lock_guard<std::mutex> lock(mutex_);
    proxied_.reset();
    direct_.reset();
  }

 private:
  Result<std::shared_ptr<Session>> session(bool viaProxy);

  const HttpsClientSettings settings_;
  // WinHTTP has no default product token: every session names ours.
  const std::wstring userAgent_;
  ProxyFromEnvironment proxy_;

  std::mutex mutex_;
  std::shared_ptr<Session> proxied_;  // guarded by mutex_
  std::shared_ptr<Session> direct_;   // guarded by mutex_
};

Result<std::shared_ptr<Session>> WinHttpClient::session(bool viaProxy) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::shared_ptr<Session>& slot = viaProxy ? proxied_ : direct_;
  if (slot) return slot;
  const std::wstring proxyName =
      toWide(proxy_.authority()).value_or(std::wstring());
  auto opened = std::make_shared<Session>();
  // Never WINHTTP_ACCESS_TYPE_DEFAULT_PROXY or AUTOMATIC_PROXY: the
  // system's proxy configuration is not ours to follow.
  opened->handle = InternetHandle(::WinHttpOpen(
      userAgent_.c_str(),
      viaProxy ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY,
      viaProxy ? proxyName.c_str() : WINHTTP_NO_PROXY_NAME,
      WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!opened->handle) return lastWinHttpError("upstream session");
  // Refused before Windows 11 (and by Wine): idle connections then close
  // on WinHTTP's own idle timer instead.
  BOOL own = TRUE;
  ::WinHttpSetOption(opened->handle.get(), kOptionDisableGlobalPooling, &own,
                     sizeof(own));
  slot = opened;
  return opened;
}

Result<std::unique_ptr<HttpsReply>> WinHttpClient::send(HttpsRequest& request) {
  const Clock::time_point deadline = Clock::now() + settings_.callTimeout;
  if (request.method != "GET" && request.method != "POST") {
    return Status(Code::kInvalid,
                  "upstream: method " + request.method + " is not supported");
  }
  if (const Status& proxy = proxy_.error(); !proxy.ok()) return proxy;

  Result<Target> target = crackUrl(request.url);
  if (!target.ok()) return target.status();
  const bool viaProxy = proxy_.viaProxy(target->hostUtf8, target->port);
  Result<std::shared_ptr<Session>> opened = session(viaProxy);
  if (!opened.ok()) return opened.status();

  auto call = std::make_unique<Call>(std::move(*opened), deadline,
                                     request.cancelled, settings_);
  if (Status started = call->start(*target, request); !started.ok()) {
    return started;
  }
  return std::unique_ptr<HttpsReply>(std::move(call));
}

}  // namespace

// Of the settings, extraRootsFile alone is not used: Windows trusts what
// its certificate stores trust, and tests add their authority there.
std::shared_ptr<HttpsClient> newHttpsClient(
    const HttpsClientSettings& settings) {
  return std::make_shared<WinHttpClient>(settings);
}

}  // namespace upstream
