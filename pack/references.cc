#include "pack/references.h"

#include <algorithm>
#include <set>

namespace pack {
namespace {

bool identifierByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '$' || c == '-';
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Whether `word` starts at `at` as a whole word (case-insensitive for
// HTML's sake; script keywords are lower case anyway).
bool wordAt(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lowerAscii(text[at + i]) != word[i]) return false;
  }
  return at == 0 || !identifierByte(text[at - 1]);
}

std::size_t skipSpaces(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' ||
                              text[at] == '\n' || text[at] == '\r')) {
    ++at;
  }
  return at;
}

// A quoted literal at `at` (', " or `): its content, and where it ends.
// Literals that span lines, or that hold an interpolation, are no URL.
bool quotedAt(std::string_view text, std::size_t at, std::string& value,
              std::size_t& end) {
  if (at >= text.size()) return false;
  const char quote = text[at];
  if (quote != '"' && quote != '\'' && quote != '`') return false;
  const std::size_t close = text.find(quote, at + 1);
  if (close == std::string_view::npos) return false;
  const std::string_view content = text.substr(at + 1, close - at - 1);
  if (content.find('\n') != std::string_view::npos) return false;
  if (quote == '`' && content.find("${") != std::string_view::npos) {
    return false;
  }
  value = std::string(content);
  end = close + 1;
  return true;
}

// How far from an attribute its tag's "<" and ">" may lie: far more than
// any real tag, and a bound on the work per attribute.
constexpr std::size_t kMaxTagBytes = 8192;

// Where the tag around `at` opens; npos when `at` is not inside a tag.
std::size_t tagOpen(std::string_view text, std::size_t at) {
  const std::size_t from = at > kMaxTagBytes ? at - kMaxTagBytes : 0;
  const std::string_view before = text.substr(from, at - from);
  const std::size_t open = before.rfind('<');
  if (open == std::string_view::npos) return std::string_view::npos;
  const std::size_t close = before.rfind('>');
  if (close != std::string_view::npos && close > open) {
    return std::string_view::npos;
  }
  return from + open;
}

// The name of the HTML tag whose attribute starts at `at`, lower case;
// empty when `at` is not inside a tag.
std::string enclosingTag(std::string_view text, std::size_t at) {
  const std::size_t open = tagOpen(text, at);
  if (open == std::string_view::npos) return {};
  std::string tag;
  for (std::size_t i = open + 1; i < text.size() && identifierByte(text[i]);
       ++i) {
    tag += lowerAscii(text[i]);
  }
  return tag;
}

// The whole tag around `at` (REQUIRES: inside one), lower case.
std::string tagText(std::string_view text, std::size_t at) {
  const std::size_t open = tagOpen(text, at);
  const std::size_t close = text.substr(at, kMaxTagBytes).find('>');
  std::string out;
  for (char c : text.substr(open, close == std::string_view::npos
                                      ? at + kMaxTagBytes - open
                                      : at + close - open)) {
    out += lowerAscii(c);
  }
  return out;
}

// More than any game's page or bundle holds; past it the scan stops, so a
// huge generated file cannot make the check crawl.
constexpr std::size_t kMaxReferences = 20000;

class Scanner {
 public:
  Scanner(std::string_view text, TextKind kind) : text_(text), kind_(kind) {}

  std::vector<Reference> run() {
    for (std::size_t i = 0; i < text_.size() && found_.size() < kMaxReferences;
         ++i) {
      if (kind_ == TextKind::kHtml && text_.substr(i, 4) == "<!--") {
        const std::size_t end = text_.find("-->", i + 4);
        if (end == std::string_view::npos) break;
        i = end + 2;
        continue;
      }
      if (wordAt(text_, i, "src") || wordAt(text_, i, "href")) {
        attribute(i);
      } else if (wordAt(text_, i, "url(")) {
        cssUrl(i + 4, i > 0 ? text_[i - 1] : '\0');
      } else if (kind_ != TextKind::kCss && wordAt(text_, i, "from")) {
        literalAfter(i + 4, LoadKind::kScript);
      } else if (kind_ != TextKind::kCss && wordAt(text_, i, "import")) {
        // import "x.js" and import("x.js"); "import ... from" is the case
        // above.
        std::size_t at = skipSpaces(text_, i + 6);
        if (at < text_.size() && text_[at] == '(')
          at = skipSpaces(text_, at + 1);
        literalAfter(at, LoadKind::kScript);
      } else if (kind_ != TextKind::kCss && wordAt(text_, i, "fetch(")) {
        literalAfter(skipSpaces(text_, i + 6), LoadKind::kOther);
      } else if (kind_ == TextKind::kCss && wordAt(text_, i, "@import")) {
        literalAfter(i + 7, LoadKind::kStyle);
      }
    }
    return std::move(found_);
  }

