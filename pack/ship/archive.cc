/*
 * Packs a folder into a zip file. writeArchive checks the paths, has walk list the whole tree,
 * sorts the list and hands each item to ZipWriter, which sends headers and deflated data through
 * Output. Output counts the bytes it takes, and those counts become the offsets in the central
 * directory that finish writes last. finish must see the same list, in the same order, as the add
 * calls, since sizes and checksums are matched by index. The bytes go to a ".partial" file that
 * takes the zip's name only once everything is written and closed.
 */
#include "pack/ship/archive.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "http/text.h"
#include "pack/check/disk_names.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace pack {
namespace {

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

struct Item {
  std::string name;  // relative, '/'-separated; folders end with '/'
  // Used to open the file and to word errors; not stored in the zip.
  std::string path;
  bool directory = false;
  // Taken during the walk and 0 for a folder. deflateFile fails if the file no longer has this
  // length.
  std::uint64_t size = 0;
};

// Deeper than any install; a bound on the walk.
constexpr int kMaxDepth = 64;
// The end record counts entries in 16 bits, and sizes and offsets have 32. The writer emits no
// zip64 records, so both limits are hard.
constexpr std::size_t kMaxEntries = 0xffff;
constexpr std::uint64_t kMaxZipBytes = 0xffffffffu;

// Appends all that lies under dir to items, a folder before its contents, and raises newest to the
// latest file time; the top folder gets no entry. prefix is empty or ends with "/": "a/" and a
// file "b" give "a/b". Every name in a folder is checked before any of its entries is opened or
// entered.
platform::Status walk(const std::string& dir, const std::string& prefix,
                      int depth, std::vector<Item>& items,
                      std::int64_t& newest) {
  if (depth > kMaxDepth) return failure(dir + ": folders nested too deep");
  platform::Result<std::vector<platform::DirEntry>> entries =
      platform::listDirectory(dir);
  if (!entries.ok()) return entries.status();
  std::vector<std::string> names;
  for (const platform::DirEntry& entry : *entries) {
    const std::string path = platform::joinPath(dir, entry.name);
    if (!entry.exact) return failure(path + ": a name with no UTF-8 form");
    // An extractor on the player's side writes where the name says: "..\"
    // climbs out of its folder, "x:" names a drive or a stream.
    if (std::string problem = diskNameProblem(entry.name); !problem.empty()) {
      return failure(path + ": " + problem +
                     "; an archive carries only names Windows keeps as they "
                     "are: rename it");
    }
    names.push_back(path);
  }
  // Needs all the names of the folder at once, so it waits for the loop to end.
  if (const auto twins = caseTwins(names); !twins.empty()) {
    return failure(caseTwinProblem(twins.front().first, twins.front().second));
  }
  for (const platform::DirEntry& entry : *entries) {
    const std::string path = platform::joinPath(dir, entry.name);
    platform::Result<platform::EntryKind> kind = platform::entryKind(path);
    if (!kind.ok()) return kind.status();
    Item item{prefix + entry.name, path};
    if (*kind == platform::EntryKind::kDirectory) {
      item.directory = true;
      // Added before the push and the recursion: the slash marks a folder in the zip, and the same
      // string is the prefix of its children.
      item.name += "/";
      items.push_back(item);
      platform::Status s = walk(path, item.name, depth + 1, items, newest);
      if (!s.ok()) return s;
    } else if (*kind == platform::EntryKind::kRegular) {
      // Opening each file here makes an unreadable one fail before any of the zip is written.
      platform::Result<platform::ReadFile> file =
          platform::ReadFile::open(path);
      if (!file.ok()) return file.status();
      platform::Result<platform::FileInfo> info = file->info();
      if (!info.ok()) return info.status();
      item.size = info->size;
      if (info->modified) {
        newest = std::max<std::int64_t>(
            newest, info->modified->time_since_epoch().count());
      }
      items.push_back(item);
    } else if (*kind == platform::EntryKind::kLink) {
      return failure(path +
                     " is a link; an archive of an install holds only files "
                     "and folders");
    } else {
      return failure(path + " is not an ordinary file or folder");
    }
    // items is shared by the whole recursion, so this counts the tree and not one folder: 65535
    // entries pass, 65536 fail.
    if (items.size() > kMaxEntries) {
      return failure(dir + ": more entries than a zip can hold");
    }
  }
  return platform::Status();
}

// MS-DOS date and time, the zip's own, from Unix seconds in UTC.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
};
DosTime dosTime(std::uint64_t seconds) {
  using namespace std::chrono;
  constexpr std::uint64_t k1980 = 315532800;   // 1980-01-01T00:00:00Z
  constexpr std::uint64_t k2108 = 4354819200;  // 2108-01-01T00:00:00Z
  // The year has seven bits counted from 1980, so 2107 is the last. The upper bound is 2107-12-31
  // 23:59:58, the last even second; 0 becomes the start of 1980.
  seconds = std::clamp<std::uint64_t>(seconds, k1980, k2108 - 2);
  const sys_seconds t{std::chrono::seconds(static_cast<std::int64_t>(seconds))};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<std::chrono::seconds> hms{t - day};
  DosTime out;
  // Year, month and day take 7, 4 and 5 bits: 2024-03-05 is 44 << 9 | 3 << 5 | 5 = 22629.
  out.date = static_cast<std::uint16_t>(
      (static_cast<unsigned>(static_cast<int>(ymd.year()) - 1980) << 9) |
      (static_cast<unsigned>(ymd.month()) << 5) |
      static_cast<unsigned>(ymd.day()));
  // Five bits are left for the seconds, so they are stored halved: 13:45:31 is 13 << 11 | 45 << 5
  // | 15 = 28079, read back as 13:45:30.
  out.time = static_cast<std::uint16_t>((hms.hours().count() << 11) |
                                        (hms.minutes().count() << 5) |
                                        (hms.seconds().count() / 2));
  return out;
}

