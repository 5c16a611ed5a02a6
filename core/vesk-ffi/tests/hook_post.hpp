#pragma once

// The hook command's side of the loopback hook server, for tests and benchmarks: where hook.json
// says the server is, and one POST as the hook command makes it.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace vesk_ffi::test {

struct HookAddress {
    std::uint16_t port = 0;
    std::string token;
};

// hook.json is {"port":N,"token":"<32 hex>"}, written by the core in that order.
inline HookAddress read_hook_address(const std::filesystem::path& file) {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto token_at = text.find("\"token\":\"") + 9;
    return {static_cast<std::uint16_t>(std::stoi(text.substr(text.find("\"port\":") + 7))),
            text.substr(token_at, text.find('"', token_at) - token_at)};
}

struct HookReply {
    int status = 0;
    std::string body;
};

inline HookReply post_hook(const HookAddress& to, const std::string& path,
                           const std::string& body) {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), to.port});
    const std::string request =
        "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "x-vesk-token: " + to.token + "\r\n" +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    asio::write(socket, asio::buffer(request));
    std::string response;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(response), ec);
    HookReply reply;
    reply.status = std::stoi(response.substr(9, 3));
    reply.body = response.substr(response.find("\r\n\r\n") + 4);
    return reply;
}

}  // namespace vesk_ffi::test
