// The install folder as a zip whose bytes depend only on its content and
// one time, the same from the Linux and the Windows build of the tool: our
// own writer over zlib's raw deflate, with every header field fixed.
#pragma once

#include <cstdint>
#include <string>

#include "platform/status.h"

namespace pack {

struct ArchivePlan {
  std::string folder;
  std::string zip;
  // Seconds since the Unix epoch for every entry; nullopt takes the newest
  // modification time in the folder. Zip times run from 1980 to 2107 and
  // are cut to that range (and to even seconds).
  std::optional<std::uint64_t> epoch;
  bool replace = false;  // an existing zip is refused without it
};

// Entries sorted by path (bytes), folders with a trailing "/"; names in
// UTF-8 with the zip's UTF-8 flag; permissions 0755 for folders and for
// ".exe" and ".dll" files, 0644 for the rest, by name so that both builds
// agree; no owner, no extra fields. Files are deflated, folders stored.
// Refuses links and other special entries, a name that Windows would not
// keep as it is or that an extractor would read as a path (diskNameProblem),
// two names that differ only in letter case, a zip inside the folder, and
// what a zip without its 64-bit extension cannot hold (4 GiB, 65,535
// entries). Writes the zip beside its final name first, so a failure never
// leaves a partial zip under that name.
platform::Status writeArchive(const ArchivePlan& plan);

}  // namespace pack
