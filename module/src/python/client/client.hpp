#pragma once
// Making clients: the settings every later operation shares, and the client's own runtime.

#include "binding/ref.hpp"
#include "engine/client_config.hpp"
#include "engine/runtime.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kelvane {

// The port and time limit of a client that init() is not given them for, and of the module's rd.
inline constexpr std::uint16_t default_port = 7899;
inline constexpr std::uint64_t default_socket_timeout = 10;  // seconds

// A client's settings and its runtime, shared by the KelvaneClient that holds them, every query built from it and its
// command callables.
struct Client {
    std::shared_ptr<const ClientConfig> config;
    std::shared_ptr<Runtime> runtime;
};

// Builds the settings, the pool and a started runtime; false with RuntimeError set when the runtime cannot be built.
bool new_client(std::string host, std::uint16_t port, std::uint64_t socket_timeout, std::optional<std::string> password,
                Client& out);

}  // namespace kelvane
