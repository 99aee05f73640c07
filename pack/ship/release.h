// The release config: one JSON file in the studio's repository that says
// what a release is, and the steps `release` runs from it.
//
//   {
//     "game": "dist", "runtime": "cef", "launcher": "MarrowFields.exe",
//     "allow": "marrowfields-pack.allow",          (optional)
//     "product": "Seed Field", "publisher": "Field & Furrow",
//     "version": "2.5.1", "copyright": "(c) 2026",  (optional)
//     "icon": "art/game.ico",                      (optional)
//     "finish_image": "art/finish.bmp",            (optional, 164x314)
//     "header_image": "art/header.bmp",            (optional, 150x57)
//     "output": "out/release",
//     "smoke": false,                              (optional; default true)
//     "smoke_launcher": "build/marrowfields",      (optional)
//     "sign": {                                    (optional)
//       "cert": "studio.crt", "key": "studio.key",
//       "password_file": "key.pass" | "password_env": "VAR",  (optional)
//       "timestamp": "http://timestamp.example"    (optional)
//     }
//   }
//
// Paths are relative to the config file's folder. The smoke step loads the
// assembled install's game in headless Chromium with the Linux launcher
// (smoke_launcher, else the one beside this tool) before anything is
// signed or packed; "smoke": false leaves it out, for a machine without
// Chromium.
#pragma once

#include <string>
#include <string_view>

#include "pack/ship/installer.h"
#include "platform/status.h"

namespace pack {

// Configs are a screenful; far bigger ones are not configs.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;
inline constexpr int kMaxConfigDepth = 4;

struct ReleaseConfig {
  std::string game;
  std::string runtime;
  std::string launcher;
  std::string allow;  // empty: none
  InstallerSettings settings;
  std::string output;
  bool smoke = true;
  std::string smokeLauncher;  // empty: the one beside this tool
  Signing signing;            // empty cert: unsigned
  std::string passwordFile;
  std::string passwordEnv;
};

// Reads the text of a config: its syntax, keys and types, and the values'
// own form. Paths are resolved against `baseDir` but not looked at. Each
// error names the key ("sign.cert: ...").
platform::Result<ReleaseConfig> parseReleaseConfig(std::string_view text,
                                                   const std::string& baseDir);

// That every path names what it should, and that the output folder is new
// or empty and outside the inputs.
platform::Status checkReleasePaths(const ReleaseConfig& config);

}  // namespace pack
