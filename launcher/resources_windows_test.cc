// The shipped programs' icon and version resource, read by Windows' own
// calls, as Explorer and the taskbar read them.
#include <windows.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

// A program built beside this test.
std::wstring besideThisTest(const wchar_t* name) {
  std::wstring self(MAX_PATH, L'\0');
  // The call returns the path's length without its terminator, so the resize cuts off the unused
  // rest of the buffer.
  self.resize(GetModuleFileNameW(nullptr, self.data(), MAX_PATH));
  // The "+ 1" keeps the separator. With none found, npos + 1 is 0 and the bare name is returned.
  return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

// A failed step returns a text in parentheses, so the caller's EXPECT_EQ shows which step it was.
std::wstring versionString(const std::wstring& path, const wchar_t* key) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return L"(no version resource)";
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()))
    return L"(unreadable)";
  wchar_t* value = nullptr;
  UINT length = 0;
  const std::wstring query =
      std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
  if (!VerQueryValueW(data.data(), query.c_str(),
                      reinterpret_cast<void**>(&value), &length)) {
    return L"(missing)";
  }
  // The length counts the terminating null: a six-letter value comes as 7. The string is copied
  // because `value` points into `data`, which ends with this call.
  return std::wstring(value, length ? length - 1 : 0);
}

std::wstring wide(const char* utf8) {
  // Passing -1 makes the count include the terminator, so n is 1 for an empty text and the last
  // resize leaves nothing.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

TEST(Resources, WindowsFindsTheIconAndTheStudiosVersionFields) {
  for (const wchar_t* name : {L"MarrowFields.exe", L"MarrowFieldsPack.exe"}) {
    const std::wstring path = besideThisTest(name);
    SCOPED_TRACE(std::string(path.begin(), path.end()));
    // Index -1 with no output arrays asks for the number of icons and creates none.
    EXPECT_GE(ExtractIconExW(path.c_str(), -1, nullptr, nullptr, 0), 1u);
    // Mapped as data, the program's resources can be read without any of its code running.
    HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr,
        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    for (int size : {16, 32, 48, 256}) {
      SCOPED_TRACE(size);
      HICON icon = static_cast<HICON>(
          LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
      ASSERT_NE(icon, nullptr) << GetLastError();
      ICONINFO info{};
      ASSERT_TRUE(GetIconInfo(icon, &info));
      BITMAP bitmap{};
      // An icon without a colour bitmap has only its mask, which is just as wide.
      GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap,
                 &bitmap);
      EXPECT_EQ(bitmap.bmWidth, size);
      // GetIconInfo hands out its own bitmap copies, which destroying the icon does not free.
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
      DestroyIcon(icon);
    }
    FreeLibrary(module);
    EXPECT_EQ(versionString(path, L"CompanyName"), wide(MF_TEST_COMPANY));
    EXPECT_EQ(versionString(path, L"LegalCopyright"), wide(MF_TEST_COPYRIGHT));
    EXPECT_EQ(versionString(path, L"ProductVersion"),
              wide(MF_TEST_PRODUCT_VERSION));
    EXPECT_EQ(versionString(path, L"OriginalFilename"), name);
  }
}

}  // namespace
