// Test support for the relay: a scripted upstream client that records what
// it was asked, and a local HTTP server on loopback whose handler does for
// the relay what the gate does (the common headers, then `online`).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/testing/testing.h"
#include "relay/online.h"
#include "upstream/https_client.h"

namespace relay::testing {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// What the service answers.
struct ScriptedReply {
  int status = 200;
  HeaderLines headers;
  std::vector<std::string> pieces;  // the body, one read each
  // How the body ends after the pieces: nullopt for its end, else a failure
  // such as the call's time limit passing.
  std::optional<platform::Status> failure;
};

// One call as the service would have seen it.
struct RecordedRequest {
  std::string method;
  std::string url;
  HeaderLines headers;
  bool hasBody = false;
  std::string body;              // what was pulled through the body source
  platform::Status bodyOutcome;  // the body source's failure, if any
};

// An upstream client that answers every call from a script and records it.
// Like the real ones it pulls the whole body before it answers, and
// abandons the call with the body source's error. Thread-safe.
class FakeHttpsClient final : public upstream::HttpsClient {
 public:
  void answer(ScriptedReply reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
    failure_.reset();
  }
  // Forgets the calls made so far, then answers so.
  void reset(ScriptedReply reply) {
    std::lock_guard lock(mu_);
    requests_.clear();
    reply_ = std::move(reply);
    failure_.reset();
  }
  void failWith(platform::Status failure) {
    std::lock_guard lock(mu_);
    failure_ = std::move(failure);
  }
  // Calls then answer even when the body source failed, as a service that
  // replies before it has read the whole body would.
  void answerDespiteBodyErrors() {
    std::lock_guard lock(mu_);
    ignoreBodyErrors_ = true;
  }
  // Calls then wait until their cancellation signal fires and fail.
  void waitForCancellation() {
    std::lock_guard lock(mu_);
    waitForCancel_ = true;
  }

  platform::Result<std::unique_ptr<upstream::HttpsReply>> send(
      upstream::HttpsRequest& request) override {
    RecordedRequest record{
        request.method,          request.url, request.headers.lines(),
        request.body != nullptr, "",          platform::Status()};
    if (request.body != nullptr) {
      char buffer[8192];
      for (;;) {
        platform::Result<std::size_t> got =
            request.body->read(buffer, sizeof buffer);
        if (!got.ok()) {
          record.bodyOutcome = got.status();
          break;
        }
        if (*got == 0) break;
        record.body.append(buffer, *got);
      }
    }
    std::unique_lock lock(mu_);
    requests_.push_back(record);
    changed_.notify_all();
    if (!record.bodyOutcome.ok() && !ignoreBodyErrors_) {
      return record.bodyOutcome;
    }
    if (waitForCancel_) {
      lock.unlock();
      const bool cancelled = awaitCancellation(request);
      lock.lock();
      cancelled_ += cancelled;
      changed_.notify_all();
      return platform::Status(platform::Code::kClosed, "call cancelled");
    }
    if (failure_) return *failure_;
    return std::unique_ptr<upstream::HttpsReply>(
        new Reply(reply_, openReplies_, bodyReads_));
  }

  void closeIdleConnections() override {}

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // The one call made; fails the test when there was not exactly one.
  RecordedRequest onlyRequest() const {
    std::vector<RecordedRequest> all = requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? RecordedRequest() : all.back();
  }
  int openReplies() const { return openReplies_.load(); }
  int bodyReads() const { return bodyReads_.load(); }

  // Whether `count` calls have come (their bodies read) within the timeout.
  bool callsWithin(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout,
                             [&] { return requests_.size() >= count; });
  }

