#pragma once

// A stand-in for the hook server on 127.0.0.1 that the test controls: it reads each request,
// records it, then does whatever the case's script says (answer, trickle, stay silent, hang up).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace hook_test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct ReceivedRequest {
    std::string method;
    std::string target;
    std::string host;
    std::string content_type;
    std::vector<std::string> tokens;  // every x-vesk-token value, in order
    std::string body;
};

// What the server does with a connection once it has read the whole request.
using Script = std::function<asio::awaitable<void>(tcp::socket&)>;

// A whole HTTP/1.1 response with a content length.
std::string http_response(int status, std::string_view body);
// The same with its body sent in chunks of `chunk_size` bytes.
std::string chunked_response(int status, std::string_view body, std::size_t chunk_size);

Script respond(std::string raw);  // sends `raw` and waits for the client to hang up
Script stay_silent();             // sends nothing and waits for the client to hang up
Script close_without_reply();
Script reset_connection();  // aborts with a TCP reset
// Sends `head`, then `count` bytes of 'x' one every 100 ms; sets `cut_off` when the client hangs up
// before the last one.
Script trickle(std::string head, std::size_t count, std::shared_ptr<std::atomic<bool>> cut_off);

class ScriptedServer {
  public:
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::vector<ReceivedRequest> requests() const;
    int connections() const;
    // The number of connections once it has reached `count`, or after 5 s: a client that hangs up
    // at once may be gone before the server has counted it.
    int await_connections(int count) const;

  private:
    asio::awaitable<void> serve();
    asio::awaitable<void> handle(tcp::socket socket);

    Script script_;
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> requests_;
    int connections_ = 0;
    std::thread thread_;
};

}  // namespace hook_test
