/*
 * Resolves the URLs found in the build's texts as the browser would, and reports those the server
 * would not answer. The constructor indexes the walked folder; checkText then scans one text,
 * passes each reference to judge, and turns the reader's notes into findings. The import map, the
 * tools seen and the set of referenced files build up over the calls, so index.html has to come
 * before the scripts whose bare imports its map resolves.
 */
#include "pack/check/reference_check.h"

#include <algorithm>
#include <map>

#include "pack/check/names.h"
#include "pack/check/page_policy.h"
#include "pack/scan/chromium_path.h"
#include "pack/scan/url.h"
#include "relay/routes.h"
#include "server/cache_rule.h"
#include "server/gate.h"

namespace pack {

// One reference as judge needs it, filled from the scan's Reference by readText.
struct ReferenceCheck::Ref {
  std::string url;
  std::size_t line = 0;
  LoadKind kind = LoadKind::kOther;
  bool navigation = false;
  // A string constant with a path's shape, not a load the language makes:
  // judged only when it names a file of the build.
  bool literal = false;
  // 0 marks a reference that stands alone; checkText tests for it before looking the number up.
  std::size_t group = 0;  // alternatives of which the browser takes one
  // kSelf resolves against the folder of the file that holds the reference, any other value
  // against the page's root.
  Base base = Base::kSelf;
  bool folder = false;  // a folder the code loads files from by name
};

namespace {

// What the readers found in one text, as the judging below needs it.
template <typename R>
struct Read {
  std::vector<R> refs;
  std::vector<ScriptNote> notes;
  std::string engine;   // a known engine the text holds, or ""
  std::string stopped;  // why the reader stopped early, or ""
  std::vector<ImportMapping> importMap;
  bool namesIcon = false;
  std::vector<std::string> tools;
};

// Scans the text and moves the results out of the Scan, which dies on return. Of a reference's
// strength just one distinction survives: whether it is a mere literal.
template <typename R>
Read<R> readText(std::string_view text, TextKind kind,
                 const ScanOptions& options) {
  Scan scan = scanText(text, kind, options);
  Read<R> out;
  for (Reference& r : scan.references) {
    R ref;
    ref.url = std::move(r.url);
    ref.line = r.line;
    ref.kind = r.kind;
    ref.navigation = r.navigation;
    ref.literal = r.strength == Strength::kLiteral;
    ref.group = r.group;
    ref.base = r.base;
    ref.folder = r.folder;
    out.refs.push_back(std::move(ref));
  }
  out.notes = std::move(scan.notes);
  out.engine = std::move(scan.engine);
  out.stopped = std::move(scan.stopped);
  out.importMap = std::move(scan.importMap);
  out.namesIcon = scan.namesIcon;
  out.tools = std::move(scan.tools);
  return out;
}

// "assets/coin.ogg" gives "coin.ogg"; a path without a slash comes back whole.
std::string nameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The two callbacks take different forms: `served` gets a request path with its leading "/",
// `whyRefused` a name in the build without one. The latter's answer may hold a reason and a fix
// parted by "; ", which judge splits.
ReferenceCheck::ReferenceCheck(
    const GameWalk& walk, std::function<bool(const std::string&)> served,
    std::function<std::string(const std::string&)> whyRefused)
    : served_(std::move(served)), whyRefused_(std::move(whyRefused)) {
  for (const GameEntry& e : walk.entries) {
    if (e.kind == platform::EntryKind::kDirectory) {
      folders_.insert(e.path);
    } else {
      // Whatever is not a directory lands here, even an entry the server refuses. Being in files_
      // therefore means "exists in the build", not "is served".
      files_.insert(e.path);
      // Keyed by the bare name, which may repeat: a/coin.ogg and b/coin.ogg both stand under
      // coin.ogg. Files at the top are left out, since a lookup here asks what lies inside
      // folders.
      if (e.depth > 0) inFolders_.emplace(e.name, e.path);
    }
  }
}

void ReferenceCheck::checkText(const std::string& path, std::string_view text,
                               TextKind kind, std::vector<Finding>& out) {
  ScanOptions options;
  options.importMap = &importMap_;
  // A bundler's constants name the build's files by name alone
  // ("index.data", "/chime-x.ogg"), whatever their shape.
  // A loader that joins its folder at run time holds only the end of the
  // path ('coin.ogg' for assets/coin.ogg).
  options.namesBuildFile = [&](std::string_view literal) {
    while (literal.starts_with("./")) literal.remove_prefix(2);
    while (literal.starts_with('/')) literal.remove_prefix(1);
    // "./" or "/" alone strips down to nothing and names no file.
    if (literal.empty()) return false;
    const std::string named(literal);
    return files_.count(named) > 0 || !inFoldersEndingWith(named).empty();
  };
  // The options point at importMap_ and at a lambda over this object, so the scan has to finish
  // before the map is replaced below.
  Read<Ref> read = readText<Ref>(text, kind, options);
  // The game page's import map resolves the bare names of the scripts it
  // loads; the check reads the page first.
  if (path == "index.html") {
    importMap_ = std::move(read.importMap);
    pageNamesIcon_ = read.namesIcon;
  }
  // Tools gather over all texts in the order first seen, each once, because a finding in one text
  // may need the tool recognised in another.
  for (std::string& tool : read.tools) {
    if (std::find(tools_.begin(), tools_.end(), tool) == tools_.end()) {
      tools_.push_back(std::move(tool));
    }
  }
  // A partial read is a warning of its own; the references found before the stop are still judged
  // below.
  if (!read.stopped.empty()) {
    Finding f;
    f.path = displayName(path);
    f.severity = Severity::kWarning;
    f.kind = "not-scanned";
    f.message = "read only in part (" + read.stopped +
                "), so references past that point are not checked";
    out.push_back(std::move(f));
  }
  // Lives for this text alone. Order matters: an alternative is excused just by a served one
  // listed before it. With theme.mp3 served and theme.ogg refused, the list "mp3, ogg" gives a
  // warning for the ogg, while "ogg, mp3" gives an error, since the ogg is judged first.
  std::map<std::size_t, bool> groupServed;
  for (const Ref& ref : read.refs) {
    bool servedNow = false;
    judge(path, ref, ref.group && groupServed[ref.group], out, servedNow);
    if (ref.group && servedNow) groupServed[ref.group] = true;
  }
  bool threadsSeen = false;
  for (const ScriptNote& note : read.notes) {
    // Notes start as warnings, and the cases that break the game outright raise the severity.
    Finding f;
    f.path = displayName(path);
    f.line = note.line;
    f.severity = Severity::kWarning;
    switch (note.kind) {
      case ScriptNote::kEval:
        // `continue` leaves the switch and goes on to the next note, skipping the push_back after
        // it; a `break` here would push a finding without kind or message.
        if (pagePolicyAllowsEval()) continue;
        f.kind = "eval";
        f.message = "calls " + note.detail +
                    " on text, which the game page's policy blocks (its "
                    "script-src has no 'unsafe-eval'), so the call throws "
                    "when it runs; ";
        f.message += read.engine == "PixiJS"
                         ? "PixiJS: add import 'pixi.js/unsafe-eval' before "
                           "the engine starts, which replaces the code it "
                           "would generate (then allow this line)"
                         : "build the code ahead instead (a bundler, or a "
                           "function in place of the text)";
        break;
      case ScriptNote::kServiceWorker:
        f.kind = "service-worker";
        f.message =
            "registers a service worker" +
            (note.detail.empty() ? std::string()
                                 : " (" + displayName(note.detail) + ")") +
            ": the game's origin stays the same from run to run, so a "
            "cache-first worker goes on serving the old game after an "
            "update; name its cache after the build (a versioned cache name, "
            "such as one holding the build's hash) and delete the other "
            "caches when it activates";
        break;
      case ScriptNote::kThreads:
        // One is enough: the script stops at the first.
        if (threadsSeen) continue;
        threadsSeen = true;
        f.severity = Severity::kError;
        f.kind = "threads";
        // The fix names the tool, known once every text is read.
        f.message =
            "needs a cross-origin-isolated page (" + note.detail +
            "), and the game page is not one: the launcher sends no "
            "Cross-Origin-Opener-Policy or Cross-Origin-Embedder-Policy, so "
            "SharedArrayBuffer does not exist and the game stops at start";
        break;
      case ScriptNote::kBaseHref:
        if (!pagePolicyIgnoresBase()) continue;
        // Chromium reports the refusal as a policy violation, which smoke
        // counts as a problem.
        f.severity = Severity::kError;
        f.kind = "ignored-base";
        f.url = note.detail;
        f.message = "sets <base href=\"" + displayName(note.detail) +
                    "\">, which the game page's policy refuses (base-uri "
                    "'none': a policy violation in the console), so every "
                    "relative URL resolves against the page, /";
        f.fix = "remove it, and write each URL relative to index.html";
        // The message repeats the fix after "; ", the same shape judge's `add` gives its findings.
        f.message += "; " + f.fix;
        break;
      case ScriptNote::kBareSpecifier:
        f.severity = Severity::kError;
        f.kind = "bare-import";
        f.url = note.detail;
        f.message = "imports '" + displayName(note.detail) +
                    "', a bare name that no import map resolves, so the "
                    "browser cannot load it; bundle it, or map it in an "
                    "import map in index.html";
        break;
    }
    out.push_back(std::move(f));
  }
}

// Finds the files in folders whose path ends with `tail` at a folder boundary. The last name
// narrows the candidates, then the whole tail is compared. For "sfx/coin.ogg",
// "assets/sfx/coin.ogg" matches, as the character before the tail (19 - 12 - 1 = 6) is '/';
// "assets/oldsfx/coin.ogg" has 'd' there and does not.
std::vector<std::string> ReferenceCheck::inFoldersEndingWith(
    const std::string& tail) const {
  std::vector<std::string> out;
  const auto [from, to] = inFolders_.equal_range(nameOf(tail));
  for (auto it = from; it != to; ++it) {
    const std::string& path = it->second;
    // The length test comes first because it keeps the index below from wrapping around. It also
    // leaves out a path equal to the tail, which callers look up in files_ themselves.
    if (path.size() > tail.size() && path.ends_with(tail) &&
        path[path.size() - tail.size() - 1] == '/') {
      out.push_back(path);
    }
  }
  // The shallowest first, then by path.
  std::sort(out.begin(), out.end(),
            [](const std::string& a, const std::string& b) {
              const auto depth = [](const std::string& p) {
                return std::count(p.begin(), p.end(), '/');
              };
              // Callers name the front element in messages, so the order has to be stable:
              // b/coin.ogg (one slash) comes before a/x/coin.ogg (two).
              return depth(a) != depth(b) ? depth(a) < depth(b) : a < b;
            });
  return out;
}

// Runs from the broadest question to the narrowest: another origin, an address the server refuses,
// a folder, a file inside a folder, then a file at the top. The first that applies settles it, so
// a reference yields at most one finding. `servedBefore` says an earlier alternative of its group
// is served; `servedNow` is set when this one is.
void ReferenceCheck::judge(const std::string& from, const Ref& ref,
                           bool servedBefore, std::vector<Finding>& out,
                           bool& servedNow) {
  const std::string url = displayName(ref.url);
  auto add = [&](Severity severity, std::string kind, std::string message,
                 std::string file = {}, std::string fix = {}) {
    Finding f;
    f.path = displayName(from);
    f.line = ref.line;
    f.severity = severity;
    f.kind = std::move(kind);
    f.message = std::move(message);
    if (!fix.empty()) f.message += "; " + fix;
    f.fix = std::move(fix);
    // The raw URL is kept for machines, while the message uses its display form.
    f.url = ref.url;
    f.file = std::move(file);
    out.push_back(std::move(f));
  };
  // The reason and the fix of a refusal, apart.
  auto refusal = [&](const std::string& name) {
    const std::string why = whyRefused_(name);
    const std::size_t cut = why.find("; ");
    return cut == std::string::npos
               ? std::pair<std::string, std::string>{why, ""}
               : std::pair<std::string, std::string>{why.substr(0, cut),
                                                     why.substr(cut + 2)};
  };
  if (namesOrigin(ref.url)) {
    const std::string scheme = urlScheme(ref.url);
    // A link to another site is not a load, and a literal with an origin names no file of the
    // build.
    if (ref.navigation || ref.literal) return;
    if (scheme == "javascript" || scheme == "mailto" || scheme == "tel" ||
        scheme == "about") {
      return;
    }
    if (!pagePolicyAllows(ref.kind, ref.url)) {
      add(Severity::kError, "cross-origin",
          "loads " + url +
              " from another origin, which the game page's policy blocks, so "
              "it never loads",
          {}, "put the file in the game folder and refer to it by name");
    }
    return;
  }
  if (ref.url.starts_with('#')) return;  // a place in this page

  // Against the page or the file that names it, as the browser resolves
  // each kind; the browser never rises above "/".
  const std::string base = ref.base == Base::kSelf ? urlFolder(from) : "";
  const std::string requested =
      chromiumRequestPath(ref.url.starts_with('/') ? ref.url : base + ref.url);
  const server::TargetAnswer target = server::answerTarget(requested);
  if (target.refusal != server::TargetRefusal::kNone) {
    // A literal may be any text with a path's shape, so an odd address in it proves no request.
    if (ref.literal) return;
    add(Severity::kError, "escaping",
        "refers to " + url + ", which the browser requests as " +
            displayName(requested) + ", an address the server refuses",
        {},
        "rename the file without ! ' ( ) * [ ] % and refer to it by that "
        "name");
    return;
  }
  const std::string& path = target.path;
  // The online routes are the launcher's, not files.
  if (relay::isOnlinePath(path)) return;

  if (ref.folder) {
    // Both slashes go, so "/assets/" becomes "assets", the form in which folders_ holds its paths.
    std::string folder = path.substr(1);
    while (folder.ends_with('/')) folder.pop_back();
    if (folder.empty()) return;  // the page's own folder: the flat layout
    if (folders_.count(folder)) {
      // The fix names the tool, known once every text is read.
      add(Severity::kError, "folder-reference",
          "loads files from " + url + " (the build's folder " +
              displayName(folder) +
              "/), and the game is one flat folder: nothing inside a folder "
              "is served",
          folder + "/");
    } else {
      add(Severity::kError, "missing-reference",
          "loads files from " + url + ", a folder that is not in the build",
          folder + "/",
          "put the files beside index.html and give the path './'");
    }
    return;
  }

  std::string name = server::requestedName(path);
  // A folder counts as present too, so a URL that names one gets the reason for its refusal rather
  // than "not in the game folder".
  bool present = files_.count(name) || folders_.count(name);
  // A name the build holds only inside a folder: a loader joins the folder
  // at run time, so the browser asks for it there.
  bool joined = false;
  if (ref.literal && !present) {
    const std::vector<std::string> holders = inFoldersEndingWith(name);
    // No file ends this way, so the literal is ordinary text and not worth a finding.
    if (holders.empty()) return;
    // The text does not tell which folder the loader joins, so each candidate counts as
    // referenced, while the finding names the shallowest.
    for (const std::string& h : holders) referenced_.insert(h);
    name = holders.front();
    present = true;
    joined = true;
  }
  // Recorded before the verdict, so a file that is refused below still counts as referenced.
  if (present) referenced_.insert(name);

  // Any slash left in the name is an error, whether or not the file exists; served_ is thus asked
  // about top-level names alone.
  if (name.find('/') != std::string::npos) {
    std::string why =
        joined ? "names " + url + ", the build's " + displayName(name) +
                     " (a loader that joins its folder to the name at run "
                     "time asks for it there), and the game is one flat "
                     "folder: nothing inside a folder is served"
               : "refers to " + url +
                     (name == ref.url ? "" : " (" + displayName(name) + ")") +
                     " inside a folder, and the game is one flat folder: "
                     "nothing inside a folder is served";
    if (present) {
      // Moving the file out of its folder may not be enough: assets/theme.ogg would still be
      // refused for its extension, so that reason is added here.
      const auto [reason, fix] = refusal(name);
      if (!reason.empty()) {
        why += "; also, " + reason + (fix.empty() ? "" : ": " + fix);
      }
    }
    add(Severity::kError, "folder-reference", std::move(why), name);
    return;
  }
  if (served_(path)) {
    servedNow = true;
    return;
  }
  // A literal never gets here: it either returned above or took the name of a holder, which
  // contains a slash.
  if (!present) {
    if (servedBefore) return;  // an alternative the browser never asks for
    std::string why =
        "refers to " + displayName(name) + ", which is not in the game folder";
    if (const std::vector<std::string> holders = inFoldersEndingWith(name);
        !holders.empty()) {
      // The file exists but is sought in the wrong place; marking the holders keeps them counted
      // as referenced despite the mistaken URL.
      for (const std::string& h : holders) referenced_.insert(h);
      why += " (the build has " + displayName(holders.front()) +
             ", but the browser resolves this name against " +
             (base.empty() ? std::string("the page, /") : "/" + base) + ")";
    }
    add(Severity::kError, "missing-reference", std::move(why), name,
        "add it or fix the name");
    return;
  }
  const auto [reason, fix] = refusal(name);
  // Unlike a missing alternative, which is passed over silently, a refused one is really in the
  // build and gets a warning. Its fix is dropped, as the game already plays the served one.
  if (servedBefore) {
    add(Severity::kWarning, "unused-alternative",
        "lists " + displayName(name) +
            " after an alternative the server serves: the browser takes that "
            "one and never asks for this one, which the server would not "
            "serve (" +
            reason +
            "); it is left out of the install, and the list may drop it",
        name);
    return;
  }
  // What is left is a file at the top of the build that the server refuses, with no served
  // alternative before it: the game would ask for it and fail.
  add(Severity::kError, "refused-reference",
      "refers to " + displayName(name) +
          ", which the server does not serve: " + reason,
      name, fix);
}

}  // namespace pack
