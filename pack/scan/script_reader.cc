// The JavaScript reader: a lexer that tells comments, string, template and
// regular-expression literals from code, and a look at the few tokens in
// front of each string literal to tell what the string is for. A "/" is
// taken for a regular expression where an operand may begin (the usual
// previous-token rule); after ")" only when the parenthesis closed an if,
// while, for or with.
#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "pack/scan/scan_readers.h"

namespace pack::scan {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool identStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == '$' || c == '\\' || c == '#' || u >= 0x80;
}
bool identPart(char c) { return identStart(c) || isDigit(c); }
bool operatorByte(char c) {
  return std::string_view("=!<>+-*%&|^~?:").find(c) != std::string_view::npos;
}

// The value of a string or template literal's text with its escapes.
std::string decodeEscapes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'v':
        out += '\v';
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7': {
        // "\0", or a legacy octal escape ("\033"): up to three digits, at
        // most 255.
        unsigned code = static_cast<unsigned>(e - '0');
        const std::size_t most = e <= '3' ? 2 : 1;
        for (std::size_t n = 0; n < most && i + 1 < raw.size() &&
                                raw[i + 1] >= '0' && raw[i + 1] <= '7';
             ++n) {
          code = code * 8 + static_cast<unsigned>(raw[++i] - '0');
        }
        appendUtf8(out, code);
        break;
      }
      case '\r':
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        break;
      case '\n':
        break;  // a line continuation
      case 'x':
        if (i + 2 < raw.size() && isHex(raw[i + 1]) && isHex(raw[i + 2])) {
          appendUtf8(out, hexValue(raw[i + 1]) << 4 | hexValue(raw[i + 2]));
          i += 2;
        } else {
          out += e;
        }
        break;
      case 'u': {
        std::uint32_t code = 0;
        if (i + 1 < raw.size() && raw[i + 1] == '{') {
          std::size_t j = i + 2;
          while (j < raw.size() && isHex(raw[j]) && code <= 0x10FFFF) {
            code = code << 4 | hexValue(raw[j++]);
          }
          if (j < raw.size() && raw[j] == '}') {
            appendUtf8(out, code);
            i = j;
          } else {
            out += e;
          }
          break;
        }
        if (i + 4 < raw.size() && isHex(raw[i + 1]) && isHex(raw[i + 2]) &&
            isHex(raw[i + 3]) && isHex(raw[i + 4])) {
          for (std::size_t j = 1; j <= 4; ++j) {
            code = code << 4 | hexValue(raw[i + j]);
          }
          i += 4;
          // A surrogate pair written as two escapes.
          if (code >= 0xD800 && code < 0xDC00 && i + 6 < raw.size() &&
              raw[i + 1] == '\\' && raw[i + 2] == 'u' && isHex(raw[i + 3]) &&
              isHex(raw[i + 4]) && isHex(raw[i + 5]) && isHex(raw[i + 6])) {
            std::uint32_t low = 0;
            for (std::size_t j = 3; j <= 6; ++j) {
              low = low << 4 | hexValue(raw[i + j]);
            }
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
              i += 6;
            }
          }
          appendUtf8(out, code);
        } else {
          out += e;
        }
        break;
      }
      default:
        out += e;
    }
  }
  return out;
}

enum class Tok : std::uint8_t {
  kNone,
  kName,
  kNumber,
  kString,    // also a template literal without substitutions
  kTemplate,  // a template literal with substitutions
  kRegex,
  kPunct,
  kOpen,
  kClose,
};

struct Token {
  Tok type = Tok::kNone;
  std::string_view text;
  bool newlineBefore = false;
  bool controlClose = false;  // the ")" of if (...), while (...), ...
};

// What a "(" opens, as far as the strings in it are concerned.
enum class Call : std::uint8_t {
  kNone,
  kControl,        // if, while, for, with
  kImport,         // import(...)
  kFetch,          // fetch(...)
  kImportScripts,  // importScripts(...), every argument
  kScript,         // new Worker(...), new SharedWorker(...)
  kAudio,          // new Audio(...)
  kUrl,            // new URL(..., import.meta.url)
  kRegister,       // navigator.serviceWorker.register(...)
  kTimer,          // setTimeout(...), setInterval(...)
  kNavigate,       // window.open(...), location.assign/replace(...)
  kXhrOpen,        // x.open(METHOD, url): an XMLHttpRequest
  kLocateFile,     // Emscripten's locateFile(...)
  kDecoderPath,    // a loader's setDecoderPath(...), setTranscoderPath(...)
  kWasmMemory,     // new WebAssembly.Memory(...)
};