// The zip's bytes on their way to the file, through one buffer.
class Output {
 public:
  explicit Output(platform::WriteFile& file) : file_(file) {}

  // Low byte first whatever the host's order, as zip wants; bits above the sixteenth are dropped.
  void u16(std::uint32_t v) {
    buffer_ += static_cast<char>(v & 0xff);
    buffer_ += static_cast<char>((v >> 8) & 0xff);
    offset_ += 2;
  }
  // Keeps the low 32 bits only, so callers check sizes and offsets against kMaxZipBytes.
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i)
      buffer_ += static_cast<char>((v >> (8 * i)) & 0xff);
    offset_ += 4;
  }
  void bytes(std::string_view b) {
    buffer_ += b;
    offset_ += b.size();
  }
  // The writing calls only fill memory and cannot report a disk error; it surfaces here, once 1
  // MiB has gathered, or in flush.
  platform::Status flushIfFull() {
    return buffer_.size() >= (1u << 20) ? flush() : platform::Status();
  }
  // The buffer is emptied even when the write fails, so the caller must give up on the zip after
  // an error.
  platform::Status flush() {
    platform::Status s = file_.write(buffer_);
    buffer_.clear();
    return s;
  }
  std::uint64_t offset() const { return offset_; }

 private:
  platform::WriteFile& file_;
  std::string buffer_;
  // Bytes accepted so far, including those still in buffer_; flushing leaves it alone.
  std::uint64_t offset_ = 0;
};

// What is known only once an entry is written, kept for the central directory. A folder's crc and
// compressed stay 0.
struct Written {
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t offset = 0;  // of the local header
};

// Bit 3 says that crc and sizes follow the data; bit 11 says that the name is UTF-8.
constexpr std::uint32_t kFlagDescriptor = 1u << 3;
constexpr std::uint32_t kFlagUtf8 = 1u << 11;
// The high byte, 3 for Unix, tells readers to look for a Unix mode in the external attributes; 20
// is zip version 2.0.
constexpr std::uint32_t kMadeByUnix = (3u << 8) | 20;

bool isProgram(const std::string& name) {
  const std::string lower = http::toLowerAscii(name);
  return lower.ends_with(".exe") || lower.ends_with(".dll");
}

// Permissions on disk are not consulted, so the modes depend on kind and name alone.
std::uint32_t unixMode(const Item& item) {
  if (item.directory) return 040755;
  return isProgram(item.name) ? 0100755 : 0100644;
}

class ZipWriter {
 public:
  ZipWriter(platform::WriteFile& file, DosTime time)
      : out_(file), time_(time) {}

