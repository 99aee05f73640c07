// The upstream client on Linux: libcurl with OpenSSL (HTTP/2 through
// nghttp2), verifying each service's certificate against the system's
// roots.
//
// The pool. libcurl's shared connection cache (CURLSH with
// CURL_LOCK_DATA_CONNECT) is documented as unsafe between concurrent
// threads (the known bug "A shared connection cache is not thread-safe",
// still open for this libcurl), and one multi handle driven by a thread of
// its own would have to run every call's body source on that thread,
// where a slow browser upload stalls every other call. So every call runs
// on its own thread with a multi handle of its own, and the pool is ours:
// a multi handle whose call ended cleanly keeps its connection in its
// cache (CURLMOPT_MAXCONNECTS 1) and is parked under the call's host,
// port and route; the next call there takes it and libcurl reuses the
// connection. A multi handle is used by one thread at a time, as libcurl
// requires. DNS answers and TLS sessions are shared between all calls
// through a share handle, which libcurl does support across threads.
#include "upstream/https_client_curl.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "http/headers.h"
#include "http/text.h"
#include "upstream/body_hand_over.h"
#include "upstream/call_limits.h"
#include "upstream/http_header_block.h"
#include "upstream/https_client.h"
#include "upstream/idle_pool.h"
#include "upstream/proxy_env.h"
#include "upstream/tls_roots_openssl.h"

namespace upstream {

using platform::Code;
using platform::Result;
using platform::Status;

namespace {

using std::chrono::milliseconds;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const { curl_share_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

Status globalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    return Status(Code::kOther,
                  std::string("libcurl: ") + curl_easy_strerror(result));
  }
  return Status();
}

// libcurl decodes every content coding it knows once CURLOPT_ACCEPT_ENCODING
// is set, and fails the call on one it does not: any coding but identity
// has been decoded by the time the body reaches us.
bool decodedByCurl(const http::Headers& headers) {
  const std::vector<std::string_view> codings =
      headers.values("Content-Encoding");
  return std::any_of(codings.begin(), codings.end(), [](std::string_view c) {
    return !c.empty() && !http::equalsIgnoringCase(c, "identity");
  });
}

// The status code of "HTTP/1.1 200 OK" or "HTTP/2 200"; 0 if malformed.
int statusOf(std::string_view statusLine) {
  const std::size_t space = statusLine.find(' ');
  if (space == std::string_view::npos || statusLine.size() < space + 4) {
    return 0;
  }
  const std::optional<std::uint64_t> code =
      http::parseDigits(statusLine.substr(space + 1, 3));
  return code ? static_cast<int>(*code) : 0;
}

Status curlStatus(CURLcode code, const char* detail) {
  Code kind = Code::kOther;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      kind = Code::kTimeout;
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      kind = Code::kInvalid;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      kind = Code::kNotFound;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2_STREAM:
      kind = Code::kClosed;
      break;
    default:
      break;
  }
  std::string message = "upstream: ";
  message += (detail != nullptr && detail[0] != '\0')
                 ? detail
                 : curl_easy_strerror(code);
  return Status(kind, std::move(message));
}

// Where a call goes: the pool keeps connections apart by it.
struct Route {
  std::string host;
  long port = 0;
  bool viaProxy = false;

  std::string key() const {
    return (viaProxy ? "proxy " : "direct ") + host + " " +
           std::to_string(port);
  }
};

// The parked multi handles, each holding at most one idle connection.
using ConnectionPool = IdlePool<MultiHandle>;

