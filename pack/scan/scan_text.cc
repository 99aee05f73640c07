// The scan's entry: a text handed to the reader of its language.
#include "pack/scan/references.h"
#include "pack/scan/scan_readers.h"

namespace pack {

Scan scanText(std::string_view text, TextKind kind,
              const ScanOptions& options) {
  Scan out;
  // Refused before any reader runs, so the result holds only the reason; the shift by 20 turns
  // bytes into MiB.
  if (text.size() > scan::kMaxTextBytes) {
    out.stopped = "bigger than " + std::to_string(scan::kMaxTextBytes >> 20) +
                  " MiB, so not read";
    return out;
  }
  // A byte order mark would otherwise hide a script's leading "#!".
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  scan::Sink sink(out, options);
  switch (kind) {
    case TextKind::kHtml: {
      // Has to outlive readHtml, so that references from nested scripts and styles resolve against
      // the page too.
      const scan::Sink::PageScope page(sink);
      scan::readHtml(text, sink);
      break;
    }
    case TextKind::kCss:
      scan::readCss(text, 1, sink);
      break;
    case TextKind::kScript:
      scan::readScript(text, 1, sink);
      break;
    case TextKind::kJson:
      scan::readJson(text, 1, sink);
      break;
  }
  return out;
}

}  // namespace pack
