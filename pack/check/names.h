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

namespace pack {

struct NameVerdict {
  bool served = false;
  std::string contentType;  // when served
  // When refused: a stable word for the finding, why the server refuses
  // the name, and what to do about it.
  std::string kind;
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

// The fix for files inside a folder, with each bundler's setting.
std::string_view folderFix();

// The types the server sends, as a list for messages.
std::string servedTypes();

}  // namespace pack
