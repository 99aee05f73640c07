#include <gtest/gtest.h>

#include "platform/file.h"

namespace platform {
namespace {

TEST(FileWindows, TheSystemNamesTheDevices) {
  // Bare device words are devices on every Windows; whether one with an
  // extension is depends on the version, so only the system is asked.
  for (const char* name : {"CON", "nul", "LPT1", "COM9", "AUX", "PRN"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(isDeviceName(name));
  }
  EXPECT_FALSE(isDeviceName("COM0"));
  EXPECT_FALSE(isDeviceName("console.js"));
  EXPECT_EQ(*entryKind("NUL"), EntryKind::kOther);
}

}  // namespace
}  // namespace platform