  // Writes one entry front to back, without seeking: local header, name, then for a file its data
  // and descriptor. After a failure nothing is recorded for the item, and the zip cannot be
  // finished.
  platform::Status add(const Item& item) {
    Written w;
    // Taken before the first header byte, because the central directory must point at the
    // signature.
    w.offset = out_.offset();
    const std::uint32_t flags =
        kFlagUtf8 | (item.directory ? 0 : kFlagDescriptor);
    out_.u32(0x04034b50);
    out_.u16(20);
    out_.u16(flags);
    out_.u16(item.directory ? 0 : 8);
    out_.u16(time_.time);
    out_.u16(time_.date);
    out_.u32(0);  // crc and sizes follow the data
    out_.u32(0);
    out_.u32(0);
    out_.u16(static_cast<std::uint32_t>(item.name.size()));
    out_.u16(0);
    out_.bytes(item.name);
    if (!item.directory) {
      platform::Status s = deflateFile(item, w);
      if (!s.ok()) return s;
      // The data descriptor promised by the flag. item.size is right here because deflateFile
      // succeeds only after reading exactly that many bytes.
      out_.u32(0x08074b50);
      out_.u32(w.crc);
      out_.u32(w.compressed);
      out_.u32(item.size);
    }
    // Tested before recording, so every offset and compressed size in written_ fits its 32-bit
    // field.
    if (out_.offset() > kMaxZipBytes) {
      return failure("the install is bigger than a zip can hold (4 GiB)");
    }
    written_.push_back(w);
    return out_.flushIfFull();
  }

  // Writes the central directory, one record per item, then the end record. Call it once, after
  // add has succeeded for each item in this order. Flags, method, time and name repeat those of
  // the local header.
  platform::Status finish(const std::vector<Item>& items) {
    const std::uint64_t start = out_.offset();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const Written& w = written_[i];
      out_.u32(0x02014b50);
      out_.u16(kMadeByUnix);
      out_.u16(20);
      out_.u16(kFlagUtf8 | (item.directory ? 0 : kFlagDescriptor));
      out_.u16(item.directory ? 0 : 8);
      out_.u16(time_.time);
      out_.u16(time_.date);
      out_.u32(w.crc);
      out_.u32(w.compressed);
      out_.u32(item.size);
      out_.u16(static_cast<std::uint32_t>(item.name.size()));
      out_.u16(0);  // extra
      out_.u16(0);  // comment
      out_.u16(0);  // disk
      out_.u16(0);  // internal attributes
      // The Unix mode fills the upper 16 bits, and 0x10 is the DOS folder attribute: a folder
      // gives 0x41ed0010, a plain file 0x81a40000.
      out_.u32((std::uint64_t{unixMode(item)} << 16) |
               (item.directory ? 0x10 : 0));
      out_.u32(w.offset);
      out_.bytes(item.name);
      platform::Status s = out_.flushIfFull();
      if (!s.ok()) return s;
    }
    // Measured before the end record, which is not part of the directory size it states.
    const std::uint64_t size = out_.offset() - start;
    if (out_.offset() > kMaxZipBytes) {
      return failure("the install is bigger than a zip can hold (4 GiB)");
    }
    out_.u32(0x06054b50);
    out_.u16(0);
    out_.u16(0);
    // Entries on this disk, then in total: equal, as the zip is one piece. walk's limit keeps the
    // count within 16 bits.
    out_.u16(static_cast<std::uint32_t>(items.size()));
    out_.u16(static_cast<std::uint32_t>(items.size()));
    out_.u32(size);
    out_.u32(start);
    out_.u16(0);
    return out_.flush();
  }

 private:
  // Streams the file through two 64 KiB buffers, so memory use does not grow with its size, and
  // fills in w.crc and w.compressed.
  platform::Status deflateFile(const Item& item, Written& w) {
    if (item.size > kMaxZipBytes) {
      return failure(item.path + ": bigger than a zip can hold (4 GiB)");
    }
    platform::Result<platform::ReadFile> file =
        platform::ReadFile::open(item.path);
    if (!file.ok()) return file.status();
    z_stream z{};
    // Raw deflate (no zlib header), the zip's method 8; level 6, zlib's
    // default, gives the same bytes from the same zlib on every system.
    if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return failure("zlib: cannot start deflate");
    }
    // Declared only after deflateInit2 succeeded, so that each later return releases zlib's state.
    struct End {
      z_stream& z;
      ~End() { deflateEnd(&z); }
    } end{z};
    std::vector<char> in(1 << 16);
    std::vector<char> out(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t read = 0;
    for (;;) {
      std::size_t got = 0;
      // An empty file skips the read and goes straight to Z_FINISH, which still produces a short,
      // valid deflate stream.
      if (read < item.size) {
        platform::Result<std::size_t> n =
            file->readAt(read, in.data(),
                         static_cast<std::size_t>(std::min<std::uint64_t>(
                             in.size(), item.size - read)));
        if (!n.ok()) return n.status();
        got = *n;
        if (got == 0) return failure(item.path + ": changed while archived");
        read += got;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()),
                    static_cast<uInt>(got));
      }
      const int flush = read == item.size ? Z_FINISH : Z_NO_FLUSH;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(got);
      int rc = Z_OK;
      // A full output buffer may mean that deflate holds more, so it runs again. Space left over
      // means the input is used up, and only then may the next read overwrite the buffer.
      do {
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        rc = deflate(&z, flush);
        // Z_BUF_ERROR is let through: it only says that the previous round had already drained
        // everything.
        if (rc == Z_STREAM_ERROR) return failure("zlib: deflate failed");
        const std::size_t have = out.size() - z.avail_out;
        out_.bytes(std::string_view(out.data(), have));
        w.compressed += have;
        platform::Status s = out_.flushIfFull();
        if (!s.ok()) return s;
      } while (z.avail_out == 0);
      if (flush == Z_FINISH) {
        if (rc != Z_STREAM_END) return failure("zlib: deflate did not end");
        break;
      }
    }
    // A file that grew since the walk would give a zip with the wrong size.
    char probe = 0;
    platform::Result<std::size_t> more = file->readAt(read, &probe, 1);
    if (!more.ok() || *more != 0) {
      return failure(item.path + ": changed while archived");
    }
    w.crc = static_cast<std::uint32_t>(crc);
    return platform::Status();
  }

  Output out_;
  DosTime time_;
  // One element per successful add, in call order; finish indexes it alongside items.
  std::vector<Written> written_;
};

}  // namespace

