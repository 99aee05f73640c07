// The studio tool's allow file: any bytes give allowances or a refusal
// naming the line, never more allowances than lines, each with a reason
// and within the line bound; and applying them to findings leaves every
// finding it did not name as it was.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "pack/check/allow.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view text = fuzz::asText(data, size);
  platform::Result<std::vector<pack::Allowance>> parsed =
      pack::parseAllowFile(text, "f.allow");
  if (!parsed.ok()) {
    MF_FUZZ_CHECK(parsed.status().message().starts_with("f.allow"));
    return 0;
  }
  const std::size_t lines =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  MF_FUZZ_CHECK(parsed->size() <= lines);
  for (const pack::Allowance& a : *parsed) {
    MF_FUZZ_CHECK(!a.reason.empty() && !a.name.empty());
    MF_FUZZ_CHECK(a.at >= 1 && a.at <= lines);
    MF_FUZZ_CHECK(a.path.size() + a.name.size() + a.reason.size() <=
                  pack::kMaxAllowLineBytes);
  }
  std::vector<pack::Finding> findings(2);
  findings[0].path = "index.html";
  findings[0].line = 2;
  findings[0].url = "chime.ogg";
  findings[1].path = "notes.txt";
  pack::applyAllowances(*parsed, "f.allow", findings);
  MF_FUZZ_CHECK(findings.size() >= 2);
  for (std::size_t i = 2; i < findings.size(); ++i) {
    MF_FUZZ_CHECK(findings[i].kind == "allow-unused" && !findings[i].allowed);
  }
  return 0;
}
