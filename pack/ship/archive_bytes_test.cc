// The zip writer gives the same bytes from the Linux and the Windows build:
// both builds' tests archive the same folder at the same time and compare
// the zip with the one reference kept in git, which the Linux build wrote.
// A change to the writer's format, or a zlib whose deflate differs, shows
// here; write the new reference with MF_PACK_WRITE_REFERENCE_ZIP=PATH on
// the Linux build, and check the Windows build agrees before keeping it.
#include <gtest/gtest.h>

#include "pack/ship/archive.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/test_temp_dir.h"

namespace pack {
namespace {

std::string besideThisProgram(std::string_view relative) {
  platform::Result<std::string> self = platform::executablePath();
  EXPECT_TRUE(self.ok());
  std::string out = platform::parentPath(self.ok() ? *self : "");
  for (std::string_view part : {std::string_view("fixtures"), relative}) {
    out = platform::joinPath(out, part);
  }
  return out;
}

TEST(Archive, SameFolderAndTimeGiveTheReferenceBytes) {
  platform::TestTempDir tmp;
  const std::string root = platform::joinPath(tmp.path(), "MyGame");
  auto at = [&](std::string_view relative) {
    std::string out = root;
    std::size_t start = 0;
    while (start < relative.size()) {
      const std::size_t slash = relative.find('/', start);
      out = platform::joinPath(out, relative.substr(start, slash - start));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    return out;
  };
  for (const char* dir : {"game", "runtime/Release/locales"}) {
    ASSERT_TRUE(platform::createDirectories(at(dir), 0755).ok());
  }
  std::string script;
  while (script.size() < 20000) script += "console.log('marrow fields');\n";
  std::string binary;
  for (int i = 0; i < 300 * 256; ++i) {
    binary += static_cast<char>((i * 7919 + i / 256) & 0xff);
  }
  platform::writeNewFile(at("MarrowFields.exe"), "MZ the launcher", 0644);
  platform::writeNewFile(at("game/index.html"),
                         "<!doctype html><title>x</title>\n", 0644);
  platform::writeNewFile(at("game/app.0123456789.js"), script, 0644);
  platform::writeNewFile(at("game/caf\xc3\xa9.png"), "png", 0644);
  platform::writeNewFile(at("runtime/Release/cefclient.exe"), binary, 0644);
  platform::writeNewFile(at("runtime/Release/empty.pak"), "", 0644);

  ArchivePlan plan;
  plan.folder = root;
  plan.zip = platform::joinPath(tmp.path(), "MyGame.zip");
  plan.epoch = 1700000000;
  platform::Status s = writeArchive(plan);
  ASSERT_TRUE(s.ok()) << s.message();
  platform::Result<std::string> got = platform::readWholeFile(plan.zip);
  ASSERT_TRUE(got.ok());
  if (std::optional<std::string> out =
          platform::getEnv("MF_PACK_WRITE_REFERENCE_ZIP")) {
    platform::writeNewFile(*out, *got, 0644);
  }
  platform::Result<std::string> want =
      platform::readWholeFile(besideThisProgram("archive/reference.zip"));
  ASSERT_TRUE(want.ok()) << want.status().message();
  ASSERT_EQ(got->size(), want->size());
  EXPECT_TRUE(*got == *want) << "the zip's bytes differ from the reference";

  // Once there, the zip is kept unless replacing is asked for.
  platform::Status again = writeArchive(plan);
  EXPECT_EQ(again.code(), platform::Code::kExists) << again.message();
  plan.replace = true;
  EXPECT_TRUE(writeArchive(plan).ok());
  // A zip inside the folder it archives is refused before anything is
  // written.
  plan.zip = at("game/self.zip");
  EXPECT_FALSE(writeArchive(plan).ok());
  EXPECT_FALSE(platform::exists(plan.zip).ok());
}

}  // namespace
}  // namespace pack
