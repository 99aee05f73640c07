// The reference readers: any bytes, read as a page, a style sheet, a
// script or JSON, give a bounded scan whose references and notes point at
// lines of the text, whose literals have a path's shape, and whose lines
// all move down by one when the text starts with one more line break.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "pack/scan/references.h"

namespace {

void checkScan(const pack::Scan& scan, std::string_view text) {
  const std::size_t lines =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  MF_FUZZ_CHECK(scan.references.size() <= pack::scan::kMaxReferences);
  MF_FUZZ_CHECK(scan.notes.size() <= pack::scan::kMaxNotes);
  for (const pack::Reference& r : scan.references) {
    MF_FUZZ_CHECK(!r.url.empty());
    MF_FUZZ_CHECK(r.url.size() <= pack::scan::kMaxLiteralBytes);
    MF_FUZZ_CHECK(r.line >= 1 && r.line <= lines);
    if (r.strength == pack::Strength::kLiteral) {
      MF_FUZZ_CHECK(pack::pathShaped(r.url));
    }
  }
  for (const pack::ScriptNote& n : scan.notes) {
    MF_FUZZ_CHECK(n.line >= 1 && n.line <= lines);
  }
}

bool sameButOneLineDown(const pack::Scan& a, const pack::Scan& b) {
  if (a.references.size() != b.references.size() ||
      a.notes.size() != b.notes.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.references.size(); ++i) {
    const pack::Reference& x = a.references[i];
    const pack::Reference& y = b.references[i];
    if (x.url != y.url || x.line + 1 != y.line || x.kind != y.kind ||
        x.strength != y.strength || x.navigation != y.navigation ||
        x.group != y.group || x.base != y.base || x.folder != y.folder) {
      return false;
    }
  }
  if (a.tools != b.tools) return false;
  for (std::size_t i = 0; i < a.notes.size(); ++i) {
    if (a.notes[i].kind != b.notes[i].kind ||
        a.notes[i].line + 1 != b.notes[i].line ||
        a.notes[i].detail != b.notes[i].detail) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  fuzz::Input input(data, size);
  const auto kind = static_cast<pack::TextKind>(input.byte() % 4);
  const std::string_view text = input.rest();
  const pack::Scan scan = pack::scanText(text, kind);
  checkScan(scan, text);

  // A leading line break changes no meaning (except before a "#!" line or
  // a byte-order mark, which count only at the very start).
  if (!text.starts_with("#!") && !text.starts_with("\xEF\xBB\xBF")) {
    const std::string shifted = "\n" + std::string(text);
    const pack::Scan moved = pack::scanText(shifted, kind);
    checkScan(moved, shifted);
    MF_FUZZ_CHECK(sameButOneLineDown(scan, moved));
  }
  return 0;
}
