#include "relay/query.h"

#include <gtest/gtest.h>

namespace relay {
namespace {

TEST(FilterQuery, KeepsOnlyRelayedKeysSortedAndReencoded) {
  struct Case {
    std::string_view raw;
    std::string_view want;  // "" means no "?" upstream
  };
  const Case cases[] = {
      {"solo&page=2&x=1&page=a%20b", "page=2&page=a+b&solo="},
      {"page=1;x=2", ""},  // ";" drops the piece, key and value alike
      {"Page=1", ""},      // letter case counts
      {"page=%zz&solo=1", "solo=1"},
      {"experimental", "experimental="},
      {"page=a/b", "page=a%2Fb"},
      {"", ""},
      {"&&&", ""},
      {"retry=1&experimental=&solo=x&page=3",
       "experimental=&page=3&retry=1&solo=x"},
      // Values of one key keep their order; keys sort among themselves.
      {"solo=2&page=b&solo=1&page=a", "page=b&page=a&solo=2&solo=1"},
      {"page", "page="},
      {"page=", "page="},
      {"=page", ""},             // an empty key, not "page"
      {"page==x", "page=%3Dx"},  // split at the first "="
      {"page=a+b%2Bc", "page=a+b%2Bc"},
      {"page=%7e%7E~", "page=~~~"},
      {"page=%41%61", "page=Aa"},
      {"page=-._~", "page=-._~"},
      {"page=%", ""},
      {"page=%4", ""},
      {"page=%4g", ""},
      {"page=%%41", ""},
      {"pa%67e=1", "page=1"},  // keys are decoded before they are compared
      {"pa%67e%=1", ""},
      {"page=%00%0D%0A", "page=%00%0D%0A"},
      {"page=%C3%A9", "page=%C3%A9"},
      {"page=\xC3\xA9", "page=%C3%A9"},
      {"page=a&b", "page=a"},
      {"page=1#frag", "page=1%23frag"},
      {"page=\"<x>\"", "page=%22%3Cx%3E%22"},
      {"page=1;", ""},
      {";&page=2", "page=2"},
      {"solo=1&page=%zz", "solo=1"},
      {"PAGE=1&page=2&pages=3&pag=4", "page=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(filterQuery(c.raw), c.want);
  }
}

TEST(FilterQuery, HasNoLimitOnThePieces) {
  std::string raw;
  std::string want;
  for (int i = 0; i < 10000; ++i) {
    raw += "x=" + std::to_string(i) + "&page=" + std::to_string(i) + "&";
    if (!want.empty()) want += '&';
    want += "page=" + std::to_string(i);
  }
  EXPECT_EQ(filterQuery(raw), want);
}

}  // namespace
}  // namespace relay
