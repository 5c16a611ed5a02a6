#pragma once

// Frames on the TLS stream: a 4-byte big-endian body length, then the JSON text of one message.
// The same codec serves both directions; generic over the stream so that tests can run it over
// plain sockets and the agent and the phone side over TLS.

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <vesk/expected.hpp>
#include <vesk/proto/error.hpp>
#include <vesk/proto/messages.hpp>

namespace vesk::proto {

namespace detail {
// An orderly end before a frame begins: the end of the stream, or a TLS peer that closed without
// its closing alert.
bool is_end_of_stream(const boost::system::error_code& ec);
}  // namespace detail

// The next message of the family this side reads. Nothing is allocated before the announced length
// has been checked against MAX_FRAME. After any failure the stream's position is undefined and the
// connection must not be read again.
template <class Message, class AsyncReadStream>
boost::asio::awaitable<vesk::expected<Message, ProtoError>> read_frame(AsyncReadStream& stream) {
    namespace asio = boost::asio;
    std::array<unsigned char, 4> prefix{};
    auto [prefix_error, prefix_read] = co_await asio::async_read(
        stream, asio::buffer(prefix), asio::as_tuple(asio::use_awaitable));
    if (prefix_error) {
        if (detail::is_end_of_stream(prefix_error)) {
            co_return vesk::unexpected(ProtoError::connection_closed());
        }
        co_return vesk::unexpected(ProtoError::io(prefix_error.message()));
    }
    const std::uint64_t length = (std::uint64_t{prefix[0]} << 24) |
                                 (std::uint64_t{prefix[1]} << 16) |
                                 (std::uint64_t{prefix[2]} << 8) | std::uint64_t{prefix[3]};
    if (length > MAX_FRAME)
        co_return vesk::unexpected(ProtoError::frame_too_large(length));

    std::string body(length, '\0');
    auto [body_error, body_read] =
        co_await asio::async_read(stream, asio::buffer(body), asio::as_tuple(asio::use_awaitable));
    if (body_error)
        co_return vesk::unexpected(ProtoError::io(body_error.message()));
    co_return decode<Message>(body);
}

// One message encoded as a frame, prefix and body, added to the end of `out`, where frames wait
// to be written together. Refuses a message whose text exceeds MAX_FRAME and leaves `out` as it
// was.
template <class Message>
vesk::expected<void, ProtoError> append_frame(const Message& message, std::string& out) {
    // Room for the prefix first, so that prefix and body leave in one write (one TLS record).
    const std::size_t start = out.size();
    out.append(4, '\0');
    encode(message, out);
    const std::uint64_t length = out.size() - start - 4;
    if (length > MAX_FRAME) {
        out.resize(start);
        return vesk::unexpected(ProtoError::frame_too_large(length));
    }
    for (std::size_t i = 0; i < 4; ++i) {
        out[start + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    }
    return {};
}

// One message encoded as a frame, prefix and body, to be written as it is: a message that many
// phones are sent costs one encoding rather than one per phone.
class EncodedFrame {
  public:
    // Refuses a message whose text exceeds MAX_FRAME.
    template <class Message>
    static vesk::expected<EncodedFrame, ProtoError> of(const Message& message) {
        std::string bytes;
        bytes.reserve(4 + 128);
        if (auto appended = append_frame(message, bytes); !appended)
            return vesk::unexpected(std::move(appended).error());
        return EncodedFrame(std::move(bytes));
    }

    const std::string& bytes() const { return bytes_; }

  private:
    explicit EncodedFrame(std::string bytes) : bytes_(std::move(bytes)) {}

    std::string bytes_;
};

// Writes one encoded frame. A failed write may leave part of the frame behind.
template <class AsyncWriteStream>
boost::asio::awaitable<vesk::expected<void, ProtoError>> write_frame(AsyncWriteStream& stream,
                                                                     const EncodedFrame& frame) {
    namespace asio = boost::asio;
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(frame.bytes()),
                                                       asio::as_tuple(asio::use_awaitable));
    if (error)
        co_return vesk::unexpected(ProtoError::io(error.message()));
    co_return vesk::expected<void, ProtoError>{};
}

// Writes frames already encoded and laid end to end (the bytes of EncodedFrames), as one piece:
// one write where each frame would take its own. A failed write may leave part of them behind.
template <class AsyncWriteStream>
boost::asio::awaitable<vesk::expected<void, ProtoError>> write_frames(AsyncWriteStream& stream,
                                                                      const std::string& frames) {
    namespace asio = boost::asio;
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(frames),
                                                       asio::as_tuple(asio::use_awaitable));
    if (error)
        co_return vesk::unexpected(ProtoError::io(error.message()));
    co_return vesk::expected<void, ProtoError>{};
}

// Writes one message as one frame. A message whose text exceeds MAX_FRAME is refused before
// anything is written, so the connection stays usable; a failed write may leave part of a frame
// behind.
template <class Message, class AsyncWriteStream>
boost::asio::awaitable<vesk::expected<void, ProtoError>> write_frame(AsyncWriteStream& stream,
                                                                     const Message& message) {
    auto frame = EncodedFrame::of(message);
    if (!frame)
        co_return vesk::unexpected(std::move(frame).error());
    co_return co_await write_frame(stream, *frame);
}

}  // namespace vesk::proto
