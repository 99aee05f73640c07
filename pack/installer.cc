/*
 * Makes one setup program from an install folder by writing an NSIS script and running makensis on
 * it. checkSettings and entryProblem refuse text and names that the script or Windows cannot take,
 * so releaseScript can paste them between quotes as they are. buildInstaller makes a work folder
 * beside the output; build fills it with script and payload, runs makensis, signs the result if
 * there is a certificate, and moves it into place. The sorted list from listInstall drives the
 * payload copy, the install lines and the removal lines alike.
 */
#include "pack/installer.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "pack/run_tool.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

// More than any real install holds; an install folder of more is a mistake
// (a home folder given by accident), and the script would be enormous.
constexpr std::size_t kMaxEntries = 100'000;
constexpr std::size_t kMaxProductBytes = 64;
constexpr std::size_t kMaxTextBytes = 128;

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

fs::path fsPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// The cast matters where char is signed: the byte 0xc3 would be negative and so below 0x20, and
// non-ASCII letters would count as control characters.
bool isControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The top bits of the lead byte give the length: 0xe2 >> 4 is 0xe, so three bytes, and the two
// after it must begin with the bits 10. A stray 0x82 matches no row and gives 0, which is refused
// before it could stall the loop. A sequence cut off by the end is refused as well.
bool validUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    }
    i += length;
  }
  return true;
}