// What all calls share: settings, the share handle, the roots, the proxy
// and the pool. Replies hold it too, so it outlives the client if need be.
class Core {
 public:
  Core(const HttpsClientSettings& settings, const CurlPoolLimits& pool)
      : settings_(settings),
        poolLimits_(pool),
        pool_(pool.maxIdlePerHost, pool.maxIdle, pool.idleTimeout) {
    init_ = globalInit();
    if (!init_.ok()) return;
    share_.reset(curl_share_init());
    if (!share_) {
      init_ = Status(Code::kOther, "libcurl: no share handle");
      return;
    }
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &Core::lockShared);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &Core::unlockShared);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE,
                      CURL_LOCK_DATA_SSL_SESSION);
    init_ = findRoots();
  }

  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const Status& init() const { return init_; }
  const HttpsClientSettings& settings() const { return settings_; }
  const CurlPoolLimits& poolLimits() const { return poolLimits_; }
  CURLSH* share() const { return share_.get(); }
  TlsRoots* roots() const { return roots_.get(); }
  ConnectionPool& pool() { return pool_; }

  // A parked handle for the route, or a new one; null when libcurl cannot
  // make one.
  MultiHandle takeOrMake(const std::string& key) {
    if (std::optional<MultiHandle> parked = pool_.take(key)) {
      return std::move(*parked);
    }
    MultiHandle multi(curl_multi_init());
    if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, 1L);
    return multi;
  }

  ProxyFromEnvironment& proxy() { return proxy_; }

 private:
  static void lockShared(CURL*, curl_lock_data data, curl_lock_access,
                         void* self) {
    static_cast<Core*>(self)->locks_[index(data)].lock();
  }
  static void unlockShared(CURL*, curl_lock_data data, void* self) {
    static_cast<Core*>(self)->locks_[index(data)].unlock();
  }
  static std::size_t index(curl_lock_data data) {
    const auto i = static_cast<std::size_t>(data);
    return i < kLockCount ? i : 0;
  }

  // Where libcurl would read the system's roots from; the roots are read
  // from there once for the process instead of once per connection.
  Status findRoots() {
    EasyHandle probe(curl_easy_init());
    char* bundle = nullptr;
    char* folder = nullptr;
    if (!probe ||
        curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &bundle) != CURLE_OK ||
        curl_easy_getinfo(probe.get(), CURLINFO_CAPATH, &folder) != CURLE_OK ||
        (bundle == nullptr && folder == nullptr)) {
      return Status(Code::kOther, "libcurl: no system certificate bundle");
    }
    roots_ = sharedTlsRoots(bundle != nullptr ? bundle : "",
                            folder != nullptr ? folder : "",
                            settings_.extraRootsFile);
    return Status();
  }

  static constexpr std::size_t kLockCount = CURL_LOCK_DATA_LAST;

  const HttpsClientSettings settings_;
  const CurlPoolLimits poolLimits_;
  Status init_;
  std::array<std::mutex, kLockCount> locks_;
  ShareHandle share_;
  std::shared_ptr<TlsRoots> roots_;
  ProxyFromEnvironment proxy_;
  // Last, so parked connections close before the share handle goes.
  ConnectionPool pool_;
};

// One call: its easy handle in a multi handle of its own, driven by the
// thread that reads. The body is handed over as libcurl delivers it:
// straight into the reader's buffer, with at most one delivery kept over;
// beyond that the transfer is paused until the reader asks again.
class Transfer {
 public:
  Transfer(std::shared_ptr<Core> core, std::string poolKey, MultiHandle multi,
           HttpsRequest& request)
      : core_(std::move(core)),
        poolKey_(std::move(poolKey)),
        multi_(std::move(multi)),
        upload_(request.body),
        limits_(Clock::now() + core_->settings().callTimeout,
                core_->settings().tlsHandshakeTimeout, request.cancelled) {
    errorText_[0] = '\0';
  }

  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  ~Transfer() {
    if (finished_ && result_ == CURLE_OK) {
      release();
    } else {
      detach();  // mid-transfer: libcurl closes the connection
    }
  }

  Status start(const HttpsRequest& request, const Route& route) {
    easy_.reset(curl_easy_init());
    if (!easy_) return Status(Code::kOther, "libcurl: no easy handle");
    if (Status set = configure(request, route); !set.ok()) return set;
    if (curl_multi_add_handle(multi_.get(), easy_.get()) != CURLM_OK) {
      return Status(Code::kOther, "libcurl: cannot start the call");
    }
    added_ = true;
    return Status();
  }

  // Until the status and header lines are in.
  Status awaitHeaders() {
    if (Status step = drive([this] { return headersDone_ || finished_; });
        !step.ok()) {
      return step;
    }
    return headersDone_ ? Status() : finishStatus();
  }

  Result<std::size_t> read(char* buffer, std::size_t n) {
    if (!failure_.ok()) return failure_;
    if (ended_ || n == 0) return std::size_t{0};
    // Bytes that came in time but are read late fail as well: the limit
    // is on the whole call, the caller's reading included.
    if (limits_.pastDeadline()) return fail(CallLimits::timedOut());
    if (body_.hasSpare()) return body_.takeSpare(buffer, n);
    if (finished_) {
      if (result_ != CURLE_OK) return fail(finishStatus());
      release();  // the body is at its end: the connection can serve again
      ended_ = true;
      return std::size_t{0};
    }
    if (body_.expect(buffer, n)) {
      // Hands the refused delivery to onBody at once.
      curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
    }
    // The unpause may have delivered already.
    if (body_.delivered() == 0 && !finished_) {
      if (Status step =
              drive([this] { return body_.delivered() > 0 || finished_; });
          !step.ok()) {
        body_.withdraw();
        return fail(step);
      }
    }
    body_.withdraw();
    if (body_.delivered() > 0) return body_.delivered();
    return read(buffer, n);  // finished: spare bytes, the end or the error
  }

