// Arguments and how the command-line rule writes them, shared by the pure
// test and the Windows round trip through CommandLineToArgvW.
#pragma once

#include <string_view>

namespace platform {

struct QuoteCase {
  std::string_view argument;
  std::string_view quoted;
};

inline constexpr QuoteCase kQuoteCases[] = {
    {"plain", "plain"},
    {"", "\"\""},
    {"two words", "\"two words\""},
    {" ", "\" \""},
    {"tab\there", "\"tab\there\""},
    {"say \"hi\"", "\"say \\\"hi\\\"\""},
    {"\"", "\\\""},
    {"a\"b", "a\\\"b"},
    // Backslashes before a quote are doubled, and the quote gets one more.
    {"a\\\"b", "a\\\\\\\"b"},
    {"a\\\\\"b c", "\"a\\\\\\\\\\\"b c\""},
    // Backslashes anywhere else stay as they are, quoted or not.
    {"C:\\path\\", "C:\\path\\"},
    {"\\\\server\\share", "\\\\server\\share"},
    {"back\\slash inside", "\"back\\slash inside\""},
    // Inside enclosing quotes, trailing backslashes would escape the
    // closing quote, so they are doubled.
    {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
    {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
    {"ends with quote\"", "\"ends with quote\\\"\""},
    {"--user-data-dir=C:\\Users\\Jo "
     "Do\\AppData\\Roaming\\MarrowFields\\Browser",
     "\"--user-data-dir=C:\\Users\\Jo Do\\AppData\\Roaming\\MarrowFields\\"
     "Browser\""},
    {"\xc3\xbcnic\xc3\xb6"
     "de \xe6\x97\xa5",
     "\"\xc3\xbcnic\xc3\xb6"
     "de \xe6\x97\xa5\""},
    {"%PATH%", "%PATH%"},
};

}  // namespace platform
