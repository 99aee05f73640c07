// What the server does with one name directly in the game folder, in the
// studio's words: the server's own choice (server::chooseFile and its
// reason), the gate's view of the path a browser requests for the name,
// and one policy stricter than this system's server, for device names
// that some Windows versions refuse. Each refusal carries the fix for its
// case, naming the build tool's setting where one is known. Pure, apart
// from the system's device-name test; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pack {

// What becomes of an entry of the game folder: served, or why not. Each
// refusal is a finding, named by its kindWord.
enum class NameKind {
  kServed,
  kInSubfolder,  // a name the server serves, but inside a folder
  kSubfolder,
  kLink,
  kNotAFile,
  kUnreadable,
  kNotUtf8,
  kSeparator,
  kExtension,
  kExtensionCase,
  kDevice,
  kLeadingDot,
  kEscaping,
};

// The stable word a finding carries for machines, e.g. "subfolder".
std::string_view kindWord(NameKind kind);

struct NameVerdict {
  NameKind kind = NameKind::kServed;
  bool served() const { return kind == NameKind::kServed; }
  std::string contentType;  // when served
  // When refused: why the server refuses the name, and what to do about it.
  std::string reason;
  std::string fix;
  // No extension, or one outside the table: a name the game can never
  // load, which matters only when something in the build refers to it.
  bool neverSentType = false;
};

// `name` holds no "/".
NameVerdict judgeName(std::string_view name);

// The fix for a file the server never sends because of its extension
// (".ogg": convert it to ".mp3"); a generic one for the others.
std::string extensionFix(std::string_view extension);

// The fix for files inside the build's folder `folder`, naming the setting
// of each tool recognised in the build (Scan::tools), or of every tool
// when none is. `staticCopy`: the folder was copied as it is (Vite's
// public/, a copy plugin), not written by the bundler, so the bundler's
// output settings do not move it.
std::string folderFix(const std::vector<std::string>& tools = {},
                      bool staticCopy = false, std::string_view folder = {});

// Whether a name with two or more dots carries a content hash between
// them ("main.4f3a2c1b.js", "app.BX3kq9Lm.js"): "phaser.min.js" and
// "index.worker.js" do not.
bool contentHashName(std::string_view name);

// Whether a name carries a bundler's hash anywhere ("index-DuAcujOO.js",
// "sprite-55DNWN2R.png", "main.4f3a2c1b.js"): a bundler wrote it.
bool hashedName(std::string_view name);

// The fix for a name kept a year without a content hash in it.
std::string staleNameFix(const std::vector<std::string>& tools,
                         std::string_view name);

// The types the server sends, as a list for messages.
std::string servedTypes();

}  // namespace pack
