// The allow-list of the game's online calls and the checks that admit one.
// Everything here is constant or pure; safe from any thread.
#pragma once

#include <span>
#include <string_view>

namespace relay {

// One online call: the local path is also the path at the service.
struct onlineRoute {
  std::string_view path;    // compared whole, letter case included
  std::string_view method;  // "GET" or "POST"
  std::string_view base;    // scoresBase or coopBase
  bool carriesPlayerCookie;
};

// Whether `path` (decoded, without the query) belongs to the online
// routes: "/coop" and every path under "/api/", whether or not the table
// has a row for it. Such a path is the relay's to answer, never a file's.
bool isOnlinePath(std::string_view path);

// The thirteen calls, each path once.
std::span<const onlineRoute> onlineRoutes();

// The row whose path is exactly `path`; null when there is none.
const onlineRoute* findOnlineRoute(std::string_view path);

// What the browser tells us about a request, as the first value of each
// header (empty text when absent).
struct FetchMarks {
  std::string_view method;
  std::string_view secFetchSite;
  std::string_view secFetchDest;
  std::string_view origin;
};

// Whether the request is the game page's own script fetch for `route`:
// the route's method, "same-origin", "empty", and on POST routes an
// "Origin" of exactly "http://" and `host` (the local authority).
bool admitted(const onlineRoute& route, const FetchMarks& marks,
              std::string_view host);

}  // namespace relay