  // Whether a call saw its cancellation fire within the timeout.
  bool cancelledWithin(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] { return cancelled_ > 0; });
  }

 private:
  class Reply final : public upstream::HttpsReply {
   public:
    Reply(const ScriptedReply& script, std::atomic<int>& open,
          std::atomic<int>& reads)
        : script_(script), open_(open), reads_(reads) {
      status = script.status;
      headers = http::Headers(script.headers);
      ++open_;
    }
    ~Reply() override { --open_; }

    platform::Result<std::size_t> read(char* buffer, std::size_t n) override {
      ++reads_;
      while (next_ < script_.pieces.size()) {
        const std::string& piece = script_.pieces[next_];
        if (offset_ == piece.size()) {
          ++next_;
          offset_ = 0;
          continue;
        }
        const std::size_t got = std::min(n, piece.size() - offset_);
        std::copy_n(piece.data() + offset_, got, buffer);
        offset_ += got;
        return got;
      }
      if (script_.failure) return *script_.failure;
      return std::size_t{0};
    }

   private:
    const ScriptedReply script_;
    std::atomic<int>& open_;
    std::atomic<int>& reads_;
    std::size_t next_ = 0;
    std::size_t offset_ = 0;
  };

  // Polls the signal as a client's transfer loop would.
  static bool awaitCancellation(upstream::HttpsRequest& request) {
    if (!request.cancelled) return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (request.cancelled()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  ScriptedReply reply_;
  std::optional<platform::Status> failure_;
  bool waitForCancel_ = false;
  bool ignoreBodyErrors_ = false;
  int cancelled_ = 0;
  std::vector<RecordedRequest> requests_;
  std::atomic<int> openReplies_{0};
  std::atomic<int> bodyReads_{0};
};

// The headers the gate sets on every admitted request.
inline const HeaderLines kCommonHeaders = {
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

// The relay as the gate hands it the requests it admits: with the common
// headers already set, to `online`, online unless `offline`. A request is
// served in memory, built and framed by the server's own code; the tests
// that need a connection (its reuse, its end, a client that goes away) get
// a local HTTP server on loopback in front of the same handler.
class RelayFixture : public ::testing::Test {
 protected:
  void startServer(bool offline) {
    upstream_ = offline ? nullptr : client_.get();
    server_.reset();
    handler_ = std::make_shared<http::testing::FunctionHandler>(
        [this](http::ResponseWriter& w, http::Request& r) {
          for (const auto& [name, value] : kCommonHeaders) {
            w.header().set(name, value);
          }
          online(w, r, OnlineContext{host_, upstream_});
        });
  }
  void SetUp() override { startServer(false); }

  // The local authority the relay admits. Only the gate compares it with
  // the request's own, so it need not be the wire server's.
  const std::string& host() const { return host_; }

  // The headers of the game page's own script fetch.
  std::string scriptFetch() const {
    return "Sec-Fetch-Site: same-origin\r\nSec-Fetch-Dest: empty\r\n"
           "Origin: http://" +
           host() + "\r\n";
  }

  // The request as a browser writes it on the wire.
  std::string request(const std::string& method, const std::string& target,
                      const std::string& headers,
                      const std::string& body = "") const {
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: " + host() +
                      "\r\n" + headers;
    if (!body.empty()) {
      out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return out + "\r\n" + body;
  }

  // One request in memory; `headers` are lines as sent, and the body gets
  // a "Content-Length" unless `headers` frame it.
  http::testing::Response send(const std::string& method,
                               const std::string& target,
                               const std::string& headers,
                               const std::string& body = "") {
    http::testing::RequestBuilder built(method, target);
    built.header("Host", host()).rawHeaders(headers);
    if (!body.empty()) built.body(body);
    return http::testing::serve(*handler_, built.build());
  }

  // A new connection to the local server in front of the handler.
  platform::Socket connect() {
    if (!server_) {
      server_ = std::make_unique<http::testing::TestServer>(handler_);
    }
    return server_->connect();
  }

  // Every header of the reply but "Date", which must be there, sorted.
  static HeaderLines headersWithoutDate(const http::testing::Response& r) {
    HeaderLines out;
    int dates = 0;
    for (const auto& field : r.headers) {
      if (http::equalsIgnoringCase(field.first, "Date")) {
        ++dates;
      } else {
        out.push_back(field);
      }
    }
    EXPECT_EQ(dates, 1);
    std::sort(out.begin(), out.end());
    return out;
  }

  // The common headers and `more`, sorted.
  static HeaderLines commonAnd(HeaderLines more) {
    more.insert(more.end(), kCommonHeaders.begin(), kCommonHeaders.end());
    std::sort(more.begin(), more.end());
    return more;
  }

  // The exact reply `unavailable` gives.
  static void expectUnavailable(const http::testing::Response& r,
                                bool closes = false) {
    EXPECT_EQ(r.statusLine, "HTTP/1.1 503 Service Unavailable");
    HeaderLines want = {{"Content-Type", "application/json"},
                        {"Content-Length", "23"}};
    if (closes) want.emplace_back("Connection", "close");
    EXPECT_EQ(headersWithoutDate(r), commonAnd(want));
    EXPECT_EQ(r.body, R"({"error":"unavailable"})");
  }

  // A bare refusal after the gate: the common headers, nothing else (a
  // HEAD reply announces no length, as it sends no body).
  static void expectRefused(const http::testing::Response& r,
                            bool head = false) {
    EXPECT_EQ(r.statusLine, "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(headersWithoutDate(r),
              head ? commonAnd({}) : commonAnd({{"Content-Length", "0"}}));
    EXPECT_EQ(r.body, "");
  }

  std::shared_ptr<FakeHttpsClient> client_ =
      std::make_shared<FakeHttpsClient>();
  // Set before any request and only read while requests are served.
  upstream::HttpsClient* upstream_ = nullptr;
  const std::string host_ = "127.0.0.1:47213";
  std::shared_ptr<http::testing::FunctionHandler> handler_;
  std::unique_ptr<http::testing::TestServer> server_;
};

}  // namespace relay::testing