// One string element of an array literal, kept until the array closes:
// names that differ only in their extension are a list of formats.
struct Element {
  std::string value;
  std::size_t line = 0;
};
constexpr std::size_t kMaxFormatList = 16;

struct Frame {
  char open = '(';  // '(', '[', '{' or '$' for a template's ${
  Call call = Call::kNone;
  std::string_view callee;
  std::size_t note = std::string::npos;
  // if (!crossOriginIsolated ...): the condition, then the block it guards.
  bool isolationTest = false;
  bool isolationBlock = false;
  // The block of a try statement: shared memory made in one is a test for
  // it, which the catch answers.
  bool tryBlock = false;
  std::vector<Element> elements;  // '[': its string elements so far
  bool onlyStrings = true;        // '[': nothing but string elements
};

// Where the reader is in an import or export statement, so that "from"
// counts only there.
enum class Clause : std::uint8_t {
  kNone,
  kImportStart,  // after a statement's "import"
  kExportStart,  // after a statement's "export"
  kBindings,     // the names between it and "from"
  kFrom,         // after that "from"
};

bool isWord(const Token& t, std::string_view word) {
  return t.type == Tok::kName && t.text == word;
}
bool isPunct(const Token& t, std::string_view p) {
  return (t.type == Tok::kPunct || t.type == Tok::kOpen ||
          t.type == Tok::kClose) &&
         t.text == p;
}

// Keywords after which a "/" begins a regular expression.
bool regexKeyword(std::string_view w) {
  static constexpr std::array<std::string_view, 15> kWords = {
      "return", "typeof", "instanceof", "in",    "of",
      "new",    "delete", "void",       "throw", "case",
      "do",     "else",   "yield",      "await", "extends"};
  for (std::string_view k : kWords) {
    if (k == w) return true;
  }
  return false;
}

bool globalObject(const Token& t) {
  return isWord(t, "window") || isWord(t, "self") || isWord(t, "globalThis");
}

bool httpMethod(std::string_view s) {
  static constexpr std::array<std::string_view, 7> kMethods = {
      "GET", "POST", "HEAD", "PUT", "DELETE", "PATCH", "OPTIONS"};
  for (std::string_view m : kMethods) {
    if (http::equalsIgnoringCase(m, s)) return true;
  }
  return false;
}

