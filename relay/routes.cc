#include "relay/routes.h"

#include <algorithm>
#include <array>

#include "relay/settings.h"

namespace relay {
namespace {

constexpr std::array<onlineRoute, 13> kRoutes = {{
    {"/coop", "POST", coopBase, false},
    {"/api/me", "GET", scoresBase, true},
    {"/api/play", "POST", scoresBase, true},
    {"/api/board", "GET", scoresBase, true},
    {"/api/start", "POST", scoresBase, true},
    {"/api/cancel", "POST", scoresBase, true},
    {"/api/resume", "POST", scoresBase, true},
    {"/api/submit", "POST", scoresBase, true},
    {"/api/contact", "POST", scoresBase, false},
    {"/api/suspend", "POST", scoresBase, true},
    {"/api/feedback", "POST", scoresBase, false},
    {"/api/presence", "POST", scoresBase, false},
    {"/api/coop-board", "GET", scoresBase, true},
}};

}  // namespace

bool isOnlinePath(std::string_view path) {
  return path == "/coop" || path.starts_with("/api/");
}

std::span<const onlineRoute> onlineRoutes() { return kRoutes; }

const onlineRoute* findOnlineRoute(std::string_view path) {
  auto it = std::find_if(kRoutes.begin(), kRoutes.end(),
                         [&](const onlineRoute& r) { return r.path == path; });
  return it == kRoutes.end() ? nullptr : &*it;
}

bool admitted(const onlineRoute& route, const FetchMarks& marks,
              std::string_view host) {
  if (marks.method != route.method) return false;
  // Only the page's own fetch() and XHR: a navigation, a form post from
  // another site of the same registrable domain, or a typed URL is not.
  if (marks.secFetchSite != "same-origin") return false;
  if (marks.secFetchDest != "empty") return false;
  if (route.method == "POST") {
    // Browsers send "Origin" on every POST and no page can set it. They
    // leave it out of same-origin GETs, so GET routes cannot ask for it.
    const std::string_view scheme = "http://";
    if (marks.origin.size() != scheme.size() + host.size() ||
        !marks.origin.starts_with(scheme) || !marks.origin.ends_with(host)) {
      return false;
    }
  }
  return true;
}

}  // namespace relay
