// How fast the studio tool's reference readers go through big files:
// prints MB/s (the best of five passes) with what each scan found.
//
//   references_bench [FILE...]
//
// Without files it makes an 8 MiB minified bundle of its own (a bundler's
// shapes: nested templates, regular expressions, comments, asset
// constants, imports). A file's kind comes from its extension.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pack/scan/references.h"

namespace {

using Clock = std::chrono::steady_clock;

// Cycles through the ten pieces until the text holds at least `bytes` bytes, so it ends on a whole
// piece and every run scans the same text.
std::string bundle(std::size_t bytes) {
  static const char* const kPieces[] = {
      "function a%(e,t){return e<t?`${e}px ${`${t}`}`:e/t/2}",
      "const u%=\"/assets/chime-%.ogg\",v%='hero-%.png';",
      "var r%=/[\"'](\\/\\/[^\"'/]+)[\"']/g,q%=x.replace(/\\s+/g,\" \");",
      "/* the loader takes it from \"x.js\" once, then caches it */",
      "import(\"./chunk-%.js\").then(m=>m.default(l(i,`from`,0)));",
      "class B%{constructor(){this.w=new Worker(new URL(\"w-%.js\",u))}}",
      "if(s.includes(\".png\")||e.endsWith(\".ogg\"))fetch(\"level-%.json\");",
      "o%={frames:[1,2,3],name:\"sprite\",rate:1.5e3,flag:!0,size:0x1f};",
      "// a line comment with 'quotes' and \"more\" and `ticks`\n",
      "el.style.background=`url('${base}/bg-%.webp')`;",
  };
  std::string out;
  // The loop can overshoot by less than one piece, each far shorter than 256 bytes, so the string
  // never reallocates.
  out.reserve(bytes + 256);
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    std::string piece = kPieces[i % std::size(kPieces)];
    // Each '%' becomes the round's number: at i = 11 the second piece starts `const
    // u11="/assets/chime-11.ogg"`. As i % 10 picks the piece, a piece sees 100 different numbers
    // before they repeat.
    for (std::size_t at = piece.find('%'); at != std::string::npos;
         at = piece.find('%', at)) {
      const std::string n = std::to_string(i % 1000);
      piece.replace(at, 1, n);
      // Goes on after the digits just written, since the replacement may be longer than the '%'.
      at += n.size();
    }
    out += piece;
  }
  return out;
}

// The match is case-sensitive and on the end of the name; anything else, a name without an
// extension included, is read as script.
pack::TextKind kindOf(const std::string& name) {
  if (name.ends_with(".html")) return pack::TextKind::kHtml;
  if (name.ends_with(".css")) return pack::TextKind::kCss;
  if (name.ends_with(".json")) return pack::TextKind::kJson;
  return pack::TextKind::kScript;
}

// Keeps the fastest pass, the one least disturbed by other work on the machine. The counts printed
// come from the last pass.
void measure(const std::string& name, const std::string& text,
             pack::TextKind kind) {
  double best = 0;
  pack::Scan scan;
  for (int pass = 0; pass < 5; ++pass) {
    const Clock::time_point start = Clock::now();
    scan = pack::scanText(text, kind);
    const double seconds =
        std::chrono::duration<double>(Clock::now() - start).count();
    // MB here is 10^6 bytes, so the generated 8 MiB bundle shows as about 8.39 MB.
    best = std::max(best, static_cast<double>(text.size()) / 1e6 / seconds);
  }
  std::printf("%-40s %9.2f MB %8.1f MB/s %6zu references %4zu notes%s%s\n",
              name.c_str(), static_cast<double>(text.size()) / 1e6, best,
              scan.references.size(), scan.notes.size(),
              scan.stopped.empty() ? "" : ", stopped: ", scan.stopped.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    measure("(generated bundle)", bundle(8u << 20), pack::TextKind::kScript);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)),
                           std::istreambuf_iterator<char>());
    // A file that did not open has its fail bit set without the end-of-file bit. The run stops
    // there, leaving later files unmeasured.
    if (!in && !in.eof()) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      return 1;
    }
    measure(argv[i], text, kindOf(argv[i]));
  }
  return 0;
}
