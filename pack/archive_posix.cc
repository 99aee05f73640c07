// The zip writer: libarchive's, with every field that could vary between
// two runs over the same content fixed.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "pack/install.h"

namespace pack {
namespace {

namespace fs = std::filesystem;

platform::Status failure(std::string message) {
  return platform::Status(platform::Code::kOther, std::move(message));
}

// Entries are gathered in full before anything is written, because the order and the default time
// depend on the whole list.
struct Item {
  std::string name;  // relative, '/'-separated; folders end with '/'
  fs::path path;
  bool directory = false;
  bool program = false;
  // Taken while listing and declared in the entry's header, so exactly this many bytes must follow
  // as data.
  std::uintmax_t size = 0;
};

// file_clock's epoch is left to the implementation, so the time goes through the system clock
// before it is counted in seconds.
long long unixSeconds(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  return std::chrono::duration_cast<std::chrono::seconds>(
             system.time_since_epoch())
      .count();
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

}  // namespace

platform::Status writeArchive(const std::string& folder, const std::string& zip,
                              long long epoch) {
  std::error_code ec;
  const fs::path root = fs::path(folder);
  if (!fs::is_directory(root, ec)) return failure(folder + ": not a folder");
  const fs::path zipPath = fs::absolute(fs::path(zip), ec);
  // Both paths are resolved before they are compared, so links and ".." cannot hide that the zip
  // lies inside. The zip itself need not exist yet, which weakly_canonical permits. With the "/"
  // added, "/b/game.zip" is not mistaken for something in "/b/game".
  const fs::path rootAbs = fs::weakly_canonical(root, ec);
  if (fs::weakly_canonical(zipPath, ec)
          .string()
          .starts_with(rootAbs.string() + "/")) {
    return failure(zip + ": inside the folder it archives; write it elsewhere");
  }

  std::vector<Item> items;
  long long newest = 0;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end;
       it.increment(ec)) {
    // Looks at the entry itself; following a link here would make it pass for the file or folder
    // it points to.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    Item item;
    item.path = it->path();
    item.name = fs::relative(it->path(), root, ec).generic_string();
    if (fs::is_symlink(status)) {
      return failure(item.path.string() +
                     " is a link; an archive of an "
                     "install holds only files and folders");
    }
    if (fs::is_directory(status)) {
      item.directory = true;
      // The slash also places a folder before its contents in the sort: "data/" is a prefix of
      // "data/a.png" and so comes first.
      item.name += "/";
    } else if (fs::is_regular_file(status)) {
      item.size = fs::file_size(it->path(), ec);
      item.program =
          (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      newest =
          std::max(newest, unixSeconds(fs::last_write_time(it->path(), ec)));
    } else {
      return failure(item.path.string() + " is not an ordinary file or folder");
    }
    if (ec) break;
    items.push_back(std::move(item));
  }
  if (ec) return failure("cannot read " + folder + ": " + ec.message());
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.name < b.name; });
  // A negative epoch asks for the newest file's time, which stays 0 when the folder holds no
  // files.
  if (epoch < 0) epoch = newest;

  std::unique_ptr<archive, ArchiveDeleter> a(archive_write_new());
  if (archive_write_set_format_zip(a.get()) != ARCHIVE_OK ||
      archive_write_set_options(a.get(), "zip:compression=deflate") !=
          ARCHIVE_OK) {
    return failure(std::string("zip writer: ") + archive_error_string(a.get()));
  }
  if (archive_write_open_filename(a.get(), zip.c_str()) != ARCHIVE_OK) {
    return failure(zip + ": " + archive_error_string(a.get()));
  }
  // The message is built first because the error text belongs to the archive object. reset() then
  // closes the output, and only after that is the unfinished zip removed.
  auto fail = [&](const std::string& what) {
    std::string message =
        zip + ": " + what + ": " +
        (archive_error_string(a.get()) ? archive_error_string(a.get()) : "");
    a.reset();
    std::error_code ignored;
    fs::remove(zipPath, ignored);
    return failure(message);
  };

  std::vector<char> buffer(1 << 16);
  for (const Item& item : items) {
    std::unique_ptr<archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname_utf8(entry.get(), item.name.c_str());
    archive_entry_set_filetype(entry.get(),
                               item.directory ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(),
                           item.directory || item.program ? 0755 : 0644);
    archive_entry_set_mtime(entry.get(), static_cast<time_t>(epoch), 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    if (!item.directory)
      archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.size));
    if (archive_write_header(a.get(), entry.get()) != ARCHIVE_OK) {
      return fail("cannot add " + item.name);
    }
    if (item.directory) continue;
    std::ifstream in(item.path, std::ios::binary);
    // A file of 150000 bytes is read as 65536, 65536 and 18928. If it has become shorter than
    // listed, the loop ends with left above zero and the archive is given up.
    std::uintmax_t left = item.size;
    while (left > 0 && in) {
      in.read(buffer.data(),
              static_cast<std::streamsize>(
                  std::min<std::uintmax_t>(left, buffer.size())));
      const std::streamsize got = in.gcount();
      if (got <= 0) break;
      if (archive_write_data(a.get(), buffer.data(),
                             static_cast<size_t>(got)) != got) {
        return fail("cannot write " + item.name);
      }
      left -= static_cast<std::uintmax_t>(got);
    }
    if (left != 0) return fail(item.name + " changed or could not be read");
  }
  // Closing writes the zip's central directory, so it is done here, where a failure can still be
  // reported, and not left to the deleter.
  if (archive_write_close(a.get()) != ARCHIVE_OK) return fail("cannot finish");
  return platform::Status();
}

}  // namespace pack
