// The readers behind scanText, one per language, and what they share: the
// sink that collects, merges and bounds what they find. Internal to the
// scan; each reader calls the others for the languages nested in its own
// (a page's scripts and styles, CSS text in a script's string).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/text.h"
#include "pack/scan/references.h"

namespace pack::scan {

class Sink {
 public:
  Sink(Scan& scan, const ScanOptions& options);

  // A reference the language loads. Empty or over-long URLs are dropped.
  void explicitRef(std::string_view url, std::size_t line, LoadKind kind,
                   bool navigation = false, std::size_t group = 0,
                   Base base = Base::kSelf);
  // A string constant: a reference only when it has a path's shape or
  // names a file of the build.
  void literal(std::string_view value, std::size_t line,
               LoadKind kind = LoadKind::kOther, Base base = Base::kSelf,
               std::size_t group = 0);
  // A folder the code loads files from by name (a decoder's path).
  void folderRef(std::string_view url, std::size_t line);
  // A module specifier of an import: a URL, a name the import map
  // resolves, or a bare name (a note). `dynamic`: an import() call, which
  // code for Node guards and a browser never reaches.
  void moduleRef(std::string_view specifier, std::size_t line,
                 bool dynamic = false);
  void add(Reference ref);

  // Returns the note's index, or npos when notes are full.
  std::size_t note(ScriptNote::Kind kind, std::size_t line, std::string detail);
  void setNoteDetail(std::size_t index, std::string detail);
  std::size_t newGroup() { return ++groups_; }
  void mapping(std::string specifier, std::string url);
  void engine(std::string_view name);
  void tool(std::string_view name);
  void pageIcon() { scan_.namesIcon = true; }

  // While a page scope is open, everything resolves against the page:
  // the page's own text, and CSS that a script hands the page.
  class PageScope {
   public:
    explicit PageScope(Sink& sink) : sink_(sink) { ++sink_.pageScopes_; }
    ~PageScope() { --sink_.pageScopes_; }
    PageScope(const PageScope&) = delete;
    PageScope& operator=(const PageScope&) = delete;

   private:
    Sink& sink_;
  };

  // Stops every reader: the first reason is kept.
  void stop(std::string why);
  bool stopped() const { return !scan_.stopped.empty(); }

 private:
  void index(const std::string& specifier, const std::string& url);
  Base effective(Base base) const {
    return pageScopes_ > 0 ? Base::kPage : base;
  }

  Scan& scan_;
  const ScanOptions& options_;
  std::unordered_map<std::string, std::size_t> seen_;  // url -> index
  // The import map, for resolving: exact specifiers, and prefixes ("x/").
  std::unordered_map<std::string, std::string> exact_;
  std::vector<ImportMapping> prefixes_;
  std::size_t groups_ = 0;
  std::size_t pageScopes_ = 0;
};

// `countLines` false: every line break in `text` is one that decoding
// made (a "\n" escape, "&#10;"), so all of it sits on `firstLine`.
void readScript(std::string_view text, std::size_t firstLine, Sink& sink,
                bool countLines = true);
void readCss(std::string_view text, std::size_t firstLine, Sink& sink,
             bool countLines = true);
void readHtml(std::string_view text, Sink& sink);
void readJson(std::string_view text, std::size_t firstLine, Sink& sink);
// A <script type="importmap">: its entries, and their URLs as references.
void readImportMap(std::string_view text, std::size_t firstLine, Sink& sink);

// A hex digit of either case, and its value (REQUIRES: isHex(c)).
inline bool isHex(char c) { return http::hexDigitValue(c) >= 0; }
inline unsigned hexValue(char c) {
  return static_cast<unsigned>(http::hexDigitValue(c));
}

// Whether `decoded` may be read with its own line breaks for the lines of
// `raw`: it holds no more of them.
bool sameLines(std::string_view raw, std::string_view decoded);
// Whether `text` contains `needle`, ASCII letters compared without case.
bool containsNoCase(std::string_view text, std::string_view needle);
// Appends the UTF-8 encoding of `code` (a replacement character when it is
// no Unicode scalar value).
void appendUtf8(std::string& out, std::uint32_t code);

}  // namespace pack::scan
