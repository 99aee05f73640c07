// The HTML reader: comments, tags and their attributes as the browser's
// tokenizer splits them (quoted or bare values, names in any case,
// character references decoded), the raw text of scripts and styles handed
// to their readers with the page's line numbers, and the <source> lists of
// media elements as groups of alternatives.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "http/text.h"
#include "pack/scan/scan_readers.h"

namespace pack::scan {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isAlnum(char c) { return isAlpha(c) || (c >= '0' && c <= '9'); }
std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// Longer names are no names this reader looks for.
constexpr std::size_t kMaxNameBytes = 64;
// Attributes of one tag past this many are skipped, not kept: far more
// than any real tag has, and a bound on the memory one tag takes.
constexpr std::size_t kMaxAttributes = 1024;

struct NamedReference {
  std::string_view name;
  std::uint32_t code;
};
// The character references that turn up in URLs; an unknown one stays as
// written, as the browser leaves it.
constexpr std::array<NamedReference, 20> kNamedReferences = {{
    {"amp", '&'},    {"lt", '<'},    {"gt", '>'},     {"quot", '"'},
    {"apos", '\''},  {"nbsp", 0xA0}, {"sol", '/'},    {"colon", ':'},
    {"period", '.'}, {"num", '#'},   {"quest", '?'},  {"equals", '='},
    {"percnt", '%'}, {"lpar", '('},  {"rpar", ')'},   {"comma", ','},
    {"excl", '!'},   {"plus", '+'},  {"lowbar", '_'}, {"Tab", '\t'},
}};

// Decodes an attribute's value in one pass and never looks at its own output again, so "&amp;lt;"
// gives "&lt;" and not "<".
std::string decodeReferences(std::string_view s) {
  if (s.find('&') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    if (i + 1 < s.size() && s[i + 1] == '#') {
      std::size_t j = i + 2;
      const bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
      if (hex) ++j;
      std::uint32_t code = 0;
      const std::size_t digits = j;
      while (j < s.size() &&
             (hex ? isHex(s[j]) : (s[j] >= '0' && s[j] <= '9'))) {
        // Digits past the largest code point are skipped over but no longer added, which keeps
        // `code` from wrapping: the most it can reach is 0x10FFFF * 16 + 15.
        if (code <= 0x10FFFF) {
          const char d = http::toLowerAscii(s[j]);
          code = code * (hex ? 16u : 10u) +
                 static_cast<std::uint32_t>(d <= '9' ? d - '0' : d - 'a' + 10);
        }
        ++j;
      }
      // No digits, as in "&#;": only the "&" goes out here, and the loop then copies the "#" and
      // what follows as plain text.
      if (j == digits) {
        out += '&';
        continue;
      }
      if (j < s.size() && s[j] == ';') ++j;
      appendUtf8(out, code == 0 ? 0xFFFD : code);
      // The loop's own ++i moves on to j. For "&#65;" at 0, j is 5 and i becomes 4.
      i = j - 1;
      continue;
    }
    // The scan stops after eight letters or digits, longer than any name in the table, so a long
    // run after "&" costs little and matches nothing.
    std::size_t j = i + 1;
    while (j < s.size() && isAlnum(s[j]) && j - i <= 8) ++j;
    const std::string_view name = s.substr(i + 1, j - i - 1);
    const bool semicolon = j < s.size() && s[j] == ';';
    const auto it =
        std::find_if(kNamedReferences.begin(), kNamedReferences.end(),
                     [&](const NamedReference& r) { return r.name == name; });
    // In an attribute, "&amp" without ";" counts only where no letter,
    // digit or "=" follows (so a query's "&ampx=1" stays).
    const bool legacy =
        !semicolon &&
        (name == "amp" || name == "lt" || name == "gt" || name == "quot") &&
        (j >= s.size() || s[j] != '=');
    if (it == kNamedReferences.end() || (!semicolon && !legacy)) {
      out += '&';
      continue;
    }
    appendUtf8(out, it->code);
    // j is on the ";" if there is one, which is swallowed; without it j is already the next byte
    // to copy, so i stops one short.
    i = semicolon ? j : j - 1;
  }
  return out;
}

struct Attribute {
  std::string name;  // lower case; empty when too long to be one we read
  // A view into the page's text with its character references not yet decoded; each user decodes
  // it first where it needs to.
  std::string_view value;
  std::size_t at = 0;  // where the value starts
};

// What a <link rel> loads: nothing for most rels (canonical, preconnect,
// license, ...), which neither load a file nor give the player a link.
struct LinkUse {
  bool loads = false;
  LoadKind kind = LoadKind::kOther;
  bool icon = false;  // rel=icon (also "shortcut icon"): the page's icon
};

// `rel` is a list of words in any case, and one word that loads is enough: "shortcut icon" loads
// because of its second word. Where several words set the kind, the last one wins.
LinkUse linkUse(std::string_view rel, std::string_view as) {
  static constexpr std::array<std::string_view, 8> kOtherLoads = {
      "icon",
      "apple-touch-icon",
      "apple-touch-icon-precomposed",
      "mask-icon",
      "apple-touch-startup-image",
      "manifest",
      "prefetch",
      "prerender"};
  LinkUse use;
  std::size_t i = 0;
  const std::string r = http::toLowerAscii(rel);
  while (i < r.size()) {
    while (i < r.size() && isSpace(r[i])) ++i;
    std::size_t end = i;
    while (end < r.size() && !isSpace(r[end])) ++end;
    // Spaces at the end of `rel` leave an empty word here, which matches none of the names.
    const std::string_view word = std::string_view(r).substr(i, end - i);
    i = end;
    if (word == "stylesheet") {
      use.loads = true;
      use.kind = LoadKind::kStyle;
    } else if (word == "modulepreload") {
      use.loads = true;
      use.kind = LoadKind::kScript;
    } else if (word == "preload") {
      use.loads = true;
      const std::string a = http::toLowerAscii(trim(as));
      use.kind = a == "script" || a == "worker" ? LoadKind::kScript
                 : a == "style"                 ? LoadKind::kStyle
                                                : LoadKind::kOther;
    } else if (std::find(kOtherLoads.begin(), kOtherLoads.end(), word) !=
               kOtherLoads.end()) {
      use.loads = true;
      use.icon = use.icon || word == "icon";
    }
  }
  return use;
}

// Script types the browser runs.
bool javascriptType(std::string_view type) {
  static constexpr std::array<std::string_view, 9> kTypes = {
      "",
      "module",
      "text/javascript",
      "application/javascript",
      "text/ecmascript",
      "application/ecmascript",
      "application/x-javascript",
      "text/x-javascript",
      "text/jscript"};
  // The whole type is compared, so one with a parameter, such as "text/javascript; charset=utf-8",
  // is not in the list and its script is not read.
  const std::string t = http::toLowerAscii(trim(type));
  return std::find(kTypes.begin(), kTypes.end(), t) != kTypes.end();
}

// Walks the page from "<" to "<" without building a tree. For a start tag, startTag() gathers the
// attributes, element() reports what they load, and rawText() hands over or skips text that holds
// no markup. The only nesting it follows is the last opened media element, whose sources form one
// group.
class HtmlReader {
 public:
  HtmlReader(std::string_view text, Sink& sink) : text_(text), sink_(sink) {}