// The script language expands '$' (variables, defines, the environment)
// and ends a string at '"'; neither can be escaped against all of its
// expansions, so they are refused.
std::string textProblem(std::string_view text, std::size_t maxBytes) {
  if (text.size() > maxBytes) {
    return "longer than " + std::to_string(maxBytes) + " bytes";
  }
  if (!validUtf8(text)) return "not UTF-8";
  for (char c : text) {
    if (isControl(c)) return "holds a control character or line break";
    if (c == '$' || c == '"') {
      return std::string("holds '") + c +
             "', which the installer's script cannot carry";
    }
  }
  return {};
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// A name Windows accepts for a file or folder.
std::string fileNameProblem(std::string_view name) {
  if (name.empty()) return "empty";
  for (char c : name) {
    if (isControl(c)) return "holds a control character";
    if (std::string_view("<>:\"/\\|?*$").find(c) != std::string_view::npos) {
      return std::string("holds '") + c +
             "', which Windows or the installer's script does not allow in "
             "a name";
    }
  }
  if (name.back() == '.' || name.back() == ' ' || name.front() == ' ') {
    return "begins with a space or ends with a space or '.', which Windows "
           "drops";
  }
  // Windows reserves these names with an extension too, so only the part before the first dot
  // counts: "con.tar.gz" gives CON and is refused, "console.txt" gives CONSOLE and passes.
  const std::string base = upper(name.substr(0, name.find('.')));
  static constexpr std::string_view kDevices[] = {"CON", "PRN", "AUX", "NUL"};
  bool device = std::find(std::begin(kDevices), std::end(kDevices), base) !=
                std::end(kDevices);
  if (base.size() == 4 &&
      (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
      base[3] <= '9') {
    device = true;
  }
  if (device) return "a Windows device name";
  return {};
}

bool versionOk(std::string_view version, std::string& fourParts) {
  std::size_t parts = 0;
  fourParts.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part = version.substr(
        start,
        dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // The empty part catches "", "1..2" and a dot at either end. Five digits make at most 99999,
    // so value cannot overflow before the range test.
    if (part.empty() || part.size() > 5) return false;
    unsigned value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    if (++parts > 4) return false;
    if (parts > 1) fourParts += '.';
    fourParts += std::to_string(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts < 2) return false;
  for (; parts < 4; ++parts) fourParts += ".0";
  return true;
}

// "a/b" as the installed path "$INSTDIR\a\b".
std::string installed(std::string_view path) {
  std::string out = "$INSTDIR";
  if (!path.empty()) out += '\\';
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

// "game/js/a.js" gives "game/js"; a file at the top gives the empty string, which installed turns
// into $INSTDIR.
std::string parentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string()
                                         : std::string(path.substr(0, slash));
}

// Walks the folder and gives paths relative to root with '/' between names, on which entryProblem,
// parentOf and requireLayout rely. One bad entry refuses the whole folder. By default the iterator
// does not descend into linked folders, and a link is refused when it is met.
platform::Result<std::vector<InstallEntry>> listInstall(const fs::path& root) {
  std::vector<InstallEntry> entries;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    InstallEntry entry;
    entry.path = utf8(it->path().lexically_relative(root).generic_u8string());
    if (fs::is_symlink(status)) {
      return failure(utf8(it->path()) +
                     " is a link; an installer carries only files and "
                     "folders: put the file itself there");
    }
    if (fs::is_directory(status)) {
      entry.directory = true;
    } else if (fs::is_regular_file(status)) {
      entry.size = it->file_size(ec);
    } else {
      return failure(utf8(it->path()) + " is not an ordinary file or folder");
    }
    if (ec) break;
    if (std::string problem = entryProblem(entry.path); !problem.empty()) {
      return failure(entry.path + ": " + problem);
    }
    entries.push_back(std::move(entry));
    if (entries.size() > kMaxEntries) {
      return failure(utf8(root) + ": more than " + std::to_string(kMaxEntries) +
                     " entries; give the folder `install` assembled");
    }
  }
  if (ec) return failure("cannot read " + utf8(root) + ": " + ec.message());
  // A folder's path is a prefix of its contents' paths and so sorts before them. stagePayload
  // needs that to make folders before their files, and releaseScript needs the reverse to remove
  // inner folders first. The order of the walk itself is unspecified, so sorting also keeps the
  // script the same from run to run.
  std::sort(entries.begin(), entries.end(),
            [](const InstallEntry& a, const InstallEntry& b) {
              return a.path < b.path;
            });
  return entries;
}

platform::Status requireLayout(const std::vector<InstallEntry>& entries,
                               const std::string& installDir) {
  auto has = [&](std::string_view path) {
    return std::any_of(
        entries.begin(), entries.end(),
        [&](const InstallEntry& e) { return !e.directory && e.path == path; });
  };
  if (!has("MarrowFields.exe")) {
    return failure(installDir +
                   ": no MarrowFields.exe; assemble the install with the "
                   "Windows launcher (install --launcher "
                   "build/windows/launcher/MarrowFields.exe)");
  }
  if (!has("runtime/Release/cefclient.exe") || !has("game/index.html")) {
    return failure(installDir +
                   ": not an install folder (no game/index.html or "
                   "runtime/Release/cefclient.exe); give the folder "
                   "`install` assembled");
  }
  return platform::Status();
}

// One test after close is enough: a failed open or write leaves its mark on the stream, and close
// flushes, so a full disk shows there.
platform::Status writeText(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) return failure("cannot write " + utf8(path));
  return platform::Status();
}

// The payload with every time set to `epoch`, so that the installer's
// bytes depend on the content alone.
platform::Status stagePayload(const fs::path& from, const fs::path& to,
                              const std::vector<InstallEntry>& entries,
                              long long epoch) {
  std::error_code ec;
  const fs::file_time_type time = std::chrono::file_clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(epoch)));
  fs::create_directory(to, ec);
  for (const InstallEntry& e : entries) {
    // Tested before each entry, because the next filesystem call would reset ec and lose the
    // error; a failed create_directory above is caught here too.
    if (ec) break;
    const fs::path target = to / fsPath(e.path);
    if (e.directory) {
      fs::create_directory(target, ec);
    } else {
      fs::copy_file(from / fsPath(e.path), target, ec);
      if (!ec) fs::last_write_time(target, time, ec);
    }
  }
  if (ec) return failure("cannot stage the payload: " + ec.message());
  return platform::Status();
}

// The MF_SIGN_ names must match the environment that build gives makensis. $1 is the file to sign,
// and exec makes the signing script's exit status that of this script.
constexpr std::string_view kSignUninstaller =
    "# Signs the uninstaller that makensis hands over, before it is packed.\n"
    "if [ -n \"$MF_SIGN_TIMESTAMP\" ]; then\n"
    "  exec bash \"$MF_SIGN_SCRIPT\" \"$1\" \"$MF_SIGN_CERT\" "
    "\"$MF_SIGN_KEY\" --timestamp \"$MF_SIGN_TIMESTAMP\"\n"
    "fi\n"
    "exec bash \"$MF_SIGN_SCRIPT\" \"$1\" \"$MF_SIGN_CERT\" \"$MF_SIGN_KEY\"\n";

platform::Status runStep(const ToolRun& run, const std::string& what) {
  platform::Result<int> status = runTool(run);
  if (!status.ok()) return status.status();
  if (*status != 0) {
    return failure(what + " failed (exit status " + std::to_string(*status) +
                   ")");
  }
  return platform::Status();
}

