#include "relay/unavailable.h"

namespace relay {

void unavailable(http::ResponseWriter& w) {
  w.header().set("Content-Type", "application/json");
  w.writeHeader(503);
  // A browser that went away needs no answer.
  [[maybe_unused]] platform::Status s = w.write(R"({"error":"unavailable"})");
}

}  // namespace relay