  int status() const { return status_; }
  const std::string& headerBlock() const { return headerBlock_; }

 private:
  Status configure(const HttpsRequest& request, const Route& route) {
    CURL* e = easy_.get();
    const HttpsClientSettings& s = core_->settings();
    const auto check = [](CURLcode code) { return code == CURLE_OK; };
    bool ok = true;
    ok &= check(curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()));
    ok &= check(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
    ok &= check(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
    ok &= check(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_));
    ok &= check(curl_easy_setopt(e, CURLOPT_SHARE, core_->share()));
    ok &= check(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
    ok &= check(curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                                 static_cast<long>(CURL_HTTP_VERSION_2TLS)));
    ok &= check(curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip"));
    ok &= check(curl_easy_setopt(e, CURLOPT_USERAGENT, s.userAgent.c_str()));
    // The connection phase has no limit of its own but the handshake's:
    // the call's limit covers it.
    ok &= check(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                                 static_cast<long>(s.callTimeout.count())));
    ok &= check(curl_easy_setopt(
        e, CURLOPT_MAXAGE_CONN,
        static_cast<long>(core_->poolLimits().idleTimeout.count())));
    ok &= check(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
    ok &= check(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
    // libcurl loads no roots of its own; each new connection gets the
    // shared ones as its handshake is about to start.
    ok &= check(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
    ok &= check(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
    ok &= check(
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Transfer::onTlsSetup));
    ok &= check(curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this));
    // Set on every call, "" included, so that libcurl never reads the
    // proxy variables itself: the environment counts once, as read then.
    // libcurl keeps a copy of the text.
    const std::string proxyUrl =
        route.viaProxy ? "http://" + core_->proxy().authority() : "";
    ok &= check(curl_easy_setopt(e, CURLOPT_PROXY, proxyUrl.c_str()));
    ok &= check(curl_easy_setopt(e, CURLOPT_NOPROXY, ""));
    ok &= check(curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    ok &=
        check(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Transfer::onHeader));
    ok &= check(curl_easy_setopt(e, CURLOPT_HEADERDATA, this));
    ok &= check(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::onBody));
    ok &= check(curl_easy_setopt(e, CURLOPT_WRITEDATA, this));
    // Some of libcurl's own loops (reading the body of a proxy's refusal
    // of the tunnel, for one) run on inside one step for as long as bytes
    // keep coming, out of our wait loop's sight: its progress callback,
    // which those loops still call, ends them at the call's limit.
    ok &= check(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
    ok &= check(
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress));
    ok &= check(curl_easy_setopt(e, CURLOPT_XFERINFODATA, this));

    if (request.method == "GET") {
      ok &= check(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
    } else if (request.method == "POST") {
      ok &= check(curl_easy_setopt(e, CURLOPT_POST, 1L));
      if (upload_ != nullptr) {
        // No length: chunked on HTTP/1.1, an open stream on HTTP/2.
        ok &= check(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                     static_cast<curl_off_t>(-1)));
        ok &= check(
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::onUpload));
        ok &= check(curl_easy_setopt(e, CURLOPT_READDATA, this));
      } else {
        ok &= check(curl_easy_setopt(e, CURLOPT_POSTFIELDS, ""));
        ok &= check(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE, 0L));
      }
    } else {
      return Status(Code::kInvalid,
                    "upstream: method " + request.method + " is not supported");
    }