// Output is made in the work folder and reaches setupExe only by the rename at the end, so a
// failure in an earlier step leaves an older installer as it was. buildInstaller has checked the
// settings and removes the folder afterwards, also after an early return.
platform::Status build(const InstallerPlan& plan, const fs::path& work) {
  const fs::path root = fsPath(plan.installDir);
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    return failure(plan.installDir + ": not a folder");
  }
  platform::Result<std::vector<InstallEntry>> entries = listInstall(root);
  if (!entries.ok()) return entries.status();
  if (platform::Status s = requireLayout(*entries, plan.installDir); !s.ok())
    return s;

  const fs::path tools = fsPath(plan.toolDir);
  const bool withIcon = !plan.settings.icon.empty();
  const bool signing = !plan.signing.cert.empty();
  // The script is copied beside release.nsh and payload because makensis changes to the folder of
  // its script, and the File lines name payload/ relative to that.
  fs::copy_file(tools / "installer.nsi", work / "installer.nsi", ec);
  if (ec) {
    return failure("cannot copy installer.nsi from " + plan.toolDir + ": " +
                   ec.message());
  }
  if (withIcon) {
    fs::copy_file(fsPath(plan.settings.icon), work / "icon.ico", ec);
    if (ec) return failure("icon: " + plan.settings.icon + ": " + ec.message());
  }
  platform::Status s =
      writeText(work / "release.nsh",
                releaseScript(plan.settings, *entries, withIcon, signing));
  if (!s.ok()) return s;
  // With an epoch the payload is a real copy, whose file times can be set without touching the
  // install. Without one a link will do, which spares copying the whole browser shell.
  if (plan.epoch >= 0) {
    s = stagePayload(root, work / "payload", *entries, plan.epoch);
  } else {
    // The link's target has to be absolute: a relative one would be looked up from the work
    // folder, not from where the tool was started.
    fs::create_directory_symlink(fs::absolute(root, ec), work / "payload", ec);
    if (ec) s = failure("cannot link the payload: " + ec.message());
  }
  if (!s.ok()) return s;

  ToolRun makensis{
      "makensis",
      {"-V2", "-INPUTCHARSET", "UTF8", utf8(work / "installer.nsi")},
      {},
      {}};
  const std::string signScript = utf8(tools / "sign.sh");
  if (signing) {
    s = writeText(work / "sign-uninstaller", kSignUninstaller);
    if (!s.ok()) return s;
    makensis.environment = {
        {"MF_SIGN_SCRIPT", signScript},
        {"MF_SIGN_CERT", plan.signing.cert},
        {"MF_SIGN_KEY", plan.signing.key},
        {"MF_SIGN_TIMESTAMP", plan.signing.timestamp},
        {"MF_SIGN_DESCRIPTION", plan.settings.product + " Uninstall"}};
  }
  s = runStep(makensis, "makensis");
  if (!s.ok()) return s;

  const fs::path out = work / "out.exe";
  // The installer is signed while still in the work folder, so when signing fails no unsigned one
  // appears under the final name.
  if (signing) {
    ToolRun sign{"bash",
                 {signScript, utf8(out), plan.signing.cert, plan.signing.key},
                 {},
                 {{"MF_SIGN_DESCRIPTION", plan.settings.product + " Setup"}}};
    if (!plan.signing.timestamp.empty()) {
      sign.args.insert(sign.args.end(),
                       {"--timestamp", plan.signing.timestamp});
    }
    s = runStep(sign, "signing the installer");
    if (!s.ok()) return s;
  }
  fs::rename(out, fsPath(plan.setupExe), ec);
  if (ec) return failure("cannot write " + plan.setupExe + ": " + ec.message());
  return platform::Status();
}

}  // namespace

platform::Status checkSettings(const InstallerSettings& settings) {
  if (std::string p = fileNameProblem(settings.product); !p.empty()) {
    return failure("product: \"" + settings.product + "\" " + p +
                   "; it names the install folder and the shortcuts");
  }
  if (std::string p = textProblem(settings.product, kMaxProductBytes);
      !p.empty()) {
    return failure("product: " + p);
  }
  if (settings.publisher.empty()) return failure("publisher: empty");
  if (std::string p = textProblem(settings.publisher, kMaxTextBytes);
      !p.empty()) {
    return failure("publisher: " + p);
  }
  if (std::string p = textProblem(settings.copyright, kMaxTextBytes);
      !p.empty()) {
    return failure("copyright: " + p);
  }
  std::string four;
  if (!versionOk(settings.version, four)) {
    return failure("version: \"" + settings.version +
                   "\" is not two to four numbers from 0 to 65535, as 2.5.1");
  }
  return platform::Status();
}

