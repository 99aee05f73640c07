#include "server/game_server.h"

#include "relay/online.h"
#include "relay/routes.h"
#include "server/gate.h"
#include "server/static_files.h"

namespace server {

void GameServer::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  // Only the server's own loopback authority, written exactly as the start
  // URL wrote it: no case folding, no default port, no name resolution, so
  // a page that a rebinding DNS name points here is refused.
  const bool foreignHost = r.host != host;
  const bool unusualTarget =
      targetRefusal(r.hasScheme, r.rawPath.has_value()) != TargetRefusal::kNone;
  const bool crossSite = r.header.get("Sec-Fetch-Site") == "cross-site";
  if (foreignHost || unusualTarget || crossSite) {
    w.writeHeader(403);
    return;
  }

  http::Headers& h = w.header();
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Referrer-Policy", "no-referrer");
  h.set("Cross-Origin-Resource-Policy", "same-origin");
  h.set("Cache-Control", "no-store");

  if (relay::isOnlinePath(r.path)) {
    relay::online(w, r, relay::OnlineContext{host, client.get()});
    return;
  }
  if (r.method != "GET" && r.method != "HEAD") {
    w.writeHeader(405);
    return;
  }
  serveStaticFile(w, r, root);
}

void GameServer::close() {
  if (client) client->closeIdleConnections();
}

}  // namespace server
