/*
 * Parses server::gamePagePolicy afresh on each call and answers from its directives, keeping no
 * state. The text is cut at ';' into directives and a source list at spaces; sourceMatches then
 * compares one source with the scheme and host of a URL. A script or style falls back to
 * default-src when its own directive is absent, and with neither present the load is allowed.
 */
#include "pack/check/page_policy.h"

#include <string>

#include "http/text.h"
#include "pack/scan/url.h"
#include "server/static_files.h"

namespace pack {
namespace {

using http::toLowerAscii;

// Finds the directive `name` in the policy and sets `list` to its source
// list; false when the policy has no such directive.
bool sourceList(std::string_view name, std::string_view& list) {
  // The first directive of that name wins, as in browsers. Just the policy's side is lowered, so
  // callers pass `name` in lower case; `list` is a view into the constant and needs no owner.
  std::string_view policy = server::gamePagePolicy;
  while (!policy.empty()) {
    const std::size_t end = policy.find(';');
    std::string_view directive = policy.substr(0, end);
    policy = end == std::string_view::npos ? std::string_view()
                                           : policy.substr(end + 1);
    while (!directive.empty() && directive.front() == ' ') {
      directive.remove_prefix(1);
    }
    const std::size_t space = directive.find(' ');
    if (toLowerAscii(directive.substr(0, space)) != name) continue;
    list = space == std::string_view::npos ? std::string_view()
                                           : directive.substr(space + 1);
    return true;
  }
  return false;
}

bool sourceMatches(std::string_view source, std::string_view scheme,
                   std::string_view host) {
  const std::string s = toLowerAscii(source);
  if (s == "'self'") return scheme.empty();  // the page's own origin
  if (s.starts_with('\'')) return false;     // keywords, nonces, hashes
  // The wildcard stands for network schemes: a data: or blob: URL needs a source of its own.
  if (s == "*") return scheme == "http" || scheme == "https";
  if (s.ends_with(':')) return s.substr(0, s.size() - 1) == scheme;
  // A host source: "host", "scheme://host", "*.host".
  std::string_view want = s;
  if (const std::size_t sep = want.find("://"); sep != std::string_view::npos) {
    if (want.substr(0, sep) != scheme) return false;
    want.remove_prefix(sep + 3);
  } else if (scheme != "http" && scheme != "https") {
    return false;
  }
  want = want.substr(0, want.find('/'));
  // Dropping just the '*' keeps the dot, so "*.example.com" matches a.example.com but not
  // example.com.
  if (want.starts_with("*.")) return host.ends_with(want.substr(1));
  return host == want;
}

}  // namespace

bool pagePolicyAllowsEval() {
  std::string_view list;
  if (!sourceList("script-src", list) && !sourceList("default-src", list)) {
    return true;
  }
  while (!list.empty()) {
    const std::size_t end = list.find(' ');
    if (toLowerAscii(list.substr(0, end)) == "'unsafe-eval'") return true;
    list = end == std::string_view::npos ? std::string_view()
                                         : list.substr(end + 1);
  }
  return false;
}

bool pagePolicyIgnoresBase() {
  std::string_view list;
  return sourceList("base-uri", list) && toLowerAscii(list) == "'none'";
}

bool pagePolicyAllows(LoadKind kind, std::string_view url) {
  std::string_view list;
  const bool own =
      (kind == LoadKind::kScript && sourceList("script-src", list)) ||
      (kind == LoadKind::kStyle && sourceList("style-src", list));
  if (!own && !sourceList("default-src", list)) return true;

  // A reference with no scheme is relative to the page: its own origin,
  // unless it names a host of its own.
  std::string scheme = urlScheme(url);
  std::string host;
  // Without this, "//cdn.example.com/a.js" would keep an empty scheme and pass as the page's own
  // origin under 'self'.
  if (scheme.empty() && url.starts_with("//")) scheme = "http";
  if (scheme == "http" || scheme == "https") host = urlHost(url);

  // An empty list matches nothing, so a directive without sources blocks the load.
  while (!list.empty()) {
    const std::size_t end = list.find(' ');
    const std::string_view source = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view()
                                         : list.substr(end + 1);
    if (!source.empty() && sourceMatches(source, scheme, host)) return true;
  }
  return false;
}

}  // namespace pack
