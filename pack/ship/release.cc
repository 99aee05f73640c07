/*
 * Reads a release config from JSON and checks that the paths it names can be used.
 * parseReleaseConfig turns the text into a ReleaseConfig, with relative paths taken from baseDir,
 * and checkReleasePaths then looks at the disk for the inputs and the output folder. Both return
 * the first problem found, with a message that mostly starts with the key at fault, so that the
 * user can find it in the config. The second step expects a config the first one accepted: it
 * takes a non-empty sign.cert to mean that the release is signed.
 */
#include "pack/ship/release.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace pack {
namespace {

using nlohmann::json;

platform::Status invalid(std::string message) {
  return platform::Status(platform::Code::kInvalid, std::move(message));
}

// One allowed key and where its value goes. `path` means that the value is resolved against
// baseDir and may not be empty. `into` points into the caller's config, which must outlive the
// call; an optional key that is absent leaves its field as it was.
struct Key {
  std::string_view name;
  bool required;
  bool path;
  std::string* into;
};

// The keys of one object, each a string; anything else is named.
platform::Status readObject(const json& object, std::string_view prefix,
                            const std::vector<Key>& keys,
                            const std::string& baseDir) {
  // Unknown keys are looked for first, so a misspelt "runtme" is reported as such and not as a
  // missing "runtime". "sign" and "smoke" are not strings and are let through at the top level
  // only, where parseReleaseConfig reads them itself.
  for (const auto& item : object.items()) {
    const std::string& name = item.key();
    const bool known = std::any_of(
        keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
    if (!known && !(prefix.empty() && (name == "sign" || name == "smoke"))) {
      return invalid(std::string(prefix) + name +
                     ": unknown key (a typing mistake?)");
    }
  }
  for (const Key& k : keys) {
    const std::string name = std::string(prefix) + std::string(k.name);
    auto it = object.find(k.name);
    if (it == object.end()) {
      if (k.required) return invalid(name + ": missing");
      continue;
    }
    if (!it->is_string()) return invalid(name + ": must be a string");
    std::string value = it->get<std::string>();
    if (value.find('\0') != std::string::npos) {
      return invalid(name + ": holds a NUL character");
    }
    if (k.path) {
      if (value.empty()) return invalid(name + ": an empty path");
      value = platform::resolvePath(baseDir, value);
    }
    *k.into = std::move(value);
  }
  return platform::Status();
}

// A path that cannot be looked up and one that is not a regular file get the same message.
platform::Status needFile(const std::string& key, const std::string& path) {
  platform::Result<platform::EntryKind> kind = platform::statKind(path);
  if (!kind.ok() || *kind != platform::EntryKind::kRegular) {
    return invalid(key + ": no file at " + path);
  }
  return platform::Status();
}

platform::Status needFolder(const std::string& key, const std::string& path) {
  if (!platform::isDirectory(path).ok()) {
    return invalid(key + ": no folder at " + path);
  }
  return platform::Status();
}

// The path with links resolved as far as it exists, the rest as written.
std::string resolvedAsFarAsItExists(const std::string& path) {
  // Tries the longest leading part first and puts the rest back as written. If /a/link leads to /b
  // and nothing named new exists there, /a/link/new/x becomes /b/new/x. An output folder that is
  // not made yet can thus still be compared.
  const std::vector<std::string> prefixes = platform::pathPrefixes(path);
  for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
    platform::Result<std::string> full = platform::fullPath(*it);
    if (full.ok()) return *full + path.substr(it->size());
  }
  return path;
}

// Compares whole path components, not characters: /w/game/out is within /w/game, /w/game-out is
// not. A folder counts as within itself. Links are resolved on both sides first, so another name
// for the same place is caught.
bool within(const std::string& inner, const std::string& outer) {
  const std::string a = resolvedAsFarAsItExists(inner);
  const std::string b = resolvedAsFarAsItExists(outer);
  const std::vector<std::string> prefixes = platform::pathPrefixes(a);
  const std::vector<std::string> root = platform::pathPrefixes(b);
  return !root.empty() && std::find(prefixes.begin(), prefixes.end(),
                                    root.back()) != prefixes.end();
}

}  // namespace