// Tests each name between slashes, so "game/aux.js" fails on its second name and "a//b" on the
// empty one.
std::string entryProblem(std::string_view path) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    const std::string_view name = path.substr(
        start, slash == std::string_view::npos ? std::string_view::npos
                                               : slash - start);
    if (std::string p = fileNameProblem(name); !p.empty()) return p;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (!validUtf8(path)) return "not UTF-8";
  // Compared as a whole path without regard to ASCII case: "Uninstall.exe" at the top is refused,
  // "runtime/uninstall.exe" is not.
  if (upper(path) == "UNINSTALL.EXE") {
    return "the installer writes its uninstaller under this name";
  }
  return {};
}

// Expects settings that passed checkSettings and entries from listInstall: the strings go into the
// script unescaped, and the result of versionOk is not looked at. It returns text and touches no
// file.
std::string releaseScript(const InstallerSettings& settings,
                          const std::vector<InstallEntry>& entries,
                          bool withIcon, bool signing) {
  std::string four;
  versionOk(settings.version, four);
  // Written below as whole KB, rounded up: 1 byte gives 1, 1024 bytes give 1, 1025 give 2.
  std::uint64_t bytes = 0;
  for (const InstallEntry& e : entries) bytes += e.size;

  std::string s = "; Written by marrowfields-pack for one release.\n";
  auto define = [&](std::string_view name, std::string_view value) {
    s += "!define ";
    s += name;
    s += " \"";
    s += value;
    s += "\"\n";
  };
  define("MF_PRODUCT", settings.product);
  define("MF_PUBLISHER", settings.publisher);
  define("MF_VERSION", settings.version);
  define("MF_VI_VERSION", four);
  if (!settings.copyright.empty()) define("MF_COPYRIGHT", settings.copyright);
  // The uninstaller's own size is left out: it is not known yet.
  define("MF_SIZE_KB", std::to_string((bytes + 1023) / 1024));
  if (withIcon) s += "!define MF_ICON\n";
  if (signing) s += "!define MF_SIGN\n";

  s += "!macro MF_INSTALL_FILES\n";
  std::string outPath;
  // A top-level file has the parent "", the same as the initial outPath, so without this flag a
  // first file at the top would get no SetOutPath.
  bool first = true;
  for (const InstallEntry& e : entries) {
    if (e.directory) {
      s += "  CreateDirectory \"" + installed(e.path) + "\"\n";
      continue;
    }
    const std::string dir = parentOf(e.path);
    if (first || dir != outPath) {
      s += "  SetOutPath \"" + installed(dir) + "\"\n";
      outPath = dir;
      first = false;
    }
    s += "  File \"payload/" + e.path + "\"\n";
  }
  s += "!macroend\n";

  // Files first, then folders deepest first, each only when empty.
  s += "!macro MF_REMOVE_FILES\n";
  for (const InstallEntry& e : entries) {
    if (!e.directory) s += "  Delete \"" + installed(e.path) + "\"\n";
  }
  // Reversed, "game/js" comes before "game", so inner folders have had their turn before the
  // folder that holds them.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->directory) s += "  RMDir \"" + installed(it->path) + "\"\n";
  }
  s += "!macroend\n";
  return s;
}

platform::Status buildInstaller(const InstallerPlan& plan) {
  if (platform::Status s = checkSettings(plan.settings); !s.ok()) return s;
  std::error_code ec;
  const fs::path setup = fsPath(plan.setupExe);
  if (fs::is_directory(setup, ec)) {
    return failure(plan.setupExe +
                   ": a folder; give the installer's file name");
  }
  // Beside the output, so that the last rename stays on one file system.
  fs::path work;
  // create_directory gives false without an error when the folder exists, so a leftover
  // setup.exe.build0 leads on to setup.exe.build1; a real error ends the search at once.
  for (int i = 0; i < 100 && work.empty(); ++i) {
    fs::path candidate = setup;
    candidate += ".build" + std::to_string(i);
    if (fs::create_directory(candidate, ec)) work = candidate;
    if (ec) {
      return failure("cannot make a work folder beside " + plan.setupExe +
                     ": " + ec.message());
    }
  }
  if (work.empty()) {
    return failure("cannot make a work folder beside " + plan.setupExe +
                   ": remove the old " + plan.setupExe + ".build* folders");
  }
  // The result is held while the work folder is removed: the cleaning runs after success and
  // failure alike, and its own error does not change what is returned.
  platform::Status s = build(plan, work);
  // The payload link is removed, never followed.
  fs::remove_all(work, ec);
  return s;
}

}  // namespace pack
