/*
 * Runs a target through the HTTP parser, then judges the result by scheme and raw path.
 */
#include "server/gate.h"

#include "http/target.h"

namespace server {

// The scheme is tested first, so a target with both flags counts as absolute form.
TargetRefusal targetRefusal(bool hasScheme, bool hasRawPath) {
  if (hasScheme) return TargetRefusal::kAbsoluteForm;
  if (hasRawPath) return TargetRefusal::kRawPath;
  return TargetRefusal::kNone;
}

TargetAnswer answerTarget(std::string_view target) {
  platform::Result<http::TargetParts, http::Refusal> parts =
      http::parseTarget("GET", target);
  TargetAnswer answer;
  if (!parts.ok()) {
    answer.refusal = TargetRefusal::kMalformed;
    return answer;
  }
  answer.refusal = targetRefusal(parts->hasScheme, parts->rawPath.has_value());
  if (answer.refusal == TargetRefusal::kNone)
    answer.path = std::move(parts->path);
  return answer;
}

}  // namespace server