  void run() {
    while (pos_ < text_.size() && !sink_.stopped()) {
      const std::size_t lt = text_.find('<', pos_);
      if (lt == std::string_view::npos) return;
      pos_ = lt;
      const std::string_view rest = text_.substr(pos_);
      if (rest.starts_with("<!--")) {
        // Searching from the second byte after "<" lets the dashes of the opening serve as those
        // of the end, so "<!-->" is a complete comment.
        const std::size_t end = text_.find("-->", pos_ + 2);
        pos_ = end == std::string_view::npos ? text_.size() : end + 3;
      } else if (rest.starts_with("<!") || rest.starts_with("<?")) {
        const std::size_t end = text_.find('>', pos_);
        pos_ = end == std::string_view::npos ? text_.size() : end + 1;
      } else if (rest.size() > 2 && rest[1] == '/' && isAlpha(rest[2])) {
        endTag();
      } else if (rest.size() > 1 && isAlpha(rest[1])) {
        startTag();
      } else {
        // A "<" that starts no tag, as in "a < b", is text; the search goes on right after it.
        ++pos_;
      }
    }
  }

 private:
  // The line of `at`, counted on from the last position asked for (which
  // is never far behind: the attributes of the tag being read).
  std::size_t lineAt(std::size_t at) {
    auto newlines = [&](std::size_t from, std::size_t to) {
      return static_cast<std::size_t>(
          std::count(text_.begin() + static_cast<std::ptrdiff_t>(from),
                     text_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    };
    if (at < counted_) {
      line_ -= newlines(at, counted_);
    } else {
      line_ += newlines(counted_, at);
    }
    counted_ = at;
    return line_;
  }

  // Moves `i` past the name even when it is too long to keep; the empty result then matches no
  // element.
  std::string tagName(std::size_t& i) {
    const std::size_t start = i;
    while (i < text_.size() && !isSpace(text_[i]) && text_[i] != '/' &&
           text_[i] != '>') {
      ++i;
    }
    return i - start > kMaxNameBytes
               ? std::string()
               : http::toLowerAscii(text_.substr(start, i - start));
  }

  void endTag() {
    std::size_t i = pos_ + 2;
    const std::string name = tagName(i);
    // Only the end tag of the media element itself ends the group, so a "</source>" or "</p>"
    // inside it leaves the group open.
    if (name == mediaTag_) {
      mediaTag_.clear();
      mediaGroup_ = 0;
    }
    const std::size_t end = text_.find('>', i);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  }

  void startTag() {
    std::size_t i = pos_ + 1;
    const std::string name = tagName(i);
    attributes_.clear();
    for (;;) {
      while (i < text_.size() && (isSpace(text_[i]) || text_[i] == '/')) ++i;
      if (i >= text_.size()) {
        pos_ = i;
        return;  // a tag cut off by the end of the page loads nothing
      }
      if (text_[i] == '>') {
        ++i;
        break;
      }
      // The first byte is taken whatever it is, so a stray "=" begins a name, as in the browser,
      // and each round of the loop moves forward.
      const std::size_t nameStart = i++;
      while (i < text_.size() && !isSpace(text_[i]) && text_[i] != '/' &&
             text_[i] != '>' && text_[i] != '=') {
        ++i;
      }
      Attribute a;
      if (i - nameStart <= kMaxNameBytes) {
        a.name = http::toLowerAscii(text_.substr(nameStart, i - nameStart));
      }
      // Looks ahead with j for a "=" after spaces. If there is none, i stays at the end of the
      // name, and in "async src=a.js" the next round reads "src" as an attribute of its own.
      std::size_t j = i;
      while (j < text_.size() && isSpace(text_[j])) ++j;
      if (j < text_.size() && text_[j] == '=') {
        ++j;
        while (j < text_.size() && isSpace(text_[j])) ++j;
        if (j < text_.size() && (text_[j] == '"' || text_[j] == '\'')) {
          const std::size_t close = text_.find(text_[j], j + 1);
          const std::size_t end =
              close == std::string_view::npos ? text_.size() : close;
          a.at = j + 1;
          a.value = text_.substr(j + 1, end - j - 1);
          // An unclosed quote takes the rest of the page, and the next round then finds the end of
          // the text and gives the tag up.
          i = close == std::string_view::npos ? end : end + 1;
        } else {
          // A bare value ends only at a space or ">", so the slashes in src=img/a.png belong to
          // it.
          a.at = j;
          while (j < text_.size() && !isSpace(text_[j]) && text_[j] != '>') ++j;
          a.value = text_.substr(a.at, j - a.at);
          i = j;
        }
      } else {
        a.at = i;
      }
      // Attributes over the limit are still parsed, because the end of the tag has to be found;
      // they are just not stored.
      if (attributes_.size() < kMaxAttributes) {
        attributes_.push_back(std::move(a));
      }
    }
    // The order matters: rawText() starts at pos_, which must be past the ">", and it reads
    // script_, which element() fills in.
    pos_ = i;
    element(name);
    rawText(name);
  }

  const Attribute* attribute(std::string_view name) const {
    for (const Attribute& a : attributes_) {
      if (a.name == name) return &a;  // the first one counts
    }
    return nullptr;
  }

  // Takes the result of attribute() as it is: a missing attribute reports nothing.
  void url(const Attribute* a, LoadKind kind, bool navigation = false,
           std::size_t group = 0) {
    if (a == nullptr) return;
    const std::string value = decodeReferences(a->value);
    sink_.explicitRef(trim(value), lineAt(a->at), kind, navigation, group);
  }

  void srcset(const Attribute* a, std::size_t group) {
    if (a == nullptr) return;
    const std::string value = decodeReferences(a->value);
    // Candidates all get the line where the value starts, even if the list runs over several
    // lines.
    const std::size_t line = lineAt(a->at);
    const std::string_view s = value;
    std::size_t i = 0;
    while (i < s.size() && !sink_.stopped()) {
      while (i < s.size() && (isSpace(s[i]) || s[i] == ',')) ++i;
      const std::size_t start = i;
      while (i < s.size() && !isSpace(s[i])) ++i;
      std::string_view candidate = s.substr(start, i - start);
      if (candidate.ends_with(',')) {
        while (candidate.ends_with(',')) candidate.remove_suffix(1);
      } else {
        // Descriptors ("2x", "480w") up to the next comma outside
        // parentheses.
        int depth = 0;
        // Commas in parentheses belong to a descriptor and do not end the candidate. In "a.png 1x,
        // b.png 2x" this skips " 1x", and the next round starts at the comma.
        while (i < s.size() && (depth > 0 || s[i] != ',')) {
          if (s[i] == '(') ++depth;
          if (s[i] == ')' && depth > 0) --depth;
          ++i;
        }
      }
      sink_.explicitRef(candidate, line, LoadKind::kOther, false, group);
    }
  }

  void element(const std::string& name) {
    if (name == "base") {
      if (const Attribute* href = attribute("href")) {
        const std::string value = decodeReferences(href->value);
        // A base address loads nothing; it is passed on as a note, because it changes what the
        // page's other URLs mean.
        sink_.note(ScriptNote::kBaseHref, lineAt(href->at),
                   std::string(trim(value)));
      }
      return;
    }
    // The name was too long to keep, so this is no element the reader knows and its attributes are
    // not read.
    if (name.empty()) return;
    if (name == "video" || name == "audio" || name == "picture") {
      // Set before inGroup is worked out, so that the element's own src joins its <source>
      // children: in <video src="a.webm"><source src="b.mp4"> both are alternatives in one group.
      mediaTag_ = name;
      mediaGroup_ = sink_.newGroup();
    }
    // An <img> counts only inside <picture>, where it is the fallback for the sources; inside
    // <video> or <audio> it is a picture of its own.
    const bool inGroup =
        mediaGroup_ != 0 && (name == "source" || name == mediaTag_ ||
                             (name == "img" && mediaTag_ == "picture"));
    const std::size_t group = inGroup ? mediaGroup_ : 0;

    if (name == "script") {
      // Starts afresh, so that the type of an earlier script is not applied to this one.
      script_ = Script{};
      if (const Attribute* type = attribute("type")) {
        script_.type = http::toLowerAscii(trim(type->value));
      }
      // The browser ignores the text inside a script that has a src, and rawText() uses this to
      // skip it, even if the src is empty.
      script_.hasSource = attribute("src") != nullptr;
      // Vite marks every module script of its page so.
      if (script_.type == "module" && attribute("crossorigin") != nullptr) {
        sink_.tool("Vite");
      }
      url(attribute("src"), LoadKind::kScript);
    } else if (name == "link") {
      const Attribute* rel = attribute("rel");
      const Attribute* as = attribute("as");
      const LinkUse use = linkUse(rel != nullptr ? rel->value : "",
                                  as != nullptr ? as->value : "");
      // Without an href the link names no icon, so the page is not marked as having one.
      if (use.icon && attribute("href") != nullptr) sink_.pageIcon();
      if (use.loads) {
        url(attribute("href"), use.kind);
        srcset(attribute("imagesrcset"), 0);
      }
    } else {
      url(attribute("src"), LoadKind::kOther, false, group);
      srcset(attribute("srcset"), group);
      // On <a> and <area> an href is a link to follow; on other elements, such as SVG's <use> and
      // <image>, it is something to load.
      url(attribute("href"), LoadKind::kOther, name == "a" || name == "area");
    }
    // Asked of scripts and links as well as other elements. No group is passed, so a video's
    // poster is not taken for an alternative to its sources.
    url(attribute("xlink:href"), LoadKind::kOther);
    url(attribute("poster"), LoadKind::kOther);
    url(attribute("background"), LoadKind::kOther);
    if (name == "object") url(attribute("data"), LoadKind::kOther);

    for (const Attribute& a : attributes_) {
      if (sink_.stopped()) return;
      if (a.name == "style") {
        const std::string css = decodeReferences(a.value);
        // The CSS reader sees the decoded text, whose line breaks may differ from the page's:
        // "&#10;" becomes a break where the page has none. The last argument says whether it may
        // count lines in that text.
        readCss(css, lineAt(a.at), sink_, sameLines(a.value, css));
      } else if (a.name.starts_with("on") && a.name.size() > 2) {
        const std::string script = decodeReferences(a.value);
        readScript(script, lineAt(a.at), sink_, sameLines(a.value, script));
      } else if (a.name.starts_with("data-")) {
        // The name does not say that the value is a URL, so it goes in as a literal and not as an
        // explicit reference. The decoded string lives until the call returns, which keeps the
        // trimmed view valid.
        sink_.literal(trim(decodeReferences(a.value)), lineAt(a.at));
      }
    }
  }

  // The text of an element that holds no markup, up to its end tag.
  void rawText(const std::string& name) {
    // Without this, an "<img src=...>" inside a script's string or a <textarea> would be read as a
    // real tag.
    static constexpr std::array<std::string_view, 9> kRawText = {
        "script", "style",   "textarea", "title",   "xmp",
        "iframe", "noembed", "noframes", "noscript"};
    if (std::find(kRawText.begin(), kRawText.end(), name) == kRawText.end()) {
      return;
    }
    const std::size_t start = pos_;
    std::size_t close = start;
    for (;;) {
      close = text_.find("</", close);
      if (close == std::string_view::npos) break;
      const std::string_view after = text_.substr(close + 2);
      // The name must be followed by a space, ">", "/" or the end of the text, so "</scripted>"
      // does not close a script. Case does not matter.
      if (after.size() >= name.size() &&
          http::toLowerAscii(after.substr(0, name.size())) == name &&
          (after.size() == name.size() || isSpace(after[name.size()]) ||
           after[name.size()] == '>' || after[name.size()] == '/')) {
        break;
      }
      // Steps past this "</", or the search would find the same one again.
      close += 2;
    }
    // An element that is never closed holds the rest of the page.
    const std::size_t end =
        close == std::string_view::npos ? text_.size() : close;
    const std::string_view content = text_.substr(start, end - start);
    // Scripts of other types, such as JSON data or shader source, are passed over unread.
    if (name == "script" && !script_.hasSource) {
      if (script_.type == "importmap") {
        readImportMap(content, lineAt(start), sink_);
      } else if (javascriptType(script_.type)) {
        readScript(content, lineAt(start), sink_);
      }
    } else if (name == "style") {
      readCss(content, lineAt(start), sink_);
    }
    pos_ = end;  // the end tag, read next
  }

  struct Script {
    std::string type;
    bool hasSource = false;
  };

  std::string_view text_;
  Sink& sink_;
  std::size_t pos_ = 0;
  // line_ is the line of this position, so the two must change together, as they do in lineAt().
  std::size_t counted_ = 0;
  std::size_t line_ = 1;
  // Filled anew for each start tag; a pointer from attribute() is good only until the next one.
  std::vector<Attribute> attributes_;
  Script script_;
  std::string mediaTag_;  // the open <video>, <audio> or <picture>
  // Set and cleared together with mediaTag_; 0 while no media element is open.
  std::size_t mediaGroup_ = 0;
};

}  // namespace

void readHtml(std::string_view text, Sink& sink) {
  HtmlReader(text, sink).run();
}

}  // namespace pack::scan
