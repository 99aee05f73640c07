#include "launcher/serving.h"

#include <utility>

namespace launcher {
namespace {

std::shared_ptr<server::GameServer> makeRecord(
    std::uint16_t port, std::string root,
    std::shared_ptr<upstream::HttpsClient> client) {
  auto record = std::make_shared<server::GameServer>();
  record->host = "127.0.0.1:" + std::to_string(port);
  record->root = std::move(root);
  record->client = std::move(client);
  return record;
}

}  // namespace

Serving::Serving(platform::Listener listener, std::string root,
                 std::shared_ptr<upstream::HttpsClient> client)
    : listener_(std::make_unique<platform::Listener>(std::move(listener))),
      gameServer_{
          makeRecord(listener_->port(), std::move(root), std::move(client))},
      server_{http::Server(http::ServerSettings{}, gameServer_.record)} {}

Serving::~Serving() {
  server_.stop();
  // A serving thread that the stop's deadline passed before it ended may
  // still be inside the listener: it stays, with the port, for the rest of
  // the process, which ends next.
  if (server_.server.serving()) {
    [[maybe_unused]] platform::Listener* left = listener_.release();
  }
}

platform::Status Serving::start() {
  platform::Status started = server_.server.start(*listener_);
  server_.started = started.ok();
  return started;
}

bool Serving::stop() { return server_.stop(); }

bool Serving::StoppedServer::stop() {
  if (!started || stopped) return false;
  stopped = true;
  // A plain time point: nothing is left to release once this returns.
  const platform::Deadline deadline = platform::Clock::now() + kStopGrace;
  return server.shutdown(deadline).code() == platform::Code::kTimeout;
}

}  // namespace launcher
