// The gate's rule for a request target, apart from any connection: pure,
// so that the studio's checker asks it about the addresses a browser makes
// of a build's names instead of restating it. Safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace server {

// Why a request target is refused before any file or route is looked at.
enum class TargetRefusal {
  kNone,
  // No request target, a control byte or a malformed percent escape: the
  // HTTP server's own 400, before the gate.
  kMalformed,
  kAbsoluteForm,  // a scheme, as a proxy is asked: the gate's 403
  // Escaped otherwise than canonically, so that the file system or the
  // relay could read it otherwise than the gate: the gate's 403.
  kRawPath,
};

// The gate's rule on a target the HTTP server has parsed.
TargetRefusal targetRefusal(bool hasScheme, bool hasRawPath);

// What a GET of `target`, as sent, meets: the HTTP server's parse, then
// the gate's rule; and the decoded path the gate hands on, when admitted.
struct TargetAnswer {
  TargetRefusal refusal = TargetRefusal::kNone;
  std::string path;  // empty when refused
};
TargetAnswer answerTarget(std::string_view target);

}  // namespace server
