// For tests: a connected pair over loopback, the client's end and the
// server's, with the listener kept so the port stays the test's.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "platform/socket.h"

namespace platform {

struct SocketPair {
  Listener listener;
  Socket client;
  Socket server;
};

// nullopt, with the failure recorded, when any step fails.
inline std::optional<SocketPair> connectedPair() {
  Result<Listener> listener = Listener::openLoopback(0);
  EXPECT_TRUE(listener.ok()) << listener.status().message();
  if (!listener.ok()) return std::nullopt;
  Result<Socket> client = connectLoopback(listener->port());
  EXPECT_TRUE(client.ok()) << client.status().message();
  if (!client.ok()) return std::nullopt;
  Result<Socket> server = listener->accept(nullptr);
  EXPECT_TRUE(server.ok()) << server.status().message();
  if (!server.ok()) return std::nullopt;
  return SocketPair{std::move(*listener), std::move(*client),
                    std::move(*server)};
}

}  // namespace platform