platform::Result<ReleaseConfig> parseReleaseConfig(std::string_view text,
                                                   const std::string& baseDir) {
  // Tested before parsing, so an enormous file given by mistake costs no parsing time.
  if (text.size() > kMaxConfigBytes) {
    return invalid("larger than " + std::to_string(kMaxConfigBytes / 1024) +
                   " KiB; not a release config");
  }
  // A key twice would leave one of the two silently unused.
  std::vector<std::set<std::string>> seen;
  // Only the first repeated key is kept, for the message after parsing.
  std::string duplicate;
  json root;
  try {
    root = json::parse(
        text.begin(), text.end(),
        [&](int depth, json::parse_event_t event, json& value) {
          if (depth > kMaxConfigDepth) {
            // Thrown out of the callback to stop the parser at once. It is not a json::exception,
            // so it has its own handler below and is not reported as bad JSON.
            throw std::length_error("nested too deeply");
          }
          // One set of names for each object still open, the innermost last, so the same key in
          // two different objects is no clash. In {"game": "a", "sign": {...}, "game": "b"} the
          // set for "sign" is gone when the second "game" arrives, and the outer set already holds
          // that name.
          if (event == json::parse_event_t::object_start) seen.emplace_back();
          if (event == json::parse_event_t::object_end && !seen.empty()) {
            seen.pop_back();
          }
          if (event == json::parse_event_t::key && !seen.empty() &&
              !seen.back().insert(value.get<std::string>()).second &&
              duplicate.empty()) {
            duplicate = value.get<std::string>();
          }
          return true;
        });
  } catch (const json::exception& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at line 2, column 3: ..."
    if (const std::size_t end = what.find("] "); end != std::string::npos) {
      what = what.substr(end + 2);
    }
    return invalid("not JSON: " + what);
  } catch (const std::length_error& e) {
    return invalid(std::string("not a release config: ") + e.what());
  }
  if (!duplicate.empty()) return invalid(duplicate + ": given twice");
  if (!root.is_object()) return invalid("must be one JSON object");

  ReleaseConfig c;
  platform::Status s =
      readObject(root, "",
                 {{"game", true, true, &c.game},
                  {"runtime", true, true, &c.runtime},
                  {"launcher", true, true, &c.launcher},
                  {"allow", false, true, &c.allow},
                  {"product", true, false, &c.settings.product},
                  {"publisher", true, false, &c.settings.publisher},
                  {"version", true, false, &c.settings.version},
                  {"copyright", false, false, &c.settings.copyright},
                  {"icon", false, true, &c.settings.icon},
                  {"finish_image", false, true, &c.settings.finishImage},
                  {"header_image", false, true, &c.settings.headerImage},
                  {"output", true, true, &c.output},
                  {"smoke_launcher", false, true, &c.smokeLauncher}},
                 baseDir);
  if (!s.ok()) return s;
  // Left out, the field keeps its default value.
  if (auto smoke = root.find("smoke"); smoke != root.end()) {
    if (!smoke->is_boolean()) return invalid("smoke: must be true or false");
    c.smoke = smoke->get<bool>();
  }
  // A launcher that would not be used points to a mistake in the config, so it is refused, not
  // ignored.
  if (!c.smoke && !c.smokeLauncher.empty()) {
    return invalid("smoke_launcher: given while \"smoke\" is false");
  }
  // Without this object cert stays empty, which means unsigned. With it, cert and key are both
  // required and cannot be empty.
  if (auto sign = root.find("sign"); sign != root.end()) {
    if (!sign->is_object()) return invalid("sign: must be an object");
    s = readObject(*sign, "sign.",
                   {{"cert", true, true, &c.signing.cert},
                    {"key", true, true, &c.signing.key},
                    {"password_file", false, true, &c.passwordFile},
                    {"password_env", false, false, &c.passwordEnv},
                    {"timestamp", false, false, &c.signing.timestamp}},
                   baseDir);
    if (!s.ok()) return s;
    if (!c.passwordFile.empty() && !c.passwordEnv.empty()) {
      return invalid("sign: password_file and password_env: give one");
    }
    // Compared by ASCII ranges, so the result does not depend on the locale. An empty name passes
    // and counts as not given.
    for (char ch : c.passwordEnv) {
      if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
            (ch >= '0' && ch <= '9') || ch == '_')) {
        return invalid("sign.password_env: \"" + c.passwordEnv +
                       "\" is not an environment variable's name");
      }
    }
    if (!c.signing.timestamp.empty() &&
        !c.signing.timestamp.starts_with("http://") &&
        !c.signing.timestamp.starts_with("https://")) {
      return invalid("sign.timestamp: must be an http:// or https:// URL");
    }
  }
  // buildInstaller makes the same check, but here a wrong product or version is reported while the
  // config is being read.
  if (s = checkSettings(c.settings); !s.ok()) return s;
  return c;
}