// Checks come first, then the walk, and only then is a file created. From that point all failures
// run to the end, where the partial file is removed.
platform::Status writeArchive(const ArchivePlan& plan) {
  if (platform::Status s = platform::isDirectory(plan.folder); !s.ok()) {
    return failure(plan.folder + ": not a folder (" + s.message() + ")");
  }
  platform::Result<std::string> folder = platform::fullPath(plan.folder);
  if (!folder.ok()) return folder.status();
  const std::string zipDir = platform::parentPath(plan.zip);
  platform::Result<std::string> target =
      platform::fullPath(zipDir.empty() ? "." : zipDir);
  if (!target.ok()) return target.status();
  // A zip inside the folder would be found by a later walk and packed into the next archive.
  if (*target == *folder ||
      target->starts_with(platform::joinPath(*folder, ""))) {
    return failure(plan.zip +
                   ": inside the folder it archives; write it elsewhere");
  }
  // An early answer that spares the walk and the compression; the test is repeated just before the
  // rename.
  if (!plan.replace && platform::exists(plan.zip).ok()) {
    return platform::Status(platform::Code::kExists,
                            plan.zip + ": exists; give --force to replace it");
  }

  std::vector<Item> items;
  std::int64_t newest = 0;
  platform::Status s = walk(plan.folder, "", 0, items, newest);
  if (!s.ok()) return s;
  // Fixes the entry order whatever order the listing came in. A folder still precedes its
  // contents, since "a/" is a prefix of "a/b".
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  // A given epoch makes the stamp independent of file times. Without one, and with no file time
  // found, 0 is passed on and dosTime raises it to 1980.
  const std::uint64_t epoch =
      plan.epoch ? *plan.epoch : static_cast<std::uint64_t>(newest);

  // Beside the zip, so the rename that publishes it stays on one volume.
  const std::string partial = plan.zip + ".partial";
  platform::Result<platform::WriteFile> file =
      platform::createExclusive(partial, 0644);
  if (!file.ok() && file.status().code() == platform::Code::kExists) {
    // Left by an earlier run that was stopped; ours to replace.
    if (s = platform::removeFile(partial); !s.ok()) return s;
    file = platform::createExclusive(partial, 0644);
  }
  if (!file.ok()) return file.status();
  ZipWriter zip(*file, dosTime(epoch));
  for (const Item& item : items) {
    // Leaves the loop rather than the function, so that the file is still closed and removed
    // below.
    if (s = zip.add(item); !s.ok()) break;
  }
  if (s.ok()) s = zip.finish(items);
  // Closes on success and failure alike, before the rename or removal. A close error counts, as
  // data may not have reached the disk, but does not hide an earlier one.
  if (platform::Status closed = file->close(); s.ok()) s = closed;
  if (s.ok()) {
    if (plan.replace) {
      s = platform::replaceFile(partial, plan.zip);
    } else {
      // No --force: an entry that appeared meanwhile is still not replaced.
      s = platform::exists(plan.zip).ok()
              ? platform::Status(platform::Code::kExists,
                                 plan.zip +
                                     ": exists; give --force to "
                                     "replace it")
              : platform::replaceFile(partial, plan.zip);
    }
  }
  if (!s.ok()) {
    // The outcome is dropped so that the caller gets the error that stopped the archive.
    [[maybe_unused]] platform::Status ignored = platform::removeFile(partial);
  }
  return s;
}

}  // namespace pack
