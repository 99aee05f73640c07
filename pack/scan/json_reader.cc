// The JSON reader: a strict parser that hands each string value, with the
// keys above it and its line, to what reads the document (an atlas or a
// manifest, where values name files; an import map). Keys are never
// references.
#include <cstdint>
#include <functional>
#include <vector>

#include "pack/scan/scan_readers.h"

namespace pack::scan {
namespace {

// The keys above a value: an object's key, or "" for an array's element.
using KeyPath = std::vector<std::string>;
using OnString = std::function<void(const KeyPath& keys, std::string_view value,
                                    std::size_t line)>;

class JsonParser {
 public:
  JsonParser(std::string_view text, std::size_t firstLine, OnString onString)
      : text_(text), line_(firstLine), onString_(std::move(onString)) {}

  // Whether the whole text is one JSON value; `error` says why not.
  bool parse(std::string& error) {
    spaces();
    if (!value(0) || (spaces(), pos_ != text_.size())) {
      error = error_.empty()
                  ? "not valid JSON (line " + std::to_string(line_) + ")"
                  : error_;
      return false;
    }
    return true;
  }

 private:
  void spaces() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++pos_;
    }
  }

  bool value(std::size_t depth) {
    if (pos_ >= text_.size()) return false;
    const char c = text_[pos_];
    if (c == '{' || c == '[') {
      if (depth >= kMaxNesting) {
        error_ = "nesting deeper than " + std::to_string(kMaxNesting);
        return false;
      }
      return c == '{' ? object(depth + 1) : array(depth + 1);
    }
    if (c == '"') {
      const std::size_t line = line_;
      std::string s;
      bool tooLong = false;
      if (!string(s, tooLong)) return false;
      if (!tooLong) onString_(keys_, s, line);
      return true;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool object(std::size_t depth) {
    return members('}', [&] {
      if (pos_ >= text_.size() || text_[pos_] != '"') return false;
      bool tooLong = false;
      keys_.back().clear();
      if (!string(keys_.back(), tooLong)) return false;
      spaces();
      if (pos_ >= text_.size() || text_[pos_] != ':') return false;
      ++pos_;
      spaces();
      return value(depth);
    });
  }

  bool array(std::size_t depth) {
    return members(']', [&] { return value(depth); });
  }

  // An object's or an array's members, each read by `member` with its key
  // (or "" for an element) on top of keys_, up to the closing `close`.
  template <typename Member>
  bool members(char close, Member&& member) {
    ++pos_;
    spaces();
    if (pos_ < text_.size() && text_[pos_] == close) {
      ++pos_;
      return true;
    }
    keys_.emplace_back();
    for (;;) {
      spaces();
      if (!member()) return false;
      spaces();
      if (pos_ < text_.size() && text_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (pos_ < text_.size() && text_[pos_] == close) {
        ++pos_;
        keys_.pop_back();
        return true;
      }
      return false;
    }
  }

  bool number() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-.eE0123456789").find(text_[pos_]) !=
               std::string_view::npos) {
      ++pos_;
    }
    return pos_ > start;
  }

  std::uint32_t hex4(std::size_t at) const {
    std::uint32_t code = 0;
    for (std::size_t j = 0; j < 4; ++j)
      code = code << 4 | hexValue(text_[at + j]);
    return code;
  }

  bool hex4At(std::size_t at) const {
    if (at + 4 > text_.size()) return false;
    for (std::size_t j = 0; j < 4; ++j) {
      if (!isHex(text_[at + j])) return false;
    }
    return true;
  }

  // A string at pos_ (its '"'); a value past kMaxLiteralBytes is read to
  // its end but not kept.
  bool string(std::string& out, bool& tooLong) {
    ++pos_;
    auto put = [&](std::string_view piece) {
      if (out.size() + piece.size() > kMaxLiteralBytes) {
        tooLong = true;
      } else {
        out += piece;
      }
    };
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        // A run of plain bytes at once.
        std::size_t end = pos_;
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
               static_cast<unsigned char>(text_[end]) >= 0x20) {
          ++end;
        }
        put(text_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      if (pos_ + 1 >= text_.size()) return false;
      const char e = text_[pos_ + 1];
      pos_ += 2;
      switch (e) {
        case '"':
        case '\\':
        case '/':
          put(std::string_view(&e, 1));
          break;
        case 'b':
          put("\b");
          break;
        case 'f':
          put("\f");
          break;
        case 'n':
          put("\n");
          break;
        case 'r':
          put("\r");
          break;
        case 't':
          put("\t");
          break;
        case 'u': {
          if (!hex4At(pos_)) return false;
          std::uint32_t code = hex4(pos_);
          pos_ += 4;
          if (code >= 0xD800 && code < 0xDC00 &&
              text_.substr(pos_, 2) == "\\u" && hex4At(pos_ + 2)) {
            const std::uint32_t low = hex4(pos_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
              pos_ += 6;
            }
          }
          std::string piece;
          appendUtf8(piece, code);
          put(piece);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_;
  OnString onString_;
  KeyPath keys_;
  std::string error_;
};

}  // namespace

void readJson(std::string_view text, std::size_t firstLine, Sink& sink) {
  std::string error;
  JsonParser parser(text, firstLine,
                    [&](const KeyPath&, std::string_view value,
                        std::size_t line) { sink.literal(value, line); });
  if (!parser.parse(error)) sink.stop(error);
}

void readImportMap(std::string_view text, std::size_t firstLine, Sink& sink) {
  struct Entry {
    std::string specifier;
    std::string url;
    std::size_t line;
  };
  std::vector<Entry> entries;
  JsonParser parser(
      text, firstLine,
      [&](const KeyPath& keys, std::string_view value, std::size_t line) {
        const bool imports = keys.size() == 2 && keys[0] == "imports";
        const bool scoped = keys.size() == 3 && keys[0] == "scopes";
        if ((imports || scoped) && entries.size() < kMaxReferences) {
          entries.push_back(Entry{keys.back(), std::string(value), line});
        }
      });
  std::string error;
  // The browser drops a map that does not parse, and every import through
  // it fails: then nothing resolves.
  if (!parser.parse(error)) return;
  for (Entry& e : entries) {
    // A prefix entry ("lib/": "./vendor/") names a folder of URLs, which
    // loads nothing by itself.
    if (!e.specifier.ends_with('/')) {
      sink.explicitRef(e.url, e.line, LoadKind::kScript);
    }
    sink.mapping(std::move(e.specifier), std::move(e.url));
  }
}

}  // namespace pack::scan