// Goes through the inputs first, then the output folder, then the two against each other. Optional
// paths are looked at only when given.
platform::Status checkReleasePaths(const ReleaseConfig& c) {
  platform::Status s;
  if (!(s = needFolder("game", c.game)).ok()) return s;
  if (!(s = needFolder("runtime", c.runtime)).ok()) return s;
  if (!(s = needFile("launcher", c.launcher)).ok()) return s;
  if (!c.allow.empty() && !(s = needFile("allow", c.allow)).ok()) return s;
  if (!c.smokeLauncher.empty() &&
      !(s = needFile("smoke_launcher", c.smokeLauncher)).ok()) {
    return s;
  }
  if (!c.settings.icon.empty() && !(s = needFile("icon", c.settings.icon)).ok())
    return s;
  for (const auto& [key, path] :
       {std::pair{"finish_image", c.settings.finishImage},
        std::pair{"header_image", c.settings.headerImage}}) {
    if (!path.empty() && !(s = needFile(key, path)).ok()) return s;
  }
  // Runs after the files are known to exist. The message already starts with the key; only the
  // code is changed, to the one that other config problems carry.
  if (s = checkImages(c.settings); !s.ok()) return invalid(s.message());
  if (!c.signing.cert.empty()) {
    if (!(s = needFile("sign.cert", c.signing.cert)).ok()) return s;
    if (!(s = needFile("sign.key", c.signing.key)).ok()) return s;
    if (!c.passwordFile.empty() &&
        !(s = needFile("sign.password_file", c.passwordFile)).ok())
      return s;
    // Only asks whether the variable is set; its value is not kept or put in a message.
    if (!c.passwordEnv.empty() && !platform::getEnv(c.passwordEnv)) {
      return invalid("sign.password_env: " + c.passwordEnv + " is not set");
    }
  }
  // An output path that does not exist yet is fine. An existing one must be a folder that can be
  // listed and is empty; a failed listing is refused as well, since what it holds is then unknown.
  if (platform::exists(c.output).ok()) {
    if (!platform::isDirectory(c.output).ok()) {
      return invalid("output: " + c.output + " exists and is not a folder");
    }
    platform::Result<std::vector<platform::DirEntry>> listed =
        platform::listDirectory(c.output);
    if (!listed.ok() || !listed->empty()) {
      return invalid("output: " + c.output +
                     " is not empty; give a new or empty folder, nothing in "
                     "it is replaced");
    }
  }
  for (const auto& [key, input] :
       {std::pair{"game", c.game}, std::pair{"runtime", c.runtime}}) {
    // Tested both ways round, as either folder may hold the other: with game at /w/game, the
    // outputs /w/game/out and /w are both refused.
    if (within(c.output, input) || within(input, c.output)) {
      return invalid(std::string("output: ") + c.output + " overlaps the " +
                     key + " folder " + input);
    }
  }
  return platform::Status();
}

}  // namespace pack