 private:
  void add(std::string url, std::size_t at, LoadKind kind,
           bool navigation = false) {
    while (!url.empty() && (url.front() == ' ' || url.front() == '\t')) {
      url.erase(url.begin());
    }
    while (!url.empty() && (url.back() == ' ' || url.back() == '\t')) {
      url.pop_back();
    }
    if (url.empty()) return;
    // Matches come in text order, so lines are counted on from the last.
    if (at < countedTo_) {
      countedTo_ = 0;
      line_ = 1;
    }
    line_ += static_cast<std::size_t>(
        std::count(text_.begin() + countedTo_, text_.begin() + at, '\n'));
    countedTo_ = at;
    if (!seen_.insert(url).second) return;
    found_.push_back(Reference{std::move(url), line_, kind, navigation});
  }

  void literalAfter(std::size_t at, LoadKind kind) {
    at = skipSpaces(text_, at);
    std::string value;
    std::size_t end;
    if (quotedAt(text_, at, value, end)) add(std::move(value), at, kind);
  }

  void attribute(std::size_t at) {
    const bool isSrc = text_[at] == 's' || text_[at] == 'S';
    std::size_t eq = skipSpaces(text_, at + (isSrc ? 3 : 4));
    if (eq >= text_.size() || text_[eq] != '=') return;
    const std::size_t valueAt = skipSpaces(text_, eq + 1);
    std::string value;
    std::size_t end;
    LoadKind kind = LoadKind::kOther;
    bool navigation = false;
    if (kind_ == TextKind::kHtml) {
      const std::string tag = enclosingTag(text_, at);
      if (tag.empty()) {
        // Outside a tag: inline script, where only a literal counts.
        if (!quotedAt(text_, valueAt, value, end)) return;
        return add(std::move(value), valueAt, kind, !isSrc);
      }
      if (tag == "script") kind = LoadKind::kScript;
      navigation = tag == "a" || tag == "area";
      if (tag == "link") {
        // The link's "rel" decides what it loads, and whether it loads
        // anything into the page at all.
        const std::string rel = tagText(text_, at);
        if (rel.find("stylesheet") != std::string::npos) {
          kind = LoadKind::kStyle;
        } else if (rel.find("modulepreload") != std::string::npos) {
          kind = LoadKind::kScript;
        }
        navigation = rel.find("preconnect") != std::string::npos ||
                     rel.find("dns-prefetch") != std::string::npos ||
                     rel.find("canonical") != std::string::npos ||
                     rel.find("alternate") != std::string::npos;
      }
      if (!quotedAt(text_, valueAt, value, end)) {
        // HTML allows an unquoted value: up to a space or the tag's end.
        std::size_t stop = valueAt;
        while (stop < text_.size() &&
               std::string_view(" \t\r\n>").find(text_[stop]) ==
                   std::string_view::npos) {
          ++stop;
        }
        value = std::string(text_.substr(valueAt, stop - valueAt));
        if (value.starts_with('"') || value.starts_with('\'')) return;
      }
      return add(std::move(value), valueAt, kind, navigation);
    }
    // In a script, "x.href = ..." is nearly always a navigation
    // (location.href, a link's href); "x.src = ..." loads.
    if (quotedAt(text_, valueAt, value, end)) {
      add(std::move(value), valueAt, kind, !isSrc);
    }
  }

  // `before`: the byte in front of "url(". In a script, CSS text sits in a
  // string literal; a value quoted with that literal's own quote ends the
  // literal instead ('"url(" + name + ")"'), so it is no URL.
  void cssUrl(std::size_t at, char before) {
    at = skipSpaces(text_, at);
    std::string value;
    std::size_t end;
    if (kind_ == TextKind::kScript && at < text_.size() &&
        text_[at] == before) {
      return;
    }
    if (quotedAt(text_, at, value, end)) {
      // In a script, "url(" + name + ")" is no literal URL: only a quoted
      // value that closes the parenthesis counts.
      const std::size_t after = skipSpaces(text_, end);
      if (after < text_.size() && text_[after] == ')') {
        add(std::move(value), at, LoadKind::kOther);
      }
      return;
    }
    if (kind_ == TextKind::kScript && before != '"' && before != '\'' &&
        before != '`') {
      return;
    }
    const std::size_t close = text_.find(')', at);
    if (close == std::string_view::npos) return;
    const std::string_view raw = text_.substr(at, close - at);
    if (raw.find_first_of("\n\"'`(+$") != std::string_view::npos) return;
    add(std::string(raw), at, LoadKind::kOther);
  }

  std::string_view text_;
  TextKind kind_;
  std::vector<Reference> found_;
  std::set<std::string> seen_;
  std::size_t countedTo_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

std::vector<Reference> scanReferences(std::string_view text, TextKind kind) {
  return Scanner(text, kind).run();
}

}  // namespace pack
