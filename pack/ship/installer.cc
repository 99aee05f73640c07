/*
 * Turns an assembled install folder into one Windows setup program. buildInstaller checks the
 * settings and images, makes a work folder beside the output and calls build, which lists the
 * install, writes the generated script part, stages the payload, runs makensis, signs when a
 * certificate is given and moves the result into place. Staging and script writing share one list
 * of entries sorted by path, and both need a folder to come before what it holds. Text enters the
 * script unescaped, so the checks have to run before releaseScript does.
 */
#include "pack/ship/installer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <tuple>

#include "http/text.h"
#include "pack/check/disk_names.h"
#include "pack/ship/run_tool.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pack {
namespace {

// More than any real install holds; an install folder of more is a mistake
// (a home folder given by accident), and the script would be enormous.
constexpr std::size_t kMaxEntries = 100'000;
// Both limits count UTF-8 bytes, not letters, so a name with accents reaches them sooner.
constexpr std::size_t kMaxProductBytes = 64;
constexpr std::size_t kMaxTextBytes = 128;

// The failures worded here share one code, so only the message tells them apart: it has to name
// the file or setting at fault.
platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

bool isControl(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for less than 0x20.
  // Without the cast, accented letters in UTF-8 would be refused as control characters.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// The script language expands '$' (variables, defines, the environment)
// and ends a string at '"'; neither can be escaped against all of its
// expansions, so they are refused.
std::string textProblem(std::string_view text, std::size_t maxBytes) {
  // The answer is the tail of a sentence that the caller starts with the setting's name; an empty
  // answer means no problem, as in the other problem functions here.
  if (text.size() > maxBytes) {
    return "longer than " + std::to_string(maxBytes) + " bytes";
  }
  if (!http::validUtf8(text)) return "not UTF-8";
  for (char c : text) {
    if (isControl(c)) return "holds a control character or line break";
    if (c == '$' || c == '"') {
      return std::string("holds '") + c +
             "', which the installer's script cannot carry";
    }
  }
  return {};
}

// A name Windows keeps for a file or folder, which the script can carry.
std::string fileNameProblem(std::string_view name) {
  if (std::string p = diskNameProblem(name); !p.empty()) return p;
  // Windows allows '$' in file names, so it needs a test of its own beside the disk's rules.
  if (name.find('$') != std::string_view::npos) {
    return "holds '$', which the installer's script cannot carry";
  }
  return {};
}

// Goes from the highest byte down, each shift making room for the next lower one: the bytes 36 00
// 00 00 (hex) give 0x36, which is 54. The caller must have checked that at + width lies within the
// bytes, and width may be at most 4.
std::uint32_t littleEndian(std::string_view bytes, std::size_t at,
                           std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

// What a file that is not a BMP is, for the message.
std::string_view imageKind(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG")) return "a PNG image";
  if (bytes.starts_with("\xff\xd8\xff")) return "a JPEG image";
  if (bytes.starts_with("GIF8")) return "a GIF image";
  if (bytes.starts_with("RIFF")) return "a WebP image";
  // The length is given because the text starts with a NUL: taken as a plain C string it would be
  // empty, and every file would start with it.
  if (bytes.starts_with(std::string_view("\0\0\1\0", 4))) return "an icon";
  return "not an image the installer knows";
}

// More than any page image; a bound on the read.
constexpr std::size_t kMaxImageBytes = 4 * 1024 * 1024;

bool versionOk(std::string_view version, std::string& fourParts) {
  std::size_t parts = 0;
  fourParts.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = version.find('.', start);
    const std::string_view part = version.substr(
        start,
        dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Five digits make at most 99999, so the sum below cannot overflow before it is compared with
    // 65535.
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
  // This '$' is meant to be expanded: it is the script's own variable for the chosen folder. An
  // empty path gives the folder itself, with no backslash at the end.
  std::string out = "$INSTDIR";
  if (!path.empty()) out += '\\';
  for (char c : path) out += c == '/' ? '\\' : c;
  return out;
}

// A file at the top has the parent "", which installed() turns into the install folder itself.
std::string parentOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string()
                                         : std::string(path.substr(0, slash));
}

// Two names of one folder that the player's disk would take for one.
platform::Status refuseCaseTwins(const std::string& folder,
                                 const std::vector<platform::DirEntry>& names) {
  // Comparing the names of one folder at a time is enough: folders whose names differ only by case
  // are themselves refused as twins in their parent. The path is put in front only so that the
  // message shows where they are.
  std::vector<std::string> paths;
  for (const platform::DirEntry& name : names) {
    // A name with no UTF-8 form is refused as that.
    if (!name.exact) continue;
    paths.push_back(folder.empty() ? name.name : folder + "/" + name.name);
  }
  const auto twins = caseTwins(paths);
  if (twins.empty()) return platform::Status();
  return failure(caseTwinProblem(twins.front().first, twins.front().second));
}

// The install folder's entries, '/'-separated from the folder.
platform::Result<std::vector<InstallEntry>> listInstall(
    const std::string& root) {
  // Walks the tree with a list of pending folders instead of recursion, so deep nesting costs no
  // call stack. The first problem ends the whole listing; a partial list is never returned.
  std::vector<InstallEntry> entries;
  // Folders still to list, each as its path from the root ("" the root).
  std::vector<std::string> pending = {""};
  while (!pending.empty()) {
    // Taken out before the loop below adds subfolders, since adding may move the strings the
    // vector holds.
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const std::string folderPath =
        folder.empty() ? root : platform::joinPath(root, folder);
    platform::Result<std::vector<platform::DirEntry>> names =
        platform::listDirectory(folderPath);
    if (!names.ok()) {
      return failure("cannot read " + root + ": " + names.status().message());
    }
    if (platform::Status s = refuseCaseTwins(folder, *names); !s.ok()) {
      return s;
    }
    for (const platform::DirEntry& name : *names) {
      const std::string where = platform::joinPath(folderPath, name.name);
      if (!name.exact) {
        return failure(where + ": the name has no UTF-8 form; rename it");
      }
      InstallEntry entry;
      entry.path = folder.empty() ? name.name : folder + "/" + name.name;
      platform::Result<platform::EntryKind> kind = platform::entryKind(where);
      if (!kind.ok()) {
        return failure("cannot read " + root + ": " + kind.status().message());
      }
      // Refused before the folder test, so the walk does not follow a link; one that pointed at a
      // parent folder would send it round in a circle.
      if (*kind == platform::EntryKind::kLink) {
        return failure(where +
                       " is a link; an installer carries only files and "
                       "folders: put the file itself there");
      }
      if (*kind == platform::EntryKind::kDirectory) {
        entry.directory = true;
        pending.push_back(entry.path);
      } else if (*kind == platform::EntryKind::kRegular) {
        // Opening the file gives its size and also shows up an unreadable one now, before anything
        // is staged or makensis starts.
        platform::Result<platform::ReadFile> file =
            platform::ReadFile::open(where);
        platform::Result<platform::FileInfo> info =
            file.ok() ? file->info()
                      : platform::Result<platform::FileInfo>(file.status());
        if (!info.ok()) {
          return failure("cannot read " + root + ": " +
                         info.status().message());
        }
        entry.size = info->size;
      } else {
        return failure(where + " is not an ordinary file or folder");
      }
      if (std::string problem = entryProblem(entry.path); !problem.empty()) {
        return failure(entry.path + ": " + problem);
      }
      entries.push_back(std::move(entry));
      // Tested inside the loop so that a huge folder given by mistake is left early, not listed to
      // its end. Exactly 100000 entries pass; the next one fails.
      if (entries.size() > kMaxEntries) {
        return failure(root + ": more than " + std::to_string(kMaxEntries) +
                       " entries; give the folder `install` assembled");
      }
    }
  }
  // The walk's order depends on the disk; sorting makes the script the same for the same content.
  // It also puts a folder before what it holds, as "game" is a prefix of "game/index.html" and
  // sorts first. stagePayload and releaseScript rely on that.
  std::sort(entries.begin(), entries.end(),
            [](const InstallEntry& a, const InstallEntry& b) {
              return a.path < b.path;
            });
  return entries;
}

platform::Status requireLayout(const std::vector<InstallEntry>& entries,
                               const std::string& installDir) {
  // Matches the exact spelling and files only, so a folder named like the launcher does not count.
  auto has = [&](std::string_view path) {
    return std::any_of(
        entries.begin(), entries.end(),
        [&](const InstallEntry& e) { return !e.directory && e.path == path; });
  };
  // Asked first, so that an install assembled without the Windows launcher gets the advice on how
  // to add it, not the more general message below.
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

// The file must not exist yet, which holds in a fresh work folder. The result of close counts too,
// as a full disk may show only then.
platform::Status writeText(const std::string& path, std::string_view text) {
  platform::Result<platform::WriteFile> file =
      platform::createExclusive(path, 0644);
  platform::Status s = file.ok() ? file->write(text) : file.status();
  if (s.ok()) s = file->close();
  if (!s.ok()) return failure("cannot write " + path + ": " + s.message());
  return platform::Status();
}

// The payload as makensis reads it: each file a second name of the
// install's own where the file system allows (nothing big is copied), or
// with `epoch` given, a copy with every time set to it, so that the
// installer's bytes depend on the content alone.
platform::Status stagePayload(const std::string& from, const std::string& to,
                              const std::vector<InstallEntry>& entries,
                              std::optional<std::chrono::sys_seconds> epoch) {
  platform::Status s = platform::createDirectory(to, 0755);
  // The first failure stays in s and ends the loop, so one message below serves every step. Each
  // folder is made before its files because the entries are sorted.
  for (const InstallEntry& e : entries) {
    if (!s.ok()) break;
    const std::string target = platform::joinPath(to, e.path);
    if (e.directory) {
      s = platform::createDirectory(target, 0755);
    } else if (!epoch) {
      s = platform::linkOrCopyFile(platform::joinPath(from, e.path), target);
    } else {
      // A copy: a second name would carry the time back to the install.
      s = platform::copyFile(platform::joinPath(from, e.path), target);
      if (s.ok()) s = platform::setModifiedTime(target, *epoch);
    }
  }
  if (!s.ok()) return failure("cannot stage the payload: " + s.message());
  return platform::Status();
}

// A small shell script that gets the uninstaller's path as its first argument and the rest from
// the environment that build sets. Paths therefore never have to be quoted into its text. With
// exec, the signing script's exit status becomes this script's own, so a failed signing is not
// lost.
constexpr std::string_view kSignUninstaller =
    "# Signs the uninstaller that makensis hands over, before it is packed.\n"
    "if [ -n \"$MF_SIGN_TIMESTAMP\" ]; then\n"
    "  exec bash \"$MF_SIGN_SCRIPT\" \"$1\" \"$MF_SIGN_CERT\" "
    "\"$MF_SIGN_KEY\" --timestamp \"$MF_SIGN_TIMESTAMP\"\n"
    "fi\n"
    "exec bash \"$MF_SIGN_SCRIPT\" \"$1\" \"$MF_SIGN_CERT\" \"$MF_SIGN_KEY\"\n";

// Tells two failures apart: a tool that could not be run gives runTool's own status, and one that
// ran but ended with a nonzero exit status is named by `what`.
platform::Status runStep(const ToolRun& run, const std::string& what) {
  platform::Result<int> status = runTool(run);
  if (!status.ok()) return status.status();
  if (*status != 0) {
    return failure(what + " failed (exit status " + std::to_string(*status) +
                   ")");
  }
  return platform::Status();
}

// Does the work inside `work`, which must exist and be empty, and returns at the first failure
// without tidying up; buildInstaller removes the folder. The install is listed and its layout
// checked before anything is copied.
platform::Status build(const InstallerPlan& plan, const std::string& work) {
  const std::string& root = plan.installDir;
  if (!platform::isDirectory(root).ok()) {
    return failure(plan.installDir + ": not a folder");
  }
  platform::Result<std::vector<InstallEntry>> entries = listInstall(root);
  if (!entries.ok()) return entries.status();
  if (platform::Status s = requireLayout(*entries, plan.installDir); !s.ok())
    return s;

  const std::string& tools = plan.toolDir;
  const bool withIcon = !plan.settings.icon.empty();
  const bool signing = !plan.signing.cert.empty();
  auto in = [&](std::string_view name) {
    return platform::joinPath(work, name);
  };
  // The script is copied into the work folder because makensis looks up relative names from the
  // script's folder: release.nsh and "payload/..." must lie beside it.
  platform::Status s = platform::copyFile(
      platform::joinPath(tools, "installer.nsi"), in("installer.nsi"));
  if (!s.ok()) {
    return failure("cannot copy installer.nsi from " + plan.toolDir + ": " +
                   s.message());
  }
  if (withIcon) {
    s = platform::copyFile(plan.settings.icon, in("icon.ico"));
    if (!s.ok())
      return failure("icon: " + plan.settings.icon + ": " + s.message());
  }
  // The defines in release.nsh only say that an image is given, not where, so the copies need
  // fixed names. The key is there for the message alone.
  for (const auto& [key, path, name] :
       {std::tuple{"finish_image", plan.settings.finishImage, "finish.bmp"},
        std::tuple{"header_image", plan.settings.headerImage, "header.bmp"}}) {
    if (path.empty()) continue;
    s = platform::copyFile(path, in(name));
    if (!s.ok())
      return failure(std::string(key) + ": " + path + ": " + s.message());
  }
  s = writeText(in("release.nsh"),
                releaseScript(plan.settings, *entries, withIcon, signing));
  if (!s.ok()) return s;
  // Stays empty for a negative plan.epoch, and stagePayload then keeps the files' own times. 0 is
  // a real time, the start of 1970.
  std::optional<std::chrono::sys_seconds> epoch;
  if (plan.epoch >= 0) {
    epoch = std::chrono::sys_seconds(std::chrono::seconds(plan.epoch));
  }
  s = stagePayload(root, in("payload"), *entries, epoch);
  if (!s.ok()) return s;

  // The generated script is UTF-8 without a byte order mark, so makensis has to be told; otherwise
  // names beyond ASCII could be read in the system's code page.
  ToolRun makensis{"makensis",
                   {"-V2", "-INPUTCHARSET", "UTF8", in("installer.nsi")},
                   {},
                   {}};
  const std::string signScript = platform::joinPath(tools, "sign.sh");
  if (signing) {
    s = writeText(in("sign-uninstaller"), kSignUninstaller);
    if (!s.ok()) return s;
    // The timestamp is set even when empty; the script written above tests for that and leaves the
    // option out.
    makensis.environment = {
        {"MF_SIGN_SCRIPT", signScript},
        {"MF_SIGN_CERT", plan.signing.cert},
        {"MF_SIGN_KEY", plan.signing.key},
        {"MF_SIGN_TIMESTAMP", plan.signing.timestamp},
        {"MF_SIGN_DESCRIPTION", plan.settings.product + " Uninstall"}};
  }
  s = runStep(makensis, "makensis");
  if (!s.ok()) return s;

  // The name under which the script is expected to leave the finished installer, in the work
  // folder.
  const std::string out = in("out.exe");
  // Signing comes after makensis because the signature covers the finished file; any later change
  // to its bytes would break it.
  if (signing) {
    ToolRun sign{"bash",
                 {signScript, out, plan.signing.cert, plan.signing.key},
                 {},
                 {{"MF_SIGN_DESCRIPTION", plan.settings.product + " Setup"}}};
    if (!plan.signing.timestamp.empty()) {
      sign.args.insert(sign.args.end(),
                       {"--timestamp", plan.signing.timestamp});
    }
    s = runStep(sign, "signing the installer");
    if (!s.ok()) return s;
  }
  // The last step on purpose: when an earlier one fails, an installer already at setupExe is still
  // the old one, not a half-made or unsigned file.
  s = platform::replaceFile(out, plan.setupExe);
  if (!s.ok())
    return failure("cannot write " + plan.setupExe + ": " + s.message());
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
  // Only the verdict matters here; releaseScript works out the four-part form again for itself.
  std::string four;
  if (!versionOk(settings.version, four)) {
    return failure("version: \"" + settings.version +
                   "\" is not two to four numbers from 0 to 65535, as 2.5.1");
  }
  return platform::Status();
}

// Reads only header fields and compares them with the file's length; the pixels are not decoded.
// The tests run from the general to the particular, so the message names the most basic fault, and
// each ends with the form to save the image in.
std::string bitmapProblem(std::string_view bytes, int width, int height) {
  const std::string wanted = "; save it as a 24-bit BMP of " +
                             std::to_string(width) + "x" +
                             std::to_string(height) + " pixels";
  if (!bytes.starts_with("BM")) {
    return "not a BMP file (" + std::string(imageKind(bytes)) + ")" + wanted;
  }
  // The file header (14 bytes), then the size of the bitmap's own header:
  // 12 for the old OS/2 form, 40 and more for Windows' forms.
  if (bytes.size() < 26) return "a BMP file cut short" + wanted;
  const std::uint32_t pixelsAt = littleEndian(bytes, 10, 4);
  const std::uint32_t headerBytes = littleEndian(bytes, 14, 4);
  std::int64_t w = 0;
  std::int64_t h = 0;
  std::uint32_t planes = 0;
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  if (headerBytes == 12) {
    w = littleEndian(bytes, 18, 2);
    h = littleEndian(bytes, 20, 2);
    planes = littleEndian(bytes, 22, 2);
    bits = littleEndian(bytes, 24, 2);
  } else if (headerBytes >= 40 && headerBytes <= 124) {
    if (bytes.size() < 14 + 40) return "a BMP file cut short" + wanted;
    w = static_cast<std::int32_t>(littleEndian(bytes, 18, 4));
    // Negative: the rows run from the top, which Windows shows as well.
    h = static_cast<std::int32_t>(littleEndian(bytes, 22, 4));
    // h has 64 bits, so even the lowest 32-bit value, -2147483648, can be negated without
    // overflow.
    if (h < 0) h = -h;
    planes = littleEndian(bytes, 26, 2);
    bits = littleEndian(bytes, 28, 2);
    compression = littleEndian(bytes, 30, 4);
  } else {
    return "a BMP file whose header Windows does not read" + wanted;
  }
  if (planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 &&
                      bits != 24 && bits != 32)) {
    return "a BMP file whose header Windows does not read" + wanted;
  }
  // 0: plain pixels, 1 and 2: run-length coded, 3: plain with bit masks.
  // 4 and 5 carry a JPEG or a PNG, which a window's picture cannot show.
  if (compression > 3) {
    return "a BMP file that holds " +
           std::string(compression == 4   ? "a JPEG"
                       : compression == 5 ? "a PNG"
                                          : "an unknown coding") +
           " inside, which the installer's page cannot show" + wanted;
  }
  // After this test w and h are the small sizes asked for, so the sums below cannot overflow. A
  // negative width ends here too.
  if (w != width || h != height) {
    return std::to_string(w) + "x" + std::to_string(h) +
           " pixels; the installer's page shows " + std::to_string(width) +
           "x" + std::to_string(height) + wanted;
  }
  // Only uncompressed rows have a length that follows from the width; run-length coded pixels are
  // not measured. Rows are padded to 4 bytes: 150 pixels of 24 bits are 3600 bits, (3600 + 31) /
  // 32 * 4 = 452 bytes, not 450. At 57 rows and pixels from byte 54, the file needs at least 25818
  // bytes.
  if (compression == 0 || compression == 3) {
    const std::uint64_t rowBytes =
        (static_cast<std::uint64_t>(w) * bits + 31) / 32 * 4;
    if (pixelsAt < 14 + headerBytes ||
        pixelsAt + rowBytes * static_cast<std::uint64_t>(h) > bytes.size()) {
      return "a BMP file cut short (its pixels end early)" + wanted;
    }
  }
  return {};
}

platform::Status checkImages(const InstallerSettings& settings) {
  struct Image {
    std::string_view key;
    const std::string& path;
    int width, height;
  };
  for (const Image& image : {Image{"finish_image", settings.finishImage,
                                   kFinishImageWidth, kFinishImageHeight},
                             Image{"header_image", settings.headerImage,
                                   kHeaderImageWidth, kHeaderImageHeight}}) {
    // Both images are optional; an empty path leaves the stock artwork in use.
    if (image.path.empty()) continue;
    const std::string where = std::string(image.key) + ": " + image.path;
    platform::Result<std::string> bytes =
        platform::readSmallFile(image.path, kMaxImageBytes);
    if (!bytes.ok()) return failure(where + ": " + bytes.status().message());
    if (bytes->size() > kMaxImageBytes) {
      return failure(where + ": bigger than " +
                     std::to_string(kMaxImageBytes / 1024 / 1024) +
                     " MiB, far past a page image's size");
    }
    if (std::string p = bitmapProblem(*bytes, image.width, image.height);
        !p.empty()) {
      return failure(where + ": " + p);
    }
  }
  return platform::Status();
}

std::string entryProblem(std::string_view path) {
  if (std::string p = diskPathProblem(path); !p.empty()) return p;
  if (path.find('$') != std::string_view::npos) {
    return "holds '$', which the installer's script cannot carry";
  }
  // Compared without regard to case, as Windows treats file names. The whole path is compared, so
  // only the top folder is affected: "tools/uninstall.exe" passes.
  if (http::toUpperAscii(path) == "UNINSTALL.EXE") {
    return "the installer writes its uninstaller under this name";
  }
  return {};
}

std::string releaseScript(const InstallerSettings& settings,
                          const std::vector<InstallEntry>& entries,
                          bool withIcon, bool signing) {
  std::string four;
  // The result is not looked at, because checkSettings has accepted the version by the time this
  // runs.
  versionOk(settings.version, four);
  // The sum is given to the script in KB, rounded up: 1 byte counts as 1 KB and 1025 bytes as 2.
  // Folders add nothing, as their size stays 0.
  std::uint64_t bytes = 0;
  for (const InstallEntry& e : entries) bytes += e.size;

  std::string s = "; Written by marrowfields-pack for one release.\n";
  // Puts the value between quotes as it stands. A '"' or a line break in it would end the string
  // early, which is why checkSettings refuses both.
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
  if (!settings.finishImage.empty()) s += "!define MF_FINISH_IMAGE\n";
  if (!settings.headerImage.empty()) s += "!define MF_HEADER_IMAGE\n";
  if (signing) s += "!define MF_SIGN\n";

  s += "!macro MF_INSTALL_FILES\n";
  std::string outPath;
  // Needed because outPath starts as "", which is also the parent of a file at the top: without
  // it, such a first file would get no SetOutPath.
  bool first = true;
  // SetOutPath is written only when the folder changes. "MarrowFields.exe", "game",
  // "game/index.html" give SetOutPath "$INSTDIR" and the first File, then CreateDirectory
  // "$INSTDIR\game", SetOutPath "$INSTDIR\game" and the second File. Folders get a line of their
  // own so that empty ones are installed too.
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
  // Going backwards through the sorted list meets "a/b" before "a", so a folder's subfolders are
  // gone by its turn. A folder that still holds a file the installer did not bring stays.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->directory) s += "  RMDir \"" + installed(it->path) + "\"\n";
  }
  s += "!macroend\n";
  return s;
}

// The checks come first, so a wrong setting or image is reported before anything is written to
// disk.
platform::Status buildInstaller(const InstallerPlan& plan) {
  if (platform::Status s = checkSettings(plan.settings); !s.ok()) return s;
  if (platform::Status s = checkImages(plan.settings); !s.ok()) return s;
  if (platform::isDirectory(plan.setupExe).ok()) {
    return failure(plan.setupExe +
                   ": a folder; give the installer's file name");
  }
  // Beside the output, so that the last rename stays on one file system.
  std::string work;
  // A name already taken, by a run that was cut off or one still going, moves on to the next
  // number; any other error would come back for each number, so it ends the search at once.
  for (int i = 0; i < 100 && work.empty(); ++i) {
    std::string candidate = plan.setupExe + ".build" + std::to_string(i);
    platform::Status made = platform::createDirectory(candidate, 0755);
    if (made.ok()) {
      work = std::move(candidate);
    } else if (made.code() != platform::Code::kExists) {
      return failure("cannot make a work folder beside " + plan.setupExe +
                     ": " + made.message());
    }
  }
  if (work.empty()) {
    return failure("cannot make a work folder beside " + plan.setupExe +
                   ": remove the old " + plan.setupExe + ".build* folders");
  }
  // The outcome is kept while the work folder is removed, after success and failure alike. A
  // failed removal is not reported: it does not change whether the installer was made.
  platform::Status s = build(plan, work);
  (void)platform::removeTree(work);
  return s;
}

}  // namespace pack
