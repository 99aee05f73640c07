// The CSS reader: comments, strings, url() and @import, and where it is
// in the blocks, so that the URLs of one @font-face "src" declaration form
// one group of alternatives. Also reads bare declarations (a style=
// attribute) and CSS text held in a script's string.
#include <cstdint>
#include <vector>

#include "http/text.h"
#include "pack/scan/scan_readers.h"

namespace pack::scan {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
bool identByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '-' || c == '_' || u >= 0x80;
}
// Reads the text in one forward pass without building a tree. run() splits it into tokens; punct()
// keeps the stack of open brackets and with it where a declaration starts and ends. At-keywords
// only set pending flags, which a later string, url(), ";" or "{" settles, so the meaning of a URL
// depends on the tokens before it.
class CssReader {
 public:
  CssReader(std::string_view text, std::size_t firstLine, Sink& sink,
            bool countLines)
      : text_(text), line_(firstLine), sink_(sink), countLines_(countLines) {}

  void run() {
    while (pos_ < text_.size() && !sink_.stopped()) {
      const char c = text_[pos_];
      if (c == '\n') {
        newline();
        ++pos_;
      } else if (isSpace(c)) {
        ++pos_;
      } else if (c == '/' && pos_ + 1 < text_.size() &&
                 text_[pos_ + 1] == '*') {
        const std::size_t end = text_.find("*/", pos_ + 2);
        // skipTo() rather than a plain jump, so that the line breaks inside the comment are
        // counted; an unclosed comment takes the rest of the text.
        skipTo(end == std::string_view::npos ? text_.size() : end + 2);
      } else if (c == '"' || c == '\'') {
        const std::size_t line = line_;
        bool tooLong = false;
        const std::string value = string(tooLong);
        if (!tooLong) onString(value, line);
        candidate_.clear();
      } else if (c == '@') {
        ++pos_;
        atKeyword(ident());
      } else if (identByte(c) || c == '\\') {
        const std::size_t start = pos_;
        const std::string word = ident();
        // ident() took nothing, so the loop must step by itself or it would stay here for ever.
        if (pos_ == start) {
          ++pos_;  // a backslash before a line break or the end: no escape
          continue;
        }
        if (pos_ < text_.size() && text_[pos_] == '(') {
          ++pos_;
          if (word == "url") {
            // "*" marks a function whose bare strings are URLs; matching the end of the name takes
            // in prefixed forms such as "-webkit-image-set".
            url();
          } else if (!push(word.ends_with("image-set") ? '*' : '(')) {
            return;
          }
          candidate_.clear();
        } else {
          // Only the first word of a declaration can be its property. Spaces leave it standing, so
          // "src :" works as "src:" does.
          candidate_ = declarationStart_ ? word : std::string();
        }
        declarationStart_ = false;
      } else {
        ++pos_;
        punct(c);
      }
    }
  }

 private:
  void newline() {
    if (countLines_) ++line_;
  }

  void skipTo(std::size_t end) {
    for (std::size_t i = pos_; i < end; ++i) {
      if (text_[i] == '\n') newline();
    }
    pos_ = end;
  }

  // Bounds the stack's memory on hostile nesting depth; on false the sink has been stopped, which
  // also ends run()'s loop.
  bool push(char open) {
    if (stack_.size() >= kMaxNesting) {
      sink_.stop("nesting deeper than " + std::to_string(kMaxNesting));
      return false;
    }
    stack_.push_back(open);
    return true;
  }

