// What the readers share: the sink that collects, merges and bounds what
// they find, and the small text helpers they all use.
#include "pack/scan/scan_readers.h"

#include <algorithm>
#include <iterator>

namespace pack {
namespace scan {
namespace {

// A URL or a path, as an import's specifier: anything else is a bare name
// that only an import map resolves.
bool urlLikeSpecifier(std::string_view s) {
  // A specifier such as "lib/x.js" has neither a leading slash or dots nor a scheme, so it goes to
  // the import map.
  return s.starts_with('/') || s.starts_with("./") || s.starts_with("../") ||
         schemeEnd(s) != std::string_view::npos;
}

// Node's own modules, which Emscripten's and other tools' output imports
// behind a check for Node ("node:fs" or plain "fs").
bool nodeModule(std::string_view s) {
  static constexpr std::string_view kModules[] = {
      "assert", "buffer", "child_process",  "crypto",  "events",
      "fs",     "http",   "https",          "module",  "net",
      "os",     "path",   "perf_hooks",     "process", "stream",
      "url",    "util",   "worker_threads", "zlib"};
  // Cuts a subpath off, so "fs/promises" is looked up as "fs"; without a slash find gives npos and
  // the whole name stays.
  const std::string_view name = s.substr(0, s.find('/'));
  return std::find(std::begin(kModules), std::end(kModules), name) !=
         std::end(kModules);
}

// More prefix entries than any real import map has; beyond them a prefix
// is recorded but resolves nothing, so that resolving stays cheap.
constexpr std::size_t kMaxPrefixMappings = 64;

}  // namespace

bool sameLines(std::string_view raw, std::string_view decoded) {
  // Fewer breaks are fine, since a line continuation drops one. A raw "a\nb" written as an escape
  // holds none but decodes to one, so the result is false and the caller keeps everything on the
  // literal's first line.
  return std::count(decoded.begin(), decoded.end(), '\n') <=
         std::count(raw.begin(), raw.end(), '\n');
}

bool containsNoCase(std::string_view text, std::string_view needle) {
  // Also keeps needle[0] below from reading an empty view.
  if (needle.empty()) return true;
  const char first = http::toLowerAscii(needle[0]);
  // Adding on the left avoids the unsigned wraparound that text.size() - needle.size() would give
  // for a needle longer than the text.
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (http::toLowerAscii(text[i]) == first &&
        http::equalsIgnoringCase(text.substr(i, needle.size()), needle)) {
      return true;
    }
  }
  return false;
}

void appendUtf8(std::string& out, std::uint32_t code) {
  // Half of a surrogate pair has no UTF-8 form, so decodeEscapes joins pairs before it calls here.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // 0x20AC, for example, becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

Sink::Sink(Scan& scan, const ScanOptions& options)
    : scan_(scan), options_(options) {
  // The caller's map is indexed before any reader runs, so its exact entries win over those that
  // mapping() adds later.
  if (options_.importMap != nullptr) {
    for (const ImportMapping& m : *options_.importMap) {
      index(m.specifier, m.url);
    }
  }
}

void Sink::index(const std::string& specifier, const std::string& url) {
  if (specifier.ends_with('/')) {
    if (prefixes_.size() < kMaxPrefixMappings) {
      prefixes_.push_back(ImportMapping{specifier, url});
    }
  } else {
    // emplace leaves an existing entry alone, so the first mapping of a specifier counts.
    exact_.emplace(specifier, url);
  }
}

void Sink::explicitRef(std::string_view url, std::size_t line, LoadKind kind,
                       bool navigation, std::size_t group, Base base) {
  if (url.empty() || url.size() > scan::kMaxLiteralBytes) return;
  Reference ref{std::string(url),    line,  kind, navigation,
                Strength::kExplicit, group, {}};
  // An open PageScope overrides the base the caller asked for.
  ref.base = effective(base);
  add(std::move(ref));
}

void Sink::literal(std::string_view value, std::size_t line, LoadKind kind,
                   Base base, std::size_t group) {
  if (value.empty() || value.size() > scan::kMaxLiteralBytes) return;
  // The callback is optional, so it is tested before it is called.
  if (!pathShaped(value) &&
      !(options_.namesBuildFile && options_.namesBuildFile(value))) {
    return;
  }
  Reference ref{std::string(value), line,  kind, false,
                Strength::kLiteral, group, {}};
  ref.base = effective(base);
  add(std::move(ref));
}

void Sink::folderRef(std::string_view url, std::size_t line) {
  if (url.empty() || url.size() > scan::kMaxLiteralBytes) return;
  Reference ref{std::string(url),
                line,
                LoadKind::kOther,
                false,
                Strength::kExplicit,
                0,
                {}};
  ref.base = effective(Base::kPage);
  ref.folder = true;
  add(std::move(ref));
}

void Sink::moduleRef(std::string_view specifier, std::size_t line,
                     bool dynamic) {
  if (specifier.empty() || specifier.size() > scan::kMaxLiteralBytes) return;
  // Dropped without a note, for static imports too.
  if (specifier.starts_with("node:")) return;
  if (urlLikeSpecifier(specifier)) {
    return explicitRef(specifier, line, LoadKind::kScript);
  }
  const std::string key(specifier);
  std::string url;
  if (auto it = exact_.find(key); it != exact_.end()) {
    url = it->second;
  } else {
    // The longest prefix wins, as in the browser.
    const ImportMapping* best = nullptr;
    // The strict comparison keeps the earlier of two equal prefixes, in line with how exact_
    // treats duplicates.
    for (const ImportMapping& m : prefixes_) {
      if (specifier.starts_with(m.specifier) &&
          (best == nullptr || m.specifier.size() > best->specifier.size())) {
        best = &m;
      }
    }
    if (best == nullptr) {
      // Only an import() of a Node module passes silently; a static import of "fs" still gets the
      // note.
      if (!(dynamic && nodeModule(specifier))) {
        note(ScriptNote::kBareSpecifier, line, key);
      }
      return;
    }
    // With "x/" mapped to "/lib/", the specifier "x/a.js" becomes "/lib/a.js".
    url = best->url + key.substr(best->specifier.size());
  }
  // Checked again because the map may give an empty URL, or the joined one may outgrow the limit
  // the specifier met.
  if (url.empty() || url.size() > scan::kMaxLiteralBytes) return;
  Reference ref{std::move(url),
                line,
                LoadKind::kScript,
                false,
                Strength::kExplicit,
                0,
                key};
  // The map's URLs resolve against the page that holds the map.
  ref.base = Base::kPage;
  add(std::move(ref));
}

void Sink::add(Reference ref) {
  if (stopped()) return;
  // Group 0 means ungrouped, and only such references merge by URL. Members of a format list skip
  // this, so that their group stays complete.
  if (ref.group == 0) {
    if (auto it = seen_.find(ref.url); it != seen_.end()) {
      Reference& first = scan_.references[it->second];
      // Explicit use outranks a literal and brings its more exact kind; the line stays that of the
      // first sighting. An explicit reference is never weakened.
      if (first.strength == Strength::kLiteral &&
          ref.strength == Strength::kExplicit) {
        first.strength = Strength::kExplicit;
        first.kind = ref.kind;
      }
      // One use that loads the URL is enough to make it more than a navigation target.
      first.navigation = first.navigation && ref.navigation;
      return;
    }
  }
  // Comes after merging, so a repeat of a known URL does not stop the scan when the list is full.
  if (scan_.references.size() >= scan::kMaxReferences) {
    stop("more than " + std::to_string(scan::kMaxReferences) + " references");
    return;
  }
  // Must precede the push_back, which moves ref.url away and changes the size used as the index.
  // An index also survives the vector's reallocation.
  if (ref.group == 0) seen_.emplace(ref.url, scan_.references.size());
  scan_.references.push_back(std::move(ref));
}

std::size_t Sink::note(ScriptNote::Kind kind, std::size_t line,
                       std::string detail) {
  // Further notes are lost without stopping the scan.
  if (scan_.notes.size() >= scan::kMaxNotes) return std::string::npos;
  scan_.notes.push_back(ScriptNote{kind, line, std::move(detail)});
  return scan_.notes.size() - 1;
}

void Sink::setNoteDetail(std::size_t index, std::string detail) {
  // The bounds test also absorbs the npos that note() returns when full, so callers need not check
  // it.
  if (index < scan_.notes.size()) scan_.notes[index].detail = std::move(detail);
}

void Sink::mapping(std::string specifier, std::string url) {
  if (scan_.importMap.size() >= scan::kMaxReferences) return;
  // Has to copy the strings before they are moved below.
  index(specifier, url);
  scan_.importMap.push_back(
      ImportMapping{std::move(specifier), std::move(url)});
}

void Sink::engine(std::string_view name) {
  if (scan_.engine.empty()) scan_.engine = std::string(name);
}

void Sink::tool(std::string_view name) {
  if (std::find(scan_.tools.begin(), scan_.tools.end(), name) ==
      scan_.tools.end()) {
    scan_.tools.emplace_back(name);
  }
}

void Sink::stop(std::string why) {
  // A non-empty reason is itself the flag that stopped() reads, so `why` must not be empty.
  if (scan_.stopped.empty()) scan_.stopped = std::move(why);
}

}  // namespace scan

}  // namespace pack
