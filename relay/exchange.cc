#include "relay/exchange.h"

#include <memory>
#include <optional>
#include <string>

#include "relay/capped_reader.h"
#include "relay/cookies.h"
#include "relay/query.h"
#include "relay/settings.h"
#include "relay/unavailable.h"

namespace relay {
namespace {

// The service's body is copied in pieces of this size as they arrive.
constexpr std::size_t kCopyChunkBytes = 16384;

// The local reply's side of the capped reader's mark: the server then
// closes the connection after the reply instead of reading the rest.
class ReplyTooLargeMark final : public TooLargeMark {
 public:
  explicit ReplyTooLargeMark(http::ResponseWriter& w) : w_(w) {}
  void requestTooLarge() override { w_.markRequestTooLarge(); }

 private:
  http::ResponseWriter& w_;
};

}  // namespace

void exchange(http::ResponseWriter& w, http::Request& r,
              const onlineRoute& route, upstream::HttpsClient& client) {
  std::string url(route.base);
  url += route.path;
  if (const std::string query = filterQuery(r.rawQuery); !query.empty()) {
    url += '?';
    url += query;
  }

  // Refused unread: the server drains a short rest and keeps the
  // connection, or closes it.
  if (r.contentLength && *r.contentLength > relayBodyLimit) {
    w.writeHeader(413);
    return;
  }

  const bool post = route.method == "POST";
  // A GET's body, if the browser sent one, is never forwarded; the server
  // settles it after the reply.
  ReplyTooLargeMark tooLarge(w);
  std::optional<CappedReader> body;
  if (post && r.hasBody && r.body != nullptr) body.emplace(*r.body, tooLarge);

  upstream::HttpsRequest request;
  request.method = std::string(route.method);
  request.url = std::move(url);
  request.body = body ? &*body : nullptr;
  request.cancelled = r.clientGone;
  request.headers.add("Origin", std::string(siteOrigin));
  if (post) request.headers.add("Content-Type", "application/json");
  if (route.carriesPlayerCookie) {
    if (std::optional<std::string> cookie =
            playerCookieHeader(r.header.values("Cookie"))) {
      request.headers.add("Cookie", std::move(*cookie));
    }
  }

  platform::Result<std::unique_ptr<upstream::HttpsReply>> sent =
      client.send(request);
  // A body cut at the limit is a failed call even if the service answered
  // before it noticed: that answer is to a request the browser never made.
  if (!sent.ok() || *sent == nullptr || (body && body->overflowed())) {
    unavailable(w);
    return;
  }
  // Closed when this returns, on every path.
  const std::unique_ptr<upstream::HttpsReply> reply = std::move(*sent);

  const int status = reply->status;
  // Redirects are never followed, and never passed on either: the page
  // must not be sent anywhere but its own origin. A status outside the
  // final ones is a broken reply.
  if ((status >= 300 && status <= 399) || status < 200 || status > 599) {
    unavailable(w);
    return;
  }

  http::Headers& h = w.header();
  if (route.carriesPlayerCookie) {
    for (std::string& line : renewedPlayerCookies(reply->headers)) {
      h.add("Set-Cookie", std::move(line));
    }
  }
  h.set("Content-Type", "application/json");
  w.writeHeader(status);

  // A failure on either side ends the copy; the browser then gets what
  // came so far as a complete reply, which the server frames.
  char buffer[kCopyChunkBytes];
  for (;;) {
    platform::Result<std::size_t> got = reply->read(buffer, sizeof buffer);
    if (!got.ok() || *got == 0) break;
    if (!w.write(std::string_view(buffer, *got)).ok()) break;
  }
}

}  // namespace relay
