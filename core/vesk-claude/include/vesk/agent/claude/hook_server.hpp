#pragma once

// The app's end of the hook HTTP interface: a small HTTP/1.1 server on 127.0.0.1 that the hook
// command posts Claude Code's hook JSON to, and the address file "hook.json" through which the
// hook command finds its port and token.
//
//   POST /v1/permission  the hub's permission request; 200 with "{}" or the decision JSON
//   POST /v1/event       the hub's hook event; 204
//
// Every request carries the token in the header "x-vesk-token" (401 without it). Bodies over
// MAX_BODY bytes get 413, bodies that are not one JSON value 400. The token is checked as soon as
// a request's head is in: no body byte of a client without it is read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <vesk/agent/claude/hook_server_error.hpp>
#include <vesk/expected.hpp>
#include <vesk/runtime/task.hpp>

namespace vesk::agent::claude {

class AgentHub;

namespace server {

// The hook command sends up to twice as much; a larger hook JSON is refused and Claude Code falls
// back to its own behaviour.
inline constexpr std::size_t MAX_BODY = 2'097'152;

// How the server holds out against local clients that never finish a request: any user of the
// machine can connect, and none of them may starve the hook command.
struct ServerLimits {
    // From accepting a connection until its request is in (head and body) or has been answered
    // without reading it all. A permission request then waits for its decision as long as that
    // takes.
    std::chrono::milliseconds read_time{10'000};
    // Connections being read at once. One more makes the oldest of them give way, so that a
    // request that comes in whole at once is always read.
    std::size_t max_reading = 64;
};

class HookServer;

// Draws a fresh token, binds 127.0.0.1 on a port that the system picks, writes the address file
// at `config_path` and spawns the server task on the runtime whose coroutine awaits this. Nothing
// is spawned when binding or writing fails.
boost::asio::awaitable<vesk::expected<HookServer, HookServerError>> start(
    std::shared_ptr<AgentHub> hub, std::filesystem::path config_path, ServerLimits limits = {});

// A running hook server. Dropping it cancels the server task, which closes the listener and every
// connection still being read (requests already being served run on to their end), and then
// deletes the address file.
class HookServer {
  public:
    HookServer(HookServer&& other) noexcept;
    HookServer& operator=(HookServer&& other) noexcept;
    ~HookServer();

    const std::filesystem::path& config_path() const { return config_path_; }
    std::uint16_t port() const { return port_; }

  private:
    friend boost::asio::awaitable<vesk::expected<HookServer, HookServerError>> start(
        std::shared_ptr<AgentHub> hub, std::filesystem::path config_path, ServerLimits limits);

    HookServer(std::filesystem::path config_path, runtime::Task task, std::uint16_t port)
        : config_path_(std::move(config_path)), task_(std::move(task)), port_(port) {}

    void stop();

    std::filesystem::path config_path_;  // empty once moved from
    runtime::Task task_;
    std::uint16_t port_;
};

// Writes {"port":…,"token":"…"} compactly to `path` with permission bits 0600, through a fresh
// temporary file beside it ("hook.tmp") that then replaces the file in one step. On failure an
// older file is left as it was.
vesk::expected<void, HookServerError> write_config(const std::filesystem::path& path,
                                                   std::uint16_t port, std::string_view token);

}  // namespace server

}  // namespace vesk::agent::claude
