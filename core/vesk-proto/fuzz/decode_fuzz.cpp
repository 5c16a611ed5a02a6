// Feeds arbitrary bytes to every reader of the protocol library: both message families, the pairing
// code, the JSON reader, and the frame reader over an in-memory stream. Whatever decodes must
// encode and decode again to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <vesk/proto/frame.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/proto/messages.hpp>
#include <vesk/proto/qr.hpp>

namespace asio = boost::asio;
namespace proto = vesk::proto;

namespace {

// A read-only stream over a byte string; it ends where the bytes end.
class MemoryStream {
  public:
    using executor_type = asio::io_context::executor_type;

    MemoryStream(executor_type executor, std::string_view bytes)
        : executor_(executor), bytes_(bytes) {}

    executor_type get_executor() { return executor_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& b) {
                const std::size_t n =
                    asio::buffer_copy(b, asio::buffer(bytes_.data(), bytes_.size()));
                bytes_.remove_prefix(n);
                const boost::system::error_code ec = n == 0 && asio::buffer_size(b) > 0
                                                         ? asio::error::eof
                                                         : boost::system::error_code{};
                asio::post(executor_, [h = std::move(handler), ec, n]() mutable { h(ec, n); });
            },
            token, buffers);
    }

  private:
    executor_type executor_;
    std::string_view bytes_;
};

template <class Message>
void round_trip(const Message& message) {
    const std::string text = proto::encode(message);
    const auto again = proto::decode<Message>(text);
    // Only a value that cannot be written (a float beyond 32 bits becomes null) may fail to read
    // back.
    if (again && !(*again == message))
        std::abort();
}

template <class Message>
asio::awaitable<void> read_all(MemoryStream& stream) {
    for (;;) {
        const auto message = co_await proto::read_frame<Message>(stream);
        if (!message)
            co_return;
        round_trip(*message);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (auto m = proto::decode_agent_message(text))
        round_trip(*m);
    if (auto m = proto::decode_client_message(text))
        round_trip(*m);
    if (auto qr = proto::QrPayload::from_json(text)) {
        const auto again = proto::QrPayload::from_json(qr->to_json());
        if (!again || !(*again == *qr))
            std::abort();
    }
    if (auto v = proto::json::parse(text)) {
        const auto again = proto::json::parse(proto::json::to_string(*v));
        if (!again || !(*again == *v))
            std::abort();
    }

    asio::io_context io;
    MemoryStream agent_side(io.get_executor(), text);
    MemoryStream phone_side(io.get_executor(), text);
    asio::co_spawn(io, read_all<proto::ClientMessage>(agent_side), asio::detached);
    asio::co_spawn(io, read_all<proto::AgentMessage>(phone_side), asio::detached);
    io.run();
    return 0;
}
