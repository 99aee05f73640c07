// Pure rules for the request target: its forms, the percent-decoded path,
// the canonical escaping that decides whether the path as sent is kept as
// a raw path, and the "Host" value's syntax.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/refusal.h"
#include "platform/status.h"

namespace http {

struct TargetParts {
  // Absolute form: the target began with a scheme and a colon.
  bool hasScheme = false;
  // The authority named by the target itself (absolute form with "//", or a
  // CONNECT authority); nullopt when the target names none.
  std::optional<std::string> authority;
  std::string path;                    // percent-decoded
  std::optional<std::string> rawPath;  // as sent, when not canonical
  std::string rawQuery;                // after the first "?", as sent
};

// Splits a request target. The refusal for a target that is no request
// target (for example "foo"), a control byte, or a malformed percent escape.
platform::Result<TargetParts, Refusal> parseTarget(std::string_view method,
                                                   std::string_view target);

// Decodes "%XX" escapes; nullopt when a "%" is not followed by two
// hexadecimal digits.
std::optional<std::string> unescapePath(std::string_view escaped);

// Writes ASCII letters and digits and "-._~$&+,/:;=@" as themselves, every
// other byte as "%" and two upper-case hexadecimal digits.
std::string canonicalEscapePath(std::string_view path);

// Whether a "Host" value (or an authority) holds only the bytes a host,
// an IP literal and a port can be written with.
bool validHost(std::string_view host);

}  // namespace http