// The file name's stem and extension: "a/coin.ogg" -> "coin", "ogg".
std::pair<std::string_view, std::string_view> stemAndExtension(
    std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// An engine's list of one file in several formats, of which it takes the
// first the browser plays: ['coin.ogg', 'coin.mp3'].
bool formatList(const std::vector<Element>& elements) {
  if (elements.size() < 2) return false;
  const auto [stem, ext] = stemAndExtension(elements[0].value);
  if (stem.empty() || ext.empty()) return false;
  for (std::size_t i = 1; i < elements.size(); ++i) {
    const auto [s, e] = stemAndExtension(elements[i].value);
    if (s != stem || e.empty()) return false;
    for (std::size_t j = 0; j < i; ++j) {
      if (stemAndExtension(elements[j].value).second == e) return false;
    }
  }
  return true;
}

class ScriptReader {
 public:
  ScriptReader(std::string_view text, std::size_t firstLine, Sink& sink,
               bool countLines)
      : text_(text), line_(firstLine), sink_(sink), countLines_(countLines) {}

  void run() {
    if (text_.starts_with("#!")) lineComment();
    while (pos_ < text_.size() && !sink_.stopped()) {
      const char c = text_[pos_];
      const char next = pos_ + 1 < text_.size() ? text_[pos_ + 1] : '\0';
      if (c == '\n') {
        newline();
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '/' && next == '/') {
        lineComment();
      } else if (c == '/' && next == '*') {
        blockComment();
      } else if (c == '/' && regexAllowed()) {
        regex();
      } else if (c == '"' || c == '\'') {
        string(c);
      } else if (c == '`') {
        ++pos_;
        templateSegment(false);
      } else if (isDigit(c) || (c == '.' && isDigit(next))) {
        number();
      } else if (identStart(c)) {
        name();
      } else if (c == '(' || c == '[' || c == '{') {
        open(c);
      } else if (c == ')' || c == ']' || c == '}') {
        close(c);
      } else if (c == '.' && text_.substr(pos_, 3) == "...") {
        punct(3);
      } else if (c == '/' || operatorByte(c)) {
        std::size_t end = pos_ + 1;
        while (end < text_.size() && operatorByte(text_[end])) ++end;
        punct(end - pos_);
      } else {
        punct(1);
      }
    }
    while (!stack_.empty()) {
      flushElements(stack_.back());
      stack_.pop_back();
    }
    // A use that no test in the script excuses: a library that tests for
    // SharedArrayBuffer falls back without it.
    if (sharedUseLine_ != 0 && !sharedTested_ && !threadsNoted_) {
      sink_.note(ScriptNote::kThreads, sharedUseLine_, sharedUse_);
    }
  }

 private:
  const Token& prev(std::size_t back) const { return ring_[back]; }

  void newline() {
    if (countLines_) ++line_;
    newline_ = true;
  }

  void emit(Token t) {
    t.newlineBefore = newline_;
    newline_ = false;
    advanceClause(t);
    threadMarkers(t);
    for (std::size_t i = ring_.size() - 1; i > 0; --i) ring_[i] = ring_[i - 1];
    ring_[0] = t;
  }

  void advanceClause(const Token& t) {
    switch (clause_) {
      case Clause::kImportStart:
        clause_ = (t.type == Tok::kName || isPunct(t, "*") || isPunct(t, "{"))
                      ? Clause::kBindings
                      : Clause::kNone;
        break;
      case Clause::kExportStart:
        clause_ = (isPunct(t, "*") || isPunct(t, "{")) ? Clause::kBindings
                                                       : Clause::kNone;
        break;
      case Clause::kBindings:
        if (isWord(t, "from")) {
          clause_ = Clause::kFrom;
        } else if (!(t.type == Tok::kName || t.type == Tok::kString ||
                     isPunct(t, ",") || isPunct(t, "*") || isPunct(t, "{") ||
                     isPunct(t, "}"))) {
          clause_ = Clause::kNone;
        }
        break;
      case Clause::kFrom:
      case Clause::kNone:
        clause_ = Clause::kNone;
        break;
    }
    if ((isWord(t, "import") || isWord(t, "export")) && statementStart(t)) {
      clause_ =
          t.text == "import" ? Clause::kImportStart : Clause::kExportStart;
    }
  }

  // Whether a statement may begin at `t` (a static import or export
  // stands only there).
  bool statementStart(const Token& t) const {
    const Token& p = prev(0);
    if (isPunct(p, ".") || isPunct(p, "?.")) return false;
    return p.type == Tok::kNone || isPunct(p, ";") || isPunct(p, "{") ||
           isPunct(p, "}") || t.newlineBefore;
  }

  bool regexAllowed() const {
    const Token& p = prev(0);
    switch (p.type) {
      case Tok::kNone:
      case Tok::kPunct:
      case Tok::kOpen:
        return true;
      case Tok::kName:
        return regexKeyword(p.text);
      case Tok::kClose:
        return p.text == "}" || p.controlClose;
      default:
        return false;
    }
  }

  void punct(std::size_t length) {
    emit(Token{Tok::kPunct, text_.substr(pos_, length)});
    pos_ += length;
  }

  void lineComment() {
    const std::size_t end = text_.find('\n', pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end;
  }

  void blockComment() {
    const std::size_t end = text_.find("*/", pos_ + 2);
    const std::size_t stop =
        end == std::string_view::npos ? text_.size() : end + 2;
    countLines(pos_, stop);
    pos_ = stop;
  }

  void countLines(std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (text_[i] == '\n') newline();
    }
  }

  void regex() {
    std::size_t i = pos_ + 1;
    bool inClass = false;
    while (i < text_.size() && text_[i] != '\n') {
      const char c = text_[i];
      if (c == '\\') {
        if (i + 1 < text_.size() && text_[i + 1] == '\n') break;
        i += 2;
        continue;
      }
      ++i;
      if (inClass) {
        inClass = c != ']';
      } else if (c == '[') {
        inClass = true;
      } else if (c == '/') {
        break;
      }
    }
    i = std::min(i, text_.size());
    while (i < text_.size() && identPart(text_[i])) ++i;
    emit(Token{Tok::kRegex, text_.substr(pos_, i - pos_)});
    pos_ = i;
  }

  void number() {
    std::size_t i = pos_;
    while (i < text_.size()) {
      const char c = text_[i];
      if (identPart(c) || c == '.') {
        ++i;
      } else if ((c == '+' || c == '-') &&
                 (text_[i - 1] == 'e' || text_[i - 1] == 'E')) {
        ++i;
      } else {
        break;
      }
    }
    emit(Token{Tok::kNumber, text_.substr(pos_, i - pos_)});
    pos_ = i;
  }

  void name() {
    std::size_t i = pos_ + 1;
    while (i < text_.size() && identPart(text_[i])) ++i;
    emit(Token{Tok::kName, text_.substr(pos_, i - pos_)});
    pos_ = i;
  }

  void open(char c) {
    if (stack_.size() >= kMaxNesting) {
      sink_.stop("nesting deeper than " + std::to_string(kMaxNesting));
      return;
    }
    Frame frame;
    frame.open = c;
    if (c == '(') classifyCall(frame);
    if (c == '{') frame.tryBlock = isWord(prev(0), "try");
    stack_.push_back(frame);
    emit(Token{Tok::kOpen, text_.substr(pos_, 1)});
    ++pos_;
  }

  // What the "(" about to open calls, from the tokens before it.
  void classifyCall(Frame& frame) {
    const Token& callee = prev(0);
    if (callee.type != Tok::kName) return;
    const std::string_view n = callee.text;
    frame.callee = n;
    const bool member = isPunct(prev(1), ".") || isPunct(prev(1), "?.");
    const bool global = !member || globalObject(prev(2));
    if (!member && (n == "if" || n == "while" || n == "for" || n == "with")) {
      frame.call = Call::kControl;
    } else if (!member && n == "import") {
      frame.call = Call::kImport;
    } else if (global && n == "fetch") {
      frame.call = Call::kFetch;
    } else if (global && n == "importScripts") {
      frame.call = Call::kImportScripts;
    } else if (global && (n == "setTimeout" || n == "setInterval")) {
      frame.call = Call::kTimer;
    } else if (global && n == "eval") {
      sink_.note(ScriptNote::kEval, line_, "eval");
    } else if (!member && isWord(prev(1), "new")) {
      if (n == "Worker" || n == "SharedWorker") {
        frame.call = Call::kScript;
      } else if (n == "Audio") {
        frame.call = Call::kAudio;
      } else if (n == "URL") {
        frame.call = Call::kUrl;
      } else if (n == "Function") {
        sink_.note(ScriptNote::kEval, line_, "new Function");
      }
    } else if (member && n == "register" && isWord(prev(2), "serviceWorker")) {
      frame.call = Call::kRegister;
      frame.note = sink_.note(ScriptNote::kServiceWorker, line_, "");
    } else if (member && ((n == "open" && isWord(prev(2), "window")) ||
                          ((n == "assign" || n == "replace") &&
                           isWord(prev(2), "location")))) {
      frame.call = Call::kNavigate;
    } else if (member && n == "open") {
      frame.call = Call::kXhrOpen;
    } else if (n == "locateFile") {
      frame.call = Call::kLocateFile;
    } else if (member && (n == "setDecoderPath" || n == "setTranscoderPath")) {
      frame.call = Call::kDecoderPath;
    } else if (member && n == "Memory" && isWord(prev(2), "WebAssembly") &&
               isWord(prev(3), "new")) {
      frame.call = Call::kWasmMemory;
    }
  }

  // The build tools whose output has names of their own.
  void toolMarker(std::string_view n) {
    if (n.starts_with("webpackChunk") || n == "__webpack_require__" ||
        n == "__webpack_modules__") {
      sink_.tool("webpack");
    } else if (n.starts_with("parcelRequire")) {
      sink_.tool("Parcel");
    } else if (n == "ENVIRONMENT_IS_WEB" || n == "ENVIRONMENT_IS_PTHREAD" ||
               n == "REMOTE_PACKAGE_BASE") {
      sink_.tool("Emscripten");
    }
  }

  void threadNote(std::string detail) {
    if (threadsNoted_) return;
    threadsNoted_ = true;
    sink_.note(ScriptNote::kThreads, line_, std::move(detail));
  }

  // What needs a cross-origin-isolated page, and the tests that show that
  // a script copes without one. `t` is the token about to be emitted.
  void threadMarkers(const Token& t) {
    if (isolationStopPending_) {
      // The statement that if (!crossOriginIsolated) guards.
      isolationStopPending_ = false;
      if (isWord(t, "throw") || isWord(t, "return") || isWord(t, "alert")) {
        threadNote("a test of crossOriginIsolated that stops the game");
      } else if (isPunct(t, "{") && !stack_.empty()) {
        stack_.back().isolationBlock = true;
      }
    }
    if (t.type == Tok::kName) {
      toolMarker(t.text);
      const Token& p = prev(0);
      if (t.text == "crossOriginIsolated") {
        sharedTested_ = true;
        // "!" lexes glued to the operator before it ("&&!").
        auto negation = [](const Token& x) {
          return x.type == Tok::kPunct && x.text.ends_with('!');
        };
        const bool negated =
            negation(p) ||
            (isPunct(p, ".") && globalObject(prev(1)) && negation(prev(2)));
        if (negated && !stack_.empty() && stack_.back().open == '(' &&
            stack_.back().callee == "if") {
          stack_.back().isolationTest = true;
        }
      } else if (t.text == "SharedArrayBuffer") {
        if (isWord(p, "typeof") || isPunct(p, ".") || isPunct(p, "?.")) {
          sharedTested_ = true;
        } else {
          sharedUsed("SharedArrayBuffer");
        }
      } else if (t.text == "wait" && isPunct(p, ".") &&
                 isWord(prev(1), "Atomics")) {
        sharedUsed("Atomics.wait()");
      } else if (t.text == "throw" || t.text == "return" || t.text == "alert") {
        for (const Frame& f : stack_) {
          if (f.isolationBlock) {
            threadNote("a test of crossOriginIsolated that stops the game");
          }
        }
      } else if (t.text == "true" && isPunct(p, ":") && sharedKey(prev(1))) {
        sharedMemory();
      }
    } else if (t.type == Tok::kNumber && t.text == "0") {
      // Minified: shared:!0, which lexes as ":!" (or ": !") and "0".
      if ((isPunct(prev(0), ":!") && sharedKey(prev(1))) ||
          (isPunct(prev(0), "!") && isPunct(prev(1), ":") &&
           sharedKey(prev(2)))) {
        sharedMemory();
      }
    }
  }

  static bool sharedKey(const Token& t) {
    return (t.type == Tok::kName || t.type == Tok::kString) &&
           t.text == "shared";
  }

  bool inTry() const {
    return std::any_of(stack_.begin(), stack_.end(),
                       [](const Frame& f) { return f.tryBlock; });
  }

  void sharedUsed(std::string_view what) {
    if (inTry()) {
      sharedTested_ = true;
      return;
    }
    if (sharedUseLine_ == 0) {
      sharedUseLine_ = line_;
      sharedUse_ = std::string(what);
    }
  }

  // "shared": true in the options of new WebAssembly.Memory(...).
  void sharedMemory() {
    if (stack_.size() >= 2 && stack_.back().open == '{' &&
        stack_[stack_.size() - 2].call == Call::kWasmMemory && !inTry()) {
      threadNote("a shared WebAssembly.Memory");
    }
  }

  // An array's string elements, as a list of formats or one by one.
  void flushElements(Frame& frame) {
    if (frame.elements.empty()) return;
    const std::size_t group = formatList(frame.elements) ? sink_.newGroup() : 0;
    for (const Element& e : frame.elements) {
      sink_.literal(e.value, e.line, LoadKind::kOther, Base::kPage, group);
    }
    frame.elements.clear();
  }

  void close(char c) {
    Token t{Tok::kClose, text_.substr(pos_, 1)};
    ++pos_;
    if (!stack_.empty()) {
      const char open = stack_.back().open;
      if (c == '}' && open == '$') {
        stack_.pop_back();
        templateSegment(true);
        return;
      }
      if ((c == ')' && open == '(') || (c == ']' && open == '[') ||
          (c == '}' && open == '{')) {
        t.controlClose = stack_.back().call == Call::kControl;
        const bool isolationTest = stack_.back().isolationTest;
        flushElements(stack_.back());
        stack_.pop_back();
        emit(t);
        isolationStopPending_ = isolationTest;
        return;
      }
    }
    emit(t);
  }

  void string(char quote) {
    const std::size_t startLine = line_;
    std::size_t i = pos_ + 1;
    bool escaped = false;
    while (i < text_.size() && text_[i] != quote && text_[i] != '\n') {
      if (text_[i] == '\\' && i + 1 < text_.size()) {
        escaped = true;
        if (text_[i + 1] == '\n') newline();
        ++i;
      }
      ++i;
    }
    i = std::min(i, text_.size());
    const std::string_view raw = text_.substr(pos_ + 1, i - pos_ - 1);
    pos_ = i < text_.size() && text_[i] == quote ? i + 1 : i;
    literalToken(raw, escaped, startLine, false);
  }

  // A template's text from pos_ (after "`" or after a substitution's "}")
  // to its end or its next "${".
  void templateSegment(bool continuation) {
    const std::size_t startLine = line_;
    const std::size_t start = pos_;
    std::size_t i = pos_;
    bool escaped = false;
    while (i < text_.size()) {
      const char c = text_[i];
      if (c == '`') break;
      if (c == '\\' && i + 1 < text_.size()) {
        escaped = true;
        if (text_[i + 1] == '\n') newline();
        i += 2;
        continue;
      }
      if (c == '$' && i + 1 < text_.size() && text_[i + 1] == '{') break;
      if (c == '\n') newline();
      ++i;
    }
    i = std::min(i, text_.size());
    const std::string_view raw = text_.substr(start, i - start);
    markEngine(raw);
    if (i < text_.size() && text_[i] == '$') {
      // A URL built at run time: never a reference, but a string timer
      // is code all the same.
      if (!continuation) timerNote(startLine);
      if (stack_.size() >= kMaxNesting) {
        sink_.stop("nesting deeper than " + std::to_string(kMaxNesting));
        pos_ = text_.size();
        return;
      }
      Frame frame;
      frame.open = '$';
      stack_.push_back(frame);
      pos_ = i + 2;
      emit(Token{Tok::kPunct, "${"});
      return;
    }
    pos_ = i < text_.size() ? i + 1 : i;
    if (continuation) {
      emit(Token{Tok::kTemplate, raw});
    } else {
      literalToken(raw, escaped, startLine, true);
    }
  }

  void markEngine(std::string_view s) {
    if (s.find("pixi.js/unsafe-eval") != std::string_view::npos ||
        s.find("PixiJS") != std::string_view::npos) {
      sink_.engine("PixiJS");
    }
  }

  void timerNote(std::size_t line) {
    if (isPunct(prev(0), "(") && !stack_.empty() &&
        stack_.back().call == Call::kTimer) {
      sink_.note(ScriptNote::kEval, line, std::string(stack_.back().callee));
    }
  }

  // Whether `new URL("...", import.meta.url)` goes on after the string.
  bool importMetaUrlFollows() const {
    std::size_t i = pos_;
    auto spaces = [&] {
      while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' ||
                                  text_[i] == '\n' || text_[i] == '\r')) {
        ++i;
      }
    };
    spaces();
    if (i >= text_.size() || text_[i] != ',') return false;
    ++i;
    spaces();
    return text_.substr(i, 15) == "import.meta.url";
  }

  // A string literal (or a template without substitutions) that ends at
  // pos_: what it is for, from the tokens before it.
  void literalToken(std::string_view raw, bool escaped, std::size_t line,
                    bool isTemplate) {
    std::string decoded;
    std::string_view value = raw;
    if (escaped) {
      decoded = decodeEscapes(raw);
      value = decoded;
    }
    markEngine(value);
    const Clause clause = clause_;
    const Token& p0 = prev(0);
    const Frame* frame = stack_.empty() ? nullptr : &stack_.back();
    const bool firstArgument =
        isPunct(p0, "(") && frame != nullptr && frame->open == '(';
    const Call call = frame != nullptr ? frame->call : Call::kNone;
    if (clause == Clause::kImportStart || clause == Clause::kFrom) {
      if (!isTemplate) sink_.moduleRef(value, line);
    } else if (clause == Clause::kBindings) {
      // import {"a-b" as c}: a name, not a place.
    } else if (firstArgument && call != Call::kNone && call != Call::kControl) {
      switch (call) {
        case Call::kImport:
          sink_.moduleRef(value, line, true);
          break;
        case Call::kFetch:
        case Call::kAudio:
          sink_.explicitRef(value, line, LoadKind::kOther, false, 0,
                            Base::kPage);
          break;
        case Call::kImportScripts:
          sink_.explicitRef(value, line, LoadKind::kScript);
          break;
        case Call::kScript:
          sink_.explicitRef(value, line, LoadKind::kScript, false, 0,
                            Base::kPage);
          break;
        case Call::kRegister:
          sink_.explicitRef(value, line, LoadKind::kScript, false, 0,
                            Base::kPage);
          sink_.setNoteDetail(frame->note, std::string(value));
          break;
        case Call::kUrl:
          if (importMetaUrlFollows()) {
            sink_.explicitRef(value, line, LoadKind::kOther);
          } else {
            sink_.literal(value, line, LoadKind::kOther, Base::kPage);
          }
          break;
        case Call::kLocateFile:
          // Emscripten prefixes the generated script's own folder.
          sink_.explicitRef(value, line, LoadKind::kOther);
          break;
        case Call::kDecoderPath:
          sink_.folderRef(value, line);
          break;
        case Call::kTimer:
          timerNote(line);
          break;
        case Call::kNavigate:
          sink_.explicitRef(value, line, LoadKind::kOther, true, 0,
                            Base::kPage);
          break;
        case Call::kXhrOpen:  // the method
        case Call::kWasmMemory:
        case Call::kNone:
        case Call::kControl:
          break;
      }
    } else if (isPunct(p0, ",") && call == Call::kImportScripts) {
      sink_.explicitRef(value, line, LoadKind::kScript);
    } else if (isPunct(p0, ",") && call == Call::kXhrOpen &&
               prev(1).type == Tok::kString && httpMethod(prev(1).text) &&
               isPunct(prev(2), "(")) {
      sink_.explicitRef(value, line, LoadKind::kOther, false, 0, Base::kPage);
    } else if (isPunct(p0, "=") && isPunct(prev(2), ".") &&
               isWord(prev(1), "src")) {
      sink_.explicitRef(value, line, LoadKind::kOther, false, 0, Base::kPage);
    } else if (isPunct(p0, "=") &&
               ((isPunct(prev(2), ".") && isWord(prev(1), "href")) ||
                isWord(prev(1), "location"))) {
      sink_.explicitRef(value, line, LoadKind::kOther, true, 0, Base::kPage);
    } else {
      if (value == "SharedArrayBuffer") sharedTested_ = true;  // "..." in self
      // Vite's module-preload polyfill.
      if (value == "link[rel=\"modulepreload\"]") sink_.tool("Vite");
      // CSS kept in a string ("background:url(x.png)", a FontFace's
      // source) is handed to the page, and resolves against it.
      if (containsNoCase(value, "url(") || containsNoCase(value, "@import")) {
        const Sink::PageScope page(sink_);
        readCss(value, line, sink_, sameLines(raw, value));
      }
      Frame* array = stack_.empty() || stack_.back().open != '['
                         ? nullptr
                         : &stack_.back();
      if (array != nullptr && (isPunct(p0, "[") || isPunct(p0, ",")) &&
          array->elements.size() < kMaxFormatList) {
        array->elements.push_back(Element{std::string(value), line});
      } else {
        sink_.literal(value, line, LoadKind::kOther, Base::kPage);
      }
    }
    emit(Token{Tok::kString, raw});
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_;
  Sink& sink_;
  bool countLines_;
  std::array<Token, 4> ring_{};
  std::vector<Frame> stack_;
  Clause clause_ = Clause::kNone;
  bool newline_ = false;
  // Cross-origin isolation: the first use of shared memory that a test in
  // the script may excuse, whether the script tests for it, and whether a
  // note has gone out.
  std::size_t sharedUseLine_ = 0;
  std::string sharedUse_;
  bool sharedTested_ = false;
  bool isolationStopPending_ = false;
  bool threadsNoted_ = false;
};

}  // namespace

void readScript(std::string_view text, std::size_t firstLine, Sink& sink,
                bool countLines) {
  ScriptReader(text, firstLine, sink, countLines).run();
}

}  // namespace pack::scan
