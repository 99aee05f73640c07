#include "platform/https_client.h"

namespace platform {
namespace {

// Holds the settings until the transports arrive; it has no connections,
// so there is nothing idle to close.
class PendingClient final : public HttpsClient {
 public:
  explicit PendingClient(const HttpsClientSettings& settings)
      : settings_(settings) {}
  Result<std::unique_ptr<HttpsReply>> send(HttpsRequest&) override {
    return Status(Code::kOther, "no upstream transport");
  }
  void closeIdleConnections() override {}

 private:
  HttpsClientSettings settings_;
};

}  // namespace

std::shared_ptr<HttpsClient> newHttpsClient(
    const HttpsClientSettings& settings) {
  return std::make_shared<PendingClient>(settings);
}

}  // namespace platform