    for (const auto& [name, value] : request.headers.lines()) {
      const bool broken = name.empty() ||
                          name.find_first_of(":\r\n") != std::string::npos ||
                          value.find_first_of("\r\n") != std::string::npos;
      if (broken) return Status(Code::kInvalid, "upstream: malformed header");
      // "Name;" is libcurl's way to send a header with an empty value.
      append(value.empty() ? name + ";" : name + ": " + value);
    }
    // Headers libcurl would add of its own: the request carries what it
    // was given and no more. "Name:" with nothing after it removes one.
    for (const char* own : {"Accept", "Expect", "Content-Type"}) {
      if (!request.headers.has(own)) append(std::string(own) + ":");
    }
    ok &= check(curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_.get()));
    if (!ok || !listOk_) {
      return Status(Code::kOther, "libcurl: cannot set up the call");
    }
    return Status();
  }

  void append(const std::string& line) {
    curl_slist* grown = curl_slist_append(headers_.get(), line.c_str());
    if (grown == nullptr) {
      listOk_ = false;
      return;
    }
    headers_.release();
    headers_.reset(grown);
  }

  // Lets libcurl work until `done()`, waiting for the sockets between
  // steps a short while only, so that a cancellation is seen soon. On an
  // error the transfer is abandoned.
  template <typename Done>
  Status drive(Done&& done) {
    Status outcome = limits_.await(
        [&]() -> std::optional<Status> {
          if (Status step = perform(); !step.ok()) return step;
          if (done()) return Status();
          return std::nullopt;
        },
        [this] { return handshakeStart(); },
        [this] {
          // libcurl's poll also ends at its own timers, the call's limit
          // among them.
          curl_multi_poll(multi_.get(), nullptr, 0,
                          static_cast<int>(kPollInterval.count()), nullptr);
        });
    if (!outcome.ok()) stop();
    return outcome;
  }

  Status perform() {
    int running = 0;
    if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
      return Status(Code::kOther, "libcurl: multi handle failed");
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_.get()) {
        finished_ = true;
        result_ = message->data.result;
      }
    }
    return Status();
  }

  // libcurl limits the connection phase only as a whole (its connect
  // time-out covers TLS too) and, in this version, reports no time of the
  // phase while it lasts, so the handshake's own limit is kept here: from
  // the set-up of the TLS session, after any proxy tunnel is open, until
  // the request is ready to go out. A pooled connection has none.
  std::optional<Clock::time_point> handshakeStart() {
    if (!handshakeStart_ || headersDone_) return std::nullopt;
    curl_off_t ready = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_PRETRANSFER_TIME_T, &ready);
    if (ready > 0) handshakeStart_.reset();
    return handshakeStart_;
  }

  // libcurl asks this of every new TLS connection just before its
  // handshake: the handshake's clock starts, and the connection takes the
  // process's shared roots.
  static CURLcode onTlsSetup(CURL*, void* sslCtx, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->handshakeStart_ = Clock::now();
    return t->core_->roots()->installInto(sslCtx).ok()
               ? CURLE_OK
               : CURLE_SSL_CACERT_BADFILE;
  }

  Status finishStatus() const {
    if (!replyError_.ok()) return replyError_;
    if (result_ == CURLE_ABORTED_BY_CALLBACK && !uploadError_.ok()) {
      return uploadError_;
    }
    if (result_ == CURLE_ABORTED_BY_CALLBACK && pastLimit_) {
      return CallLimits::timedOut();
    }
    return curlStatus(result_, errorText_);
  }

  // Ends the transfer where it stands; its connection goes with it.
  void stop() {
    detach();
    multi_.reset();
  }

  Result<std::size_t> fail(Status why) {
    failure_ = why;
    body_.clear();
    stop();
    return why;
  }

  // REQUIRES: the transfer finished cleanly, so its connection is fit
  // for the next call.
  void release() {
    detach();
    if (multi_) core_->pool().park(std::move(poolKey_), std::move(multi_));
  }

  void detach() {
    if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
    added_ = false;
    easy_.reset();
  }

  // Every header line of the reply comes here: interim replies', the
  // head's and, after a chunked body, the trailers, which libcurl keeps
  // too. All count against one bound; a count short of `bytes` ends the
  // transfer.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    t->headBytes_ += bytes;
    if (t->headBytes_ > kReplyHeadBound) {
      t->replyError_ = replyHeadTooLarge();
      return 0;
    }
    if (t->headersDone_) return bytes;  // trailers: counted, not used
    const std::string_view line(data, bytes);
    t->headerBlock_.append(line);
    if (line == "\r\n" || line == "\n") {
      const int code = statusOf(std::string_view(t->headerBlock_)
                                    .substr(0, t->headerBlock_.find('\r')));
      if (code >= 100 && code <= 199) {
        t->headerBlock_.clear();  // an interim reply; the real one follows
        return bytes;
      }
      // libcurl frames the body by the last Content-Length it saw; a
      // reply whose lengths disagree has no length to frame by.
      Result<std::optional<std::uint64_t>> length =
          declaredBodyLength(splitHeaderBlock(t->headerBlock_), code);
      if (!length.ok()) {
        t->replyError_ = length.status();
        return 0;
      }
      t->status_ = code;
      t->headersDone_ = true;
    }
    return bytes;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t,
                        curl_off_t) {
    auto* t = static_cast<Transfer*>(self);
    t->pastLimit_ = t->limits_.pastDeadline();
    return t->pastLimit_ ? 1 : 0;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    const std::size_t bytes = size * count;
    // libcurl keeps a refused delivery and hands it over again on unpause.
    return t->body_.deliver(data, bytes) ? bytes : CURL_WRITEFUNC_PAUSE;
  }

  static size_t onUpload(char* buffer, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    Result<std::size_t> got = t->upload_->read(buffer, size * count);
    if (!got.ok()) {
      t->uploadError_ = got.status();
      return CURL_READFUNC_ABORT;
    }
    return *got;
  }

  std::shared_ptr<Core> core_;
  std::string poolKey_;
  MultiHandle multi_;
  BodySource* upload_;
  const CallLimits limits_;

  HeaderList headers_;
  bool listOk_ = true;
  char errorText_[CURL_ERROR_SIZE];
  // After the buffers it points at, so that it goes first.
  EasyHandle easy_;
  bool added_ = false;

  std::string headerBlock_;
  std::size_t headBytes_ = 0;  // every header line so far, trailers too
  Status replyError_;          // why the reply is refused
  bool pastLimit_ = false;     // the progress callback ended the transfer
  int status_ = 0;
  bool headersDone_ = false;
  // Set while a TLS handshake of this call is under way.
  std::optional<Clock::time_point> handshakeStart_;

  BodyHandOver body_;

  bool finished_ = false;
  bool ended_ = false;  // the reader has seen the end
  CURLcode result_ = CURLE_OK;
  Status uploadError_;
  Status failure_;  // sticky once a read has failed
};