  void punct(char c) {
    switch (c) {
      case '{':
        if (!push('{')) return;
        // Taken after the push, so it counts the block itself: 1 at the top level, 2 inside an
        // @media block. The block has ended once the stack is smaller than this.
        if (fontFacePending_) fontFaceDepth_ = stack_.size();
        fontFacePending_ = false;
        importPending_ = false;
        namespacePending_ = false;
        endDeclaration();
        return;
      // Parentheses left open inside the block are dropped with it, so a stray "(" cannot hide the
      // block's end.
      case '}':
        while (!stack_.empty() && stack_.back() != '{') stack_.pop_back();
        if (!stack_.empty()) stack_.pop_back();
        if (stack_.size() < fontFaceDepth_) fontFaceDepth_ = 0;
        endDeclaration();
        return;
      case ';':
        importPending_ = false;
        namespacePending_ = false;
        endDeclaration();
        return;
      case '(':
        push('(');
        break;
      case ')':
        // A stray ")" must not close a block, so a "{" on top stays.
        if (!stack_.empty() && stack_.back() != '{') stack_.pop_back();
        break;
      case ':':
        // A later colon in the same declaration finds candidate_ empty and leaves property_ as it
        // was.
        if (!candidate_.empty() && (stack_.empty() || stack_.back() == '{')) {
          property_ = candidate_;
        }
        break;
      // A comma lands here and keeps property_ and group_, so in "src: url(a.woff2), url(b.woff)"
      // both URLs get the same group.
      default:
        break;
    }
    candidate_.clear();
    declarationStart_ = false;
  }

  // Also runs at "{" and "}", since a block's first word and the word after a block start a
  // declaration as well. Clearing group_ gives a second "src" in the same block its own group.
  void endDeclaration() {
    property_.clear();
    candidate_.clear();
    group_ = 0;
    declarationStart_ = true;
  }

  void atKeyword(const std::string& word) {
    if (word == "import") importPending_ = true;
    // @namespace url(http://www.w3.org/1999/xhtml) names, not loads.
    if (word == "namespace") namespacePending_ = true;
    if (word == "font-face") fontFacePending_ = true;
    candidate_.clear();
    declarationStart_ = false;
  }

  // One escape after its backslash (at pos_), appended to `out`.
  void escape(std::string& out) {
    if (pos_ >= text_.size()) return;
    if (isHex(text_[pos_])) {
      std::uint32_t code = 0;
      for (int n = 0; n < 6 && pos_ < text_.size() && isHex(text_[pos_]); ++n) {
        code = code << 4 | hexValue(text_[pos_++]);
      }
      // One space after the digits belongs to the escape and ends it: "\26 B" is "&B", where
      // "\26B" would be a single character.
      if (pos_ < text_.size() && isSpace(text_[pos_])) {
        if (text_[pos_] == '\n') newline();
        ++pos_;
      }
      appendUtf8(out, code == 0 ? 0xFFFD : code);
      return;
    }
    if (text_[pos_] == '\n') {
      newline();
      ++pos_;  // a line continuation inside a string
      return;
    }
    out += text_[pos_++];
  }

