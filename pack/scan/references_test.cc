/*
 * Runs scanText over short snippets of HTML, CSS, JavaScript and JSON and compares what it finds
 * with lists written out by hand. Two helpers flatten a Scan into strings, each showing a
 * different part of it: render gives line, kind, strength, navigation and notes, while renderBases
 * gives the base, folders, thread notes and build tools. The tables compare whole lists, so an
 * extra finding or a changed order fails a row just as a missing one does. Separate tests cover
 * the options, the merging of repeated URLs and the limits in scan. pathShaped is exercised only
 * through scanText.
 */
#include "pack/scan/references.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace pack {
namespace {

// One line per finding, so that a table row reads like the scan's output:
//   "LINE:FLAGS URL" for a reference, FLAGS from
//     ~ a literal (not explicit)   ! a navigation
//     J a script load   S a style load   gN  the Nth group of the row
//   "LINE:note KIND DETAIL" for a script note, "engine NAME".
std::vector<std::string> render(const Scan& scan) {
  std::vector<std::string> out;
  std::map<std::size_t, std::size_t> groups;  // id -> number within the row
  for (const Reference& r : scan.references) {
    std::string flags;
    if (r.strength == Strength::kLiteral) flags += '~';
    if (r.navigation) flags += '!';
    if (r.kind == LoadKind::kScript) flags += 'J';
    if (r.kind == LoadKind::kStyle) flags += 'S';
    if (r.group != 0) {
      // Ids are unique only within a scan and their values are not promised, so they are
      // renumbered by first appearance: ids 7, 7, 9 come out as g1, g1, g2. emplace leaves an id
      // that is already there alone, which keeps its first number.
      groups.emplace(r.group, groups.size() + 1);
      flags += 'g';
      flags += std::to_string(groups[r.group]);
    }
    // The space is there even when there are no flags, so a plain explicit load reads "1: a.png".
    // The arrow part appears only for a URL that came through an import map, as in "4:J
    // ./vendor/a.js <- lib/a.js".
    out.push_back(std::to_string(r.line) + ":" + flags + " " + r.url +
                  (r.specifier.empty() ? "" : " <- " + r.specifier));
  }
  for (const ScriptNote& n : scan.notes) {
    // Indexed by the value of ScriptNote::Kind, so the names must stay in the order of that enum,
    // and a kind added there needs a name here, or the lookup below reads past the end of the
    // array.
    static const char* const kKinds[] = {"eval", "sw", "bare", "threads",
                                         "base"};
    out.push_back(std::to_string(n.line) + ":note " + kKinds[n.kind] + " " +
                  n.detail);
  }
  // Engine and stop reason come last, after all references and notes, and an expected list has to
  // follow that order whatever the order in the text. Base, folder, tools, importMap and namesIcon
  // are not shown, so a row built on render cannot notice a change in them.
  if (!scan.engine.empty()) out.push_back("engine " + scan.engine);
  if (!scan.stopped.empty()) out.push_back("stopped " + scan.stopped);
  return out;
}

constexpr TextKind kJs = TextKind::kScript;
constexpr TextKind kCss = TextKind::kCss;
constexpr TextKind kHtml = TextKind::kHtml;
constexpr TextKind kJson = TextKind::kJson;

// Scans with default options: no import map from outside and no list of build files. A bare import
// therefore resolves only through a map in the same page and is otherwise noted, and a plain
// literal counts only by its shape.
TEST(ScanText, ReadsWhatLoadsAndNothingElse) {
  struct Case {
    std::string_view what;
    std::string_view text;
    TextKind kind;
    // An empty list is a strong claim: no reference, no note, no engine and no early stop.
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"a minified bundle's `from` template literal and this.from",
       "var f=l(i,`from`,0),d=l(i,\"from\",1);this.from=f;x.from(\"y\");"
       "o={from:'z'}",
       kJs,
       {}},
      {"from in prose comments and strings",
       "// Load the image from \"assets/x.png\" later\n"
       "/* import x from \"y.js\" */ const s = \"take it from 'here.js'\";\n"
       "/** @see from \"docs.html\" */",
       kJs,
       {}},
      {"import and export statements",
       "export * from \"./x.js\";export{a as b}from'./y.js';\n"
       "import d,{e as \"f\"}from\"./z.js\";import\"./side.js\"\n"
       "import * as ns from '/abs.js'\nexport default \"p.png\"",
       kJs,
       {"1:J ./x.js", "1:J ./y.js", "2:J ./z.js", "2:J ./side.js",
        "3:J /abs.js", "4:~ p.png"}},
      {"a Vite asset constant and a loader's list",
       "const u=\"/chime-x.ogg\",v=\"assets/chime-Dx3.ogg\";"
       "this.load.audio(\"chime\",[u,\"chime.mp3\"]);this.load.atlas(\"hero\","
       "\"hero-1f2e.png\",\"hero-1f2e.json\")",
       kJs,
       {"1:~ /chime-x.ogg", "1:~ assets/chime-Dx3.ogg", "1:~ chime.mp3",
        "1:~ hero-1f2e.png", "1:~ hero-1f2e.json"}},
      {"Emscripten's package and module names",
       "var PACKAGE_NAME = \"index.data\";\nvar REMOTE_PACKAGE_BASE = "
       "'index.data';\nvar wasmBinaryFile=\"index.wasm\";"
       "if(!isDataURI(wasmBinaryFile)){wasmBinaryFile=locateFile("
       "wasmBinaryFile)}",
       kJs,
       {"1:~ index.data", "3:~ index.wasm"}},
      {"a service worker's cache list and its registration",
       "self.addEventListener(\"install\",e=>e.waitUntil(caches.open(\"game-"
       "v1\").then(c=>c.addAll([\"/\",\"index.html\",\"manifest."
       "webmanifest\"]))));\nnavigator.serviceWorker.register(\"sw.js\","
       "{scope:\"./\"})",
       kJs,
       {"1:~ index.html", "1:~ manifest.webmanifest", "2:J sw.js",
        "2:note sw sw.js"}},
      {"loads a script names explicitly",
       "new Worker(new URL(\"./w.js\",import.meta.url),{type:\"module\"});"
       "const i=new URL('img', import.meta.url);new SharedWorker(\"s\");"
       "importScripts(\"a.js\",\"b.js\");new Audio(\"hit\");"
       "fetch(\"level1.json\");window.fetch(`data`);fetch(\"/api/scores\");"
       "img.src=\"logo.png\";location.href=\"https://x.example/\";"
       "window.location=\"https://y.example/\";"
       "window.open(\"help.html\");import('./lazy.js').then(m=>m.go())",
       kJs,
       {"1: ./w.js", "1: img", "1:J s", "1:J a.js", "1:J b.js", "1: hit",
        "1: level1.json", "1: data", "1: /api/scores", "1: logo.png",
        "1:! https://x.example/", "1:! https://y.example/", "1:! help.html",
        "1:J ./lazy.js"}},
      {"URLs built at run time: templates with ${}",
       "el.style.background=`url('${base}/bg.png')`;const t=`${a}.png`;"
       "fetch(`${root}/level.json`);new Worker(`w-${n}.js`)",
       kJs,
       {}},
      {"words and code that are no paths",
       "if(s.includes(\".png\")||e.endsWith(\".ogg\"))x=\".includes(\";"
       "y=[\"console.log\",\"Array.prototype.map\",\"module.exports\","
       "\"image/vnd.microsoft.icon\",\"text/javascript\",\"3.90.0\","
       "\"%s.png\",\"[name].[hash].js\",\"data:image/png;base64,AAAA\","
       "\"http://www.w3.org/2000/svg\",\"a b.png\",\".env\",\"e.g\","
       "\"./this.program\",\"/yarn.lock\",\".lazy.wasm\",\"lib/x.h\","
       "\"https://cdn.example.com/lib.js\",\"//cdn.example.com/s.css\"]",
       kJs,
       {"1:~ https://cdn.example.com/lib.js", "1:~ //cdn.example.com/s.css"}},
      {"regular expressions with quotes and //, and division",
       "const r=/[\"'](\\/\\/[^\"'/]+)[\"']/g,q=\"a.png\";x=a/2/b;"
       "y='b.png';z=(c)/d/\"e\";if(x)/\"/.test(s)&&f(\"d.png\");"
       "w=x.replace(/'/g,\"`\")+\"g.png\";}/'/.test(s);h=\"h.png\"",
       kJs,
       {"1:~ a.png", "1:~ b.png", "1:~ d.png", "1:~ g.png", "1:~ h.png"}},
      {"what needs eval under the page policy",
       "eval(\"1\");new Function(\"a\",\"return a\");"
       "setTimeout(\"tick()\",10);setTimeout(()=>tick(),10);"
       "setInterval(`step(${n})`,5);obj.eval(x);o.setTimeout(\"x\");\n"
       "window.eval(y);f=Function.prototype;e.message=\"new Function\"",
       kJs,
       {"1:note eval eval", "1:note eval new Function",
        "1:note eval setTimeout", "1:note eval setInterval",
        "2:note eval eval"}},
      {"bare specifiers without an import map; Node's modules behind a check",
       "import * as THREE from \"three\";import{Application}from\"pixi.js\";"
       "import(\"eR83g\");\nif(ENVIRONMENT_IS_NODE){const{createRequire:r}="
       "await import(\"module\");fs=await import('node:fs')}import\"path\"",
       kJs,
       {"1:note bare three", "1:note bare pixi.js", "1:note bare eR83g",
        "2:note bare path"}},
      {"the engine that needs unsafe-eval",
       "throw new Error(\"Current environment does not allow unsafe-eval, "
       "please use pixi.js/unsafe-eval module to enable support.\")",
       kJs,
       {"engine PixiJS"}},
      {"lines across templates, comments and continuations; escapes",
       "const a=`x\ny`;/*\n*/const b='c\\\nd';\nfetch('b\\056json')",
       kJs,
       {"5: b.json"}},
      {"CSS in a script's strings",
       "const u=e=>\"url(\"+e+\")\",v='background:url(q.png)';"
       "Array.from(x);s.textContent=\"@import 'c.css';\"",
       kJs,
       {"1: q.png", "1:S c.css"}},
      {"a font-face list with a fallback, and other url()s",
       "/* url(old.png) */@font-face{font-family:F;src:url(a.woff2) "
       "format(\"woff2\"),\n  url('a.woff') format(\"woff\")}\n"
       "@font-face{src:local(F),url(b.ttf);font-display:swap}\n"
       "body{background:URL( \"bg.png\" ) no-repeat;content:\"url(x.png)\"}"
       "i{background-image:image-set(\"i1.webp\" 1x,url(i2.webp) 2x)}"
       "@import \"reset.css\";@import url(theme.css) screen;"
       "a{b:url(\\61 .png)}@namespace svg url(http://www.w3.org/2000/svg);",
       kCss,
       {"1:g1 a.woff2", "2:g1 a.woff", "3:g2 b.ttf", "4: bg.png", "4: i1.webp",
        "4: i2.webp", "4:S reset.css", "4:S theme.css", "4: a.png"}},
      {"a page's attributes, links and media lists",
       "<IMG SRC=a.png srcset=\"b.png 2x, c.png 480w,d.png\">\n"
       "<a href=\"page.html?a=1&amp;b=2\">x</a><area href='map.html'>\n"
       "<link rel=\"shortcut icon\" href=favicon.ico><link rel=preconnect "
       "href=\"https://cdn.example\"><link rel=license href=LICENSE.txt>"
       "<link href=none.css><link rel=\"alternate stylesheet\" href=s.css>"
       "<link rel=modulepreload href=m.js><link rel=manifest "
       "href=\"manifest.json\"><link rel=preload as=script href=p.js>\n"
       "<video poster=p.jpg src=v0.mp4><source src=v.webm "
       "type=video/webm><source src=v.mp4><track src=t.vtt></video>\n"
       "<picture><source srcset=\"i.avif 1x, i2.avif 2x\" type=image/avif>"
       "<img src=\"i.png\"></picture><img src=i.png>\n"
       "<object data=o.svg></object><div data-sound=\"click.ogg\" "
       "data-x=\"y\" title=\"t.png\"></div><base href=\"/b/\">",
       kHtml,
       {"1: a.png",
        "1: b.png",
        "1: c.png",
        "1: d.png",
        "2:! page.html?a=1&b=2",
        "2:! map.html",
        "3: favicon.ico",
        "3:S s.css",
        "3:J m.js",
        "3: manifest.json",
        "3:J p.js",
        "4:g1 v0.mp4",
        "4: p.jpg",
        "4:g1 v.webm",
        "4:g1 v.mp4",
        "4: t.vtt",
        "5:g2 i.avif",
        "5:g2 i2.avif",
        "5:g2 i.png",
        "5: i.png",
        "6: o.svg",
        "6:~ click.ogg",
        "6:note base /b/"}},
      {"inline scripts and styles with the page's lines",
       "<!doctype html>\n<style>\nbody{background:url(bg.webp)}\n</style>\n"
       "<script type=module>\nfetch('a.json')\n</script>\n"
       "<div style=\"background:url(&quot;d.png&quot;)\" "
       "onclick=\"new Audio('e.mp3').play()\"></div>\n"
       "<script type=\"text/plain\">fetch('no.json')</script>"
       "<script src=\"s.js\">fetch('no2.json')</script>",
       kHtml,
       {"3: bg.webp", "6: a.json", "8: d.png", "8: e.mp3", "9:J s.js"}},
      {"markup that loads nothing",
       "<!-- <script src=\"old.js\"> --><textarea><img src=x.png></textarea>"
       "<title><img src=y.png></title><script>// <img src=\"no.png\">\n"
       "</script><noscript><img src=z.png></noscript><p>from \"a.js\"</p>"
       "<img src=\"\"><img src",
       kHtml,
       {}},
      {"an import map and the page's imports through it",
       "<script "
       "type=\"importmap\">\n{\"imports\":{\"eR83g\":\"./lazy.8c1f.js\","
       "\"lib/\":\"./vendor/\"},\n\"scopes\":{\"/\":{\"x\":\"./x.1.js\"}}}"
       "</script>\n<script type=module>import(\"eR83g\");import "
       "\"lib/a.js\";import(\"x\");import(\"y\")</script>",
       kHtml,
       {"2:J ./lazy.8c1f.js", "3:J ./x.1.js", "4:J ./vendor/a.js <- lib/a.js",
        "4:note bare y"}},
      {"a manifest's icons",
       "{\"name\":\"Game\",\"start_url\":\"./\",\"display\":\"standalone\",\n"
       "\"icons\":[{\"src\":\"icon-192.png\",\"sizes\":\"192x192\",\"type\":"
       "\"image/png\"},\n{\"src\":\"icons\\/icon-512.png\"}]}",
       kJson,
       {"2:~ icon-192.png", "3:~ icons/icon-512.png"}},
      {"an atlas: keys are frame names, not files",
       "{\"frames\":{\"hero.png\":{\"frame\":{\"x\":0,\"y\":0}}},"
       "\"meta\":{\"image\":\"sheet.webp\",\"version\":\"1.0\"}}",
       kJson,
       {"1:~ sheet.webp"}},
      {"JSON that does not parse keeps what came before",
       "[\"a.png\",\n\"b.png\" \"c.png\"]",
       kJson,
       {"1:~ a.png", "2:~ b.png", "stopped not valid JSON (line 2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Notes are compared along with references, so a row that expects only URLs also proves that
    // nothing was noted. The trace names the row, since the failure itself would point at this one
    // shared line.
    EXPECT_EQ(render(scanText(c.text, c.kind)), c.want);
  }
}

// A narrower check than the table above: just the explicit references, with no lines, kinds or
// notes. It pins which URLs the language itself loads, even when how a finding is labelled
// changes.
TEST(ScanText, FindsLoadsAndLeavesTheRestAlone) {
  struct Case {
    std::string_view text;
    TextKind kind;
    std::vector<std::string> urls;  // "!" in front: a navigation
  };
  // The rows pair loads with look-alikes that must stay silent: a script tag inside a comment,
  // fetch(url) with a variable, Array.from(x), and "url(" cut off by a string join. Templates with
  // a substitution are skipped too, as their value is known only at run time.
  const Case cases[] = {
      {"<script src=\"a.js\"></script><img src=b.png alt=x>",
       kHtml,
       {"a.js", "b.png"}},
      {"<a href='https://x.example/'>x</a><link rel=stylesheet href=s.css>",
       kHtml,
       {"!https://x.example/", "s.css"}},
      {"<!-- <script src=\"old.js\"> --><img data-src=\"x.png\" srcset=\"y.png "
       "2x\">",
       kHtml,
       {"y.png"}},
      {"a{background:url( \"i.png\" )}b{src:url(f.woff2) format(\"woff2\")}"
       "@import 'c.css';",
       kCss,
       {"i.png", "f.woff2", "c.css"}},
      {"import{a}from\"./c.js\";import \"./d.js\";const m=import('./e.js');"
       "fetch( 'w.wasm' );fetch(url);Array.from(x);",
       kJs,
       {"./c.js", "./d.js", "./e.js", "w.wasm"}},
      {"const u=e=>\"url(\"+e+\")\",v='url(q.png)',t=`${base}/x.js`;"
       "el.src=`${b}.png`;location.href=\"https://s.example\";",
       kJs,
       {"q.png", "!https://s.example"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    for (const Reference& r : scanText(c.text, c.kind).references) {
      // Literals are passed over here. The data-sound attribute in the table above comes back as a
      // literal, and data-src="x.png" in these rows is likewise not among the expected URLs.
      if (r.strength != Strength::kExplicit) continue;
      got.push_back((r.navigation ? "!" : "") + r.url);
    }
    EXPECT_EQ(got, c.urls);
  }
}

TEST(ScanText, ResolvesThroughThePagesImportMap) {
  const std::vector<ImportMapping> map = {{"eR83g", "./lazy.8c1f.js"},
                                          {"parts/", "./p."}};
  ScanOptions options;
  // Only a pointer is stored, so the map has to outlive every scan that uses these options.
  options.importMap = &map;
  // "eR83g" matches its entry whole. "parts/x.js" matches the prefix "parts/", and the rest,
  // "x.js", is appended to the mapped URL as it stands: "./p." plus "x.js" gives "./p.x.js", with
  // no slash put in. "other" matches neither and becomes a note instead of a reference.
  EXPECT_EQ(render(scanText("import(\"eR83g\");import \"parts/x.js\";"
                            "import(\"other\")",
                            kJs, options)),
            (std::vector<std::string>{"1:J ./lazy.8c1f.js <- eR83g",
                                      "1:J ./p.x.js <- parts/x.js",
                                      "1:note bare other"}));
  // The page's own map comes back for the page's scripts.
  const Scan page = scanText(
      "<script type=importmap>{\"imports\":{\"a\":\"./a.1.js\"}}</script>",
      kHtml);
  // ASSERT rather than EXPECT, because the next two lines index the first element and must not run
  // on an empty map.
  ASSERT_EQ(page.importMap.size(), 1u);
  EXPECT_EQ(page.importMap[0].specifier, "a");
  EXPECT_EQ(page.importMap[0].url, "./a.1.js");
  // A map that does not parse is dropped, as the browser drops it.
  EXPECT_TRUE(scanText("<script type=importmap>{\"imports\":{\"a\":\"./a.js\""
                       "</script>",
                       kHtml)
                  .importMap.empty());
}

TEST(ScanText, NamesOfTheBuildCountWhateverTheirShape) {
  ScanOptions options;
  // Both names in the scanned text hold a space, which pathShaped refuses, so shape cannot let
  // either one in. Only this predicate tells them apart: "level 1.bin" is reported, still as a
  // literal, and "level 2.bin" is not.
  options.namesBuildFile = [](std::string_view s) {
    return s == "level 1.bin";
  };
  EXPECT_EQ(
      render(scanText("a=\"level 1.bin\";b=\"level 2.bin\"", kJs, options)),
      (std::vector<std::string>{"1:~ level 1.bin"}));
}

TEST(ScanText, EachUrlOnceOutsideGroupsAndExplicitWins) {
  const Scan scan =
      scanText("const a=\"x.png\";\nimg.src=\"x.png\";\nfetch(\"x.png\")", kJs);
  EXPECT_EQ(render(scan), (std::vector<std::string>{"1: x.png"}));
}

TEST(ScanText, StaysWithinItsBounds) {
  // A literal longer than the bound is no reference.
  const std::string longName(scan::kMaxLiteralBytes, 'a');
  // The name is 4096 letters plus ".png", 4100 bytes against a limit of 4096, so it is dropped
  // although its ending is known. That short.png is still found shows that the reader goes on
  // after an overlong literal.
  EXPECT_TRUE(scanText("x=\"" + longName + ".png\";y=\"short.png\"", kJs)
                  .references.size() == 1);
  // Nesting deeper than the bound stops the reader, not the program.
  const std::string braces(scan::kMaxNesting + 1, '{');
  // One more than the limit, 257 with the current 256, so the run crosses it by itself even when
  // it starts at depth zero.
  const std::string brackets(scan::kMaxNesting + 1, '[');
  // Each text puts one finished reference before the run of openers, which lets the loop check two
  // things: the scan stops, and what it found earlier is kept. The CSS rule is closed before its
  // run begins, while the JSON array is still open and adds a level of its own. The element type
  // is deduced from the list, so every pair must hold the same two types.
  for (const auto& [kind, text] :
       {std::pair{kJs, "x=\"a.png\";" + braces},
        std::pair{kCss, "a{b:url(a.png)}" + braces},
        std::pair{kJson, "[\"a.png\"," + brackets}}) {
    const Scan scan = scanText(text, kind);
    EXPECT_EQ(scan.references.size(), 1u);
    EXPECT_EQ(scan.stopped,
              "nesting deeper than " + std::to_string(scan::kMaxNesting));
  }
  // Templates nest through their substitutions.
  std::string templates;
  // Each round opens a template and then a substitution, whose inside is read as code again, so
  // the next backtick starts a template one level deeper instead of closing the last. The loop
  // runs 257 times, one past the limit; only the fact of stopping is checked, not the wording.
  for (std::size_t i = 0; i <= scan::kMaxNesting; ++i) templates += "`${";
  EXPECT_FALSE(scanText(templates, kJs).stopped.empty());
  // So many references stop the scan with what was found.
  std::string many;
  // The names must differ, since a repeated URL is listed once and would never fill the list. With
  // <= the loop writes 20001 of them, f0.png to f20000.png, one more than the limit, so exactly
  // the last has no room.
  for (std::size_t i = 0; i <= scan::kMaxReferences; ++i) {
    many += "\"f" + std::to_string(i) + ".png\",";
  }
  const Scan scan = scanText(many, kJs);
  EXPECT_EQ(scan.references.size(), scan::kMaxReferences);
  EXPECT_FALSE(scan.stopped.empty());
}

// What a relative URL resolves against, and what else the scan learns of
// a build, one row per form:
//   "LINE:BASE URL" with BASE "page" or "self", then "folder" for a
//   folder the code loads from and "gN" for the Nth list of alternatives;
//   "LINE:threads DETAIL" for what needs a cross-origin-isolated page;
//   "tool NAME" for a build tool recognised by its output.
std::vector<std::string> renderBases(const Scan& scan) {
  std::vector<std::string> out;
  std::map<std::size_t, std::size_t> groups;
  for (const Reference& r : scan.references) {
    // Strength, load kind and navigation are left out on purpose of the row format, so a literal
    // and an explicit load look the same here; the flags of the same forms are the business of
    // render.
    std::string row = std::to_string(r.line) + ":" +
                      (r.base == Base::kPage ? "page" : "self");
    if (r.folder) row += " folder";
    if (r.group != 0) {
      groups.emplace(r.group, groups.size() + 1);
      row += " g" + std::to_string(groups[r.group]);
    }
    out.push_back(row + " " + r.url);
  }
  for (const ScriptNote& n : scan.notes) {
    if (n.kind == ScriptNote::kThreads) {
      out.push_back(std::to_string(n.line) + ":threads " + n.detail);
    } else if (n.kind == ScriptNote::kBaseHref) {
      out.push_back(std::to_string(n.line) + ":base " + n.detail);
    }
  }
  // Tools close the list in the order the scan met them. An early stop is not shown at all, so
  // these rows cannot tell a scan that was cut short.
  for (const std::string& tool : scan.tools) out.push_back("tool " + tool);
  return out;
}

// The base depends on where the text sits as much as on the construct: an import in a script file
// resolves against that file, but the same import in an inline module resolves against the page.
TEST(ScanText, EachUrlResolvesAgainstTheBaseTheBrowserUses) {
  struct Case {
    std::string_view what;
    std::string_view text;
    TextKind kind;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // Against the page: what a script hands the page to load.
      {"fetch, XMLHttpRequest, an image, audio, a worker, a loader's name",
       "fetch('levels.json');x.open('GET','data/a.json');i.src='t.png';\n"
       "new Audio('c.mp3');new Worker('w.js');this.load.image('k','s.png')",
       kJs,
       {"1:page levels.json", "1:page data/a.json", "1:page t.png",
        "2:page c.mp3", "2:page w.js", "2:page s.png"}},
      {"a FontFace's url() and CSS in a script's string",
       "new FontFace('t','url(fonts/title.woff2)');e.style.cssText="
       "'background:url(bg.png)'",
       kJs,
       {"1:page fonts/title.woff2", "1:page bg.png"}},
      {"XMLHttpRequest's first argument is the method, not a URL",
       "x.open('GET');x.open(u,'level');r.open('POST','score')",
       kJs,
       {"1:page score"}},
      // Against the script itself.
      {"import, import(), new URL(x, import.meta.url), importScripts",
       "import a from './a.js';import('./b.js');\n"
       "new URL('./c.wasm',import.meta.url);importScripts('d.js')",
       kJs,
       {"1:self ./a.js", "1:self ./b.js", "2:self ./c.wasm", "2:self d.js"}},
      {"Emscripten's locateFile: the generated script's folder",
       "var pthreadMainJs=locateFile(\"index.worker.js\");"
       "Module.locateFile('index.data')",
       kJs,
       {"1:self index.worker.js", "1:self index.data"}},
      {"a stylesheet's url() and @import",
       "@import 'x.css';a{b:url(i.png)}",
       kCss,
       {"1:self x.css", "1:self i.png"}},
      {"a JSON file's names",
       "{\"icons\":[{\"src\":\"icon.png\"}]}",
       kJson,
       {"1:self icon.png"}},
      // The page's own text, its inline scripts and styles and its import
      // map, against the page; <base href> is ignored under base-uri 'none'.
      {"HTML, an inline module's import, an inline style, an import map",
       "<base href=\"/other/\"><img src=a.png>\n"
       "<script type=module>import './m.js'</script>\n"
       "<style>b{c:url(s.png)}</style>\n"
       "<script type=importmap>{\"imports\":{\"x\":\"./x.js\"}}</script>",
       kHtml,
       {"1:page a.png", "2:page ./m.js", "3:page s.png", "4:page ./x.js",
        "1:base /other/"}},
      // A loader's folder and lists.
      {"a decoder's path is a folder the loader loads from",
       "d.setDecoderPath('/draco/');k.setTranscoderPath('basis/')",
       kJs,
       {"1:page folder /draco/", "1:page folder basis/"}},
      {"an engine's list of one sound in several formats",
       "this.load.audio('coin',['coin.ogg','coin.mp3']);"
       "l(['a.png','b.png']);m(['x.ogg',y,'x.mp3'])",
       kJs,
       {"1:page g1 coin.ogg", "1:page g1 coin.mp3", "1:page a.png",
        "1:page b.png", "1:page g2 x.ogg", "1:page g2 x.mp3"}},
      // What needs a cross-origin-isolated page.
      {"Emscripten's -pthread memory, quoted and minified",
       "wasmMemory=new WebAssembly.Memory({\"initial\":256,\"shared\":true});"
       "if(typeof SharedArrayBuffer==\"undefined\")err()",
       kJs,
       {"1:threads a shared WebAssembly.Memory"}},
      {"a minified shared memory",
       "m=new WebAssembly.Memory({initial:1,shared:!0})",
       kJs,
       {"1:threads a shared WebAssembly.Memory"}},
      {"SharedArrayBuffer and Atomics.wait with no test for them",
       "const b = new SharedArrayBuffer(8);\nAtomics.wait(v, 0, 0)",
       kJs,
       {"1:threads SharedArrayBuffer"}},
      {"Atomics.wait alone",
       "f();\nAtomics.wait(v,0,0)",
       kJs,
       {"2:threads Atomics.wait()"}},
      {"a test of crossOriginIsolated that stops",
       "if (!crossOriginIsolated) throw new Error('isolation');",
       kJs,
       {"1:threads a test of crossOriginIsolated that stops the game"}},
      {"... in a block, through the global object",
       "if(!self.crossOriginIsolated){\nshow('threads');\nreturn}",
       kJs,
       {"3:threads a test of crossOriginIsolated that stops the game"}},
      // No false alarms: libraries that test and fall back.
      {"typeof SharedArrayBuffer and a fallback",
       "const B=typeof SharedArrayBuffer!=='undefined'?SharedArrayBuffer:"
       "ArrayBuffer;x instanceof SharedArrayBuffer",
       kJs,
       {}},
      {"'SharedArrayBuffer' in self, globalThis.SharedArrayBuffer",
       "if('SharedArrayBuffer' in self)a=new SharedArrayBuffer(4);"
       "b=globalThis.SharedArrayBuffer",
       kJs,
       {}},
      {"a feature test: shared memory made in a try block",
       "const threads=()=>{try{new MessageChannel().port1.postMessage("
       "new SharedArrayBuffer(1));new WebAssembly.Memory({initial:1,"
       "maximum:1,shared:true});return true}catch(e){return false}}",
       kJs,
       {}},
      {"memory that is not shared, and the word in strings and comments",
       "new WebAssembly.Memory({initial:1,shared:false});\n"
       "// new SharedArrayBuffer(1)\nlog('SharedArrayBuffer is missing')",
       kJs,
       {}},
      {"crossOriginIsolated read, or tested without stopping",
       "const iso=self.crossOriginIsolated;if(!crossOriginIsolated)"
       "warn('slower')",
       kJs,
       {}},
      // The build tools that leave names of their own.
      {"webpack, Parcel, Emscripten",
       "(self.webpackChunkgame=self.webpackChunkgame||[]);parcelRequire94c2;"
       "var ENVIRONMENT_IS_WEB=true",
       kJs,
       {"tool webpack", "tool Parcel", "tool Emscripten"}},
      {"Vite's module-preload polyfill",
       "for(let e of document.querySelectorAll(`link[rel=\"modulepreload\"]`))"
       "n(e)",
       kJs,
       {"tool Vite"}},
      {"Vite's page",
       "<script type=\"module\" crossorigin src=\"/a.js\">",
       kHtml,
       {"1:page /a.js", "tool Vite"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty list here means no references, thread notes, base notes or tools, which is how the
    // rows against false alarms make their point.
    EXPECT_EQ(renderBases(scanText(c.text, c.kind)), c.want);
  }
}

// A loader joins its folder to a file's name at run time: the end of a
// path names the file as well as the whole.
TEST(ScanText, TheEndOfABuildFilesPathNamesIt) {
  ScanOptions options;
  // Accepts the full path and its end, as a caller that knows the build would. The script holds
  // 'assets/' and 'coin' as separate strings, so only the short form can match. The key 'c', the
  // name 'x' and the folder given to setPath are refused and must not be reported.
  options.namesBuildFile = [](std::string_view s) {
    return s == "coin" || s == "assets/coin";
  };
  EXPECT_EQ(render(scanText("this.load.setPath('assets/');"
                            "this.load.audio('c',['coin','x'])",
                            kJs, options)),
            (std::vector<std::string>{"1:~ coin"}));
}

}  // namespace
}  // namespace pack