class CurlReply final : public HttpsReply {
 public:
  explicit CurlReply(std::unique_ptr<Transfer> transfer)
      : transfer_(std::move(transfer)) {
    status = transfer_->status();
    http::Headers lines = splitHeaderBlock(transfer_->headerBlock());
    if (decodedByCurl(lines)) dropDecodedFraming(lines);
    headers = std::move(lines);
  }

  Result<std::size_t> read(char* buffer, std::size_t n) override {
    return transfer_->read(buffer, n);
  }

 private:
  std::unique_ptr<Transfer> transfer_;
};

class CurlClient final : public HttpsClient {
 public:
  CurlClient(const HttpsClientSettings& settings, const CurlPoolLimits& pool)
      : core_(std::make_shared<Core>(settings, pool)) {}

  Result<std::unique_ptr<HttpsReply>> send(HttpsRequest& request) override {
    if (!core_->init().ok()) return core_->init();
    if (const Status& proxy = core_->proxy().error(); !proxy.ok()) {
      return proxy;
    }
    Result<Route> route = routeOf(request.url);
    if (!route.ok()) return route.status();

    core_->roots()->prefetch();
    const std::string key = route->key();
    MultiHandle multi = core_->takeOrMake(key);
    if (!multi) return Status(Code::kOther, "libcurl: no multi handle");
    auto transfer =
        std::make_unique<Transfer>(core_, key, std::move(multi), request);
    if (Status started = transfer->start(request, *route); !started.ok()) {
      return started;
    }
    if (Status headers = transfer->awaitHeaders(); !headers.ok()) {
      return headers;
    }
    return std::unique_ptr<HttpsReply>(
        std::make_unique<CurlReply>(std::move(transfer)));
  }

  void closeIdleConnections() override { core_->pool().closeAll(); }

 private:
  Result<Route> routeOf(const std::string& url) const {
    UrlHandle parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) !=
                       CURLUE_OK) {
      return Status(Code::kInvalid, "upstream: malformed URL");
    }
    char* text = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &text, 0);
    CurlText scheme(text);
    text = nullptr;
    curl_url_get(parsed.get(), CURLUPART_HOST, &text, 0);
    CurlText host(text);
    text = nullptr;
    curl_url_get(parsed.get(), CURLUPART_PORT, &text, CURLU_DEFAULT_PORT);
    CurlText port(text);
    if (!scheme || std::string_view(scheme.get()) != "https" || !host ||
        !port) {
      return Status(Code::kInvalid, "upstream: URL is not https://host");
    }
    Route route;
    route.host = host.get();
    route.port = std::strtol(port.get(), nullptr, 10);
    route.viaProxy = core_->proxy().viaProxy(
        route.host, static_cast<std::uint16_t>(route.port));
    return route;
  }

  std::shared_ptr<Core> core_;
};

}  // namespace

std::shared_ptr<HttpsClient> newCurlHttpsClient(
    const HttpsClientSettings& settings, const CurlPoolLimits& pool) {
  return std::make_shared<CurlClient>(settings, pool);
}

std::shared_ptr<HttpsClient> newHttpsClient(
    const HttpsClientSettings& settings) {
  return newCurlHttpsClient(settings, CurlPoolLimits{});
}

}  // namespace upstream
