// A plain text scan of the game's pages, styles and scripts for the URLs
// they load: "src=" and "href=" values, CSS "url(...)", "import ... from"
// and "fetch(" string literals. A heuristic, not a parser: it runs no
// JavaScript, so a URL built at run time is never seen, and it aims for few
// false alarms on hand-written games and on bundler output rather than for
// finding every reference. Pure; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "pack/page_policy.h"

namespace pack {

struct Reference {
  std::string url;       // as written, between its quotes
  std::size_t line = 0;  // 1-based
  LoadKind kind = LoadKind::kOther;
  // A link the player follows (<a href>, <area href>): a navigation, which
  // the page policy does not govern and which loads nothing into the page.
  bool navigation = false;
};

enum class TextKind { kHtml, kCss, kScript };

// The references in `text`, in order, each URL once (where it first
// appears).
std::vector<Reference> scanReferences(std::string_view text, TextKind kind);

}  // namespace pack
