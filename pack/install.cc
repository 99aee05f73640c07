/*
 * Builds an install folder out of a launcher, a checked game and a browser shell. assembleInstall
 * tests the launcher, the shell and the target first and only then writes, in the order launcher,
 * game, runtime. The game is copied file by file from the report's list, while the runtime is
 * copied whole by copyTree, which calls copyFile for files and itself for folders. Errors travel
 * up as a platform::Status, and the first one ends the work.
 */
#include "pack/install.h"

#include <filesystem>

namespace pack {
namespace {

namespace fs = std::filesystem;

// The strings here are UTF-8, and going through u8string tells the path so. A plain string would
// be read in the system's narrow encoding, which on Windows can be another one.
fs::path fsPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

// copy_options::none makes an existing target an error, so nothing is overwritten. The time is set
// in a second step because the copy gets a new one.
platform::Status copyFile(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (!fs::copy_file(from, to, fs::copy_options::none, ec) || ec) {
    return failure("cannot copy " + utf8(from) + " to " + utf8(to) + ": " +
                   ec.message());
  }
  const fs::file_time_type time = fs::last_write_time(from, ec);
  if (!ec) fs::last_write_time(to, time, ec);
  if (ec)
    return failure("cannot keep the time of " + utf8(to) + ": " + ec.message());
  return platform::Status();
}

// Files and folders only: an install that the player unpacks holds nothing
// else, and a link would point outside it.
platform::Status copyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directory(to, ec);
  if (ec) return failure("cannot create " + utf8(to) + ": " + ec.message());
  for (fs::directory_iterator it(from, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // symlink_status looks at the entry itself; status would follow a link and report its target,
    // and the test for links below would never fire.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    const fs::path target = to / it->path().filename();
    if (fs::is_symlink(status)) {
      return failure(utf8(it->path()) +
                     " is a link; an install holds only "
                     "files and folders: put the file itself there");
    }
    platform::Status s =
        fs::is_directory(status) ? copyTree(it->path(), target)
        : fs::is_regular_file(status)
            ? copyFile(it->path(), target)
            : failure(utf8(it->path()) + " is not an ordinary file or folder");
    if (!s.ok()) return s;
  }
  if (ec) return failure("cannot read " + utf8(from) + ": " + ec.message());
  return platform::Status();
}

}  // namespace

platform::Status assembleInstall(const InstallPlan& plan, const Report& report,
                                 std::vector<std::string>& notes) {
  std::error_code ec;
  const fs::path out = fsPath(plan.outDir);
  const fs::path launcher = fsPath(plan.launcher);
  const fs::path runtime = fsPath(plan.runtimeDir);
  if (!fs::is_regular_file(launcher, ec)) {
    return failure(plan.launcher +
                   ": no launcher program there (give one "
                   "with --launcher PATH)");
  }
  if (!fs::is_regular_file(runtime / "Release" / "cefclient.exe", ec)) {
    return failure(plan.runtimeDir +
                   ": no Release/cefclient.exe in it; give "
                   "the browser shell's folder");
  }
  // The target may be missing or an empty folder. is_empty can also fail on a folder it cannot
  // read, hence the second look at ec.
  if (fs::exists(fsPath(plan.outDir), ec)) {
    if (!fs::is_directory(out, ec)) {
      return failure(plan.outDir + ": exists and is not a folder");
    }
    if (!fs::is_empty(out, ec) || ec) {
      return failure(plan.outDir +
                     ": not empty; give a new or empty folder, "
                     "nothing in it is replaced");
    }
  } else {
    fs::create_directories(out, ec);
    if (ec)
      return failure("cannot create " + plan.outDir + ": " + ec.message());
  }

  platform::Status s = copyFile(launcher, out / launcher.filename());
  if (!s.ok()) return s;
  const fs::path game = out / "game";
  fs::create_directory(game, ec);
  if (ec) return failure("cannot create " + utf8(game) + ": " + ec.message());
  for (const ServedFile& file : report.served) {
    s = copyFile(fsPath(plan.gameDir) / fsPath(file.name),
                 game / fsPath(file.name));
    if (!s.ok()) return s;
  }
  for (const Finding& f : report.findings) {
    if (f.line == 0 && f.severity == Severity::kWarning &&
        f.kind == "extension") {
      notes.push_back(f.path + ": left out, never served");
    }
  }
  return copyTree(runtime, out / "runtime");
}

}  // namespace pack