  // An identifier at pos_, lower case (escapes decoded).
  std::string ident() {
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (identByte(c)) {
        // Bytes past the limit are still consumed, so an overlong name is cut short but never read
        // again as a new token.
        if (out.size() < kMaxLiteralBytes) out += c;
        ++pos_;
      } else if (c == '\\' && pos_ + 1 < text_.size() &&
                 text_[pos_ + 1] != '\n') {
        ++pos_;
        std::string decoded;
        escape(decoded);
        if (out.size() < kMaxLiteralBytes) out += decoded;
      } else {
        break;
      }
    }
    // Lower case lets callers compare with plain literals, so "URL(" and "@Import" are found too.
    for (char& c : out) c = http::toLowerAscii(c);
    return out;
  }

  // A quoted string at pos_; an unescaped line break ends it early, as in
  // the browser.
  std::string string(bool& tooLong) {
    const char quote = text_[pos_++];
    std::string out;
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == quote) {
        ++pos_;
        break;
      }
      // The line break is left in place for the caller, which counts it; consuming it here would
      // put later lines off by one.
      if (c == '\n') break;
      if (c == '\\') {
        ++pos_;
        std::string piece;
        escape(piece);
        append(out, piece, tooLong);
        continue;
      }
      append(out, std::string_view(&text_[pos_], 1), tooLong);
      ++pos_;
    }
    return out;
  }

  // A piece that does not fit is dropped whole and later, shorter ones may still be added, so once
  // tooLong is set `out` has gaps and must not be used.
  static void append(std::string& out, std::string_view piece, bool& tooLong) {
    if (out.size() + piece.size() > kMaxLiteralBytes) {
      tooLong = true;
      return;
    }
    out += piece;
  }

  // After "url(": a quoted or bare URL up to ")".
  void url() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) skipTo(pos_ + 1);
    const std::size_t line = line_;
    bool bad = false;
    std::string value;
    if (pos_ < text_.size() && (text_[pos_] == '"' || text_[pos_] == '\'')) {
      value = string(bad);
      while (pos_ < text_.size() && isSpace(text_[pos_])) skipTo(pos_ + 1);
      bad = bad || pos_ >= text_.size() || text_[pos_] != ')';
    } else {
      while (pos_ < text_.size() && text_[pos_] != ')') {
        const char c = text_[pos_];
        if (isSpace(c)) {
          // Only spaces may follow until ")".
          while (pos_ < text_.size() && isSpace(text_[pos_])) skipTo(pos_ + 1);
          if (pos_ < text_.size() && text_[pos_] != ')') bad = true;
          break;
        }
        if (c == '"' || c == '\'' || c == '(' ||
            static_cast<unsigned char>(c) < 0x20) {
          bad = true;
          break;
        }
        ++pos_;
        if (c == '\\') {
          std::string piece;
          escape(piece);
          append(value, piece, bad);
        } else {
          append(value, std::string_view(&c, 1), bad);
        }
      }
      if (pos_ >= text_.size()) bad = true;
    }
    if (bad) {
      // The rest of a bad url() up to its ")" is no CSS to read.
      const std::size_t end = text_.find(')', pos_);
      skipTo(end == std::string_view::npos ? text_.size() : end);
      if (pos_ < text_.size() && text_[pos_] == ')') ++pos_;
      return;
    }
    // Both branches leave pos_ on the ")" unless they set bad, so this step stays inside the text.
    ++pos_;  // ")"
    onUrl(value, line);
  }

  void onString(const std::string& value, std::size_t line) {
    if (importPending_) {
      // Cleared at the first string, so that strings in the conditions after it are not taken for
      // more style sheets.
      importPending_ = false;
      sink_.explicitRef(value, line, LoadKind::kStyle);
    } else if (!stack_.empty() && stack_.back() == '*') {
      onUrl(value, line);  // image-set("a.png" 1x, ...)
    }
  }

  void onUrl(const std::string& value, std::size_t line) {
    if (namespacePending_) return;
    if (importPending_) {
      importPending_ = false;
      sink_.explicitRef(value, line, LoadKind::kStyle);
      return;
    }
    std::size_t group = 0;
    if (fontFaceDepth_ != 0 && property_ == "src") {
      // The group is made at the declaration's first URL and reused until endDeclaration(); 0
      // stands for no group.
      if (group_ == 0) group_ = sink_.newGroup();
      group = group_;
    }
    sink_.explicitRef(value, line, LoadKind::kOther, false, group);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_;
  Sink& sink_;
  // When false, line_ never moves and each URL is reported at the first line.
  bool countLines_;
  std::vector<char> stack_;        // '{', '(' or '*' for image-set(
  std::size_t fontFaceDepth_ = 0;  // the depth of the @font-face block
  bool fontFacePending_ = false;
  bool importPending_ = false;
  bool namespacePending_ = false;
  // True from the start, so that the first word of a bare declaration list, which has no "{"
  // before it, counts as a property.
  bool declarationStart_ = true;
  std::string candidate_;  // a declaration's first word, until its ':'
  std::string property_;   // the declaration's property
  std::size_t group_ = 0;  // the declaration's group of alternatives
};

}  // namespace

void readCss(std::string_view text, std::size_t firstLine, Sink& sink,
             bool countLines) {
  CssReader(text, firstLine, sink, countLines).run();
}

}  // namespace pack::scan
