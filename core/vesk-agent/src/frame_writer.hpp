#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <vesk/agent/conn_error.hpp>
#include <vesk/expected.hpp>
#include <vesk/proto/frame.hpp>
#include <vesk/runtime/abort_on_drop.hpp>
#include <vesk/session/tls_stream.hpp>

#include "cutoff.hpp"

namespace vesk::agent {

// Writes the frames of one connection, each within a limit: a phone that stops reading would
// otherwise hold its connection, and everything that its session does between two writes, for
// ever. One timer watches every write of the connection: a timer per write costs system calls on
// every frame, and the fan-out of one event pays that once per phone. A write that overruns is
// ended by cutting the connection, with a timeout as the reason.
class FrameWriter {
  public:
    // `strand` is the connection's, the one from which every write is made.
    FrameWriter(const boost::asio::any_io_executor& strand,
                std::shared_ptr<session::TlsStream> stream, std::shared_ptr<Cutoff> cutoff,
                std::chrono::steady_clock::duration limit);

    // A message whose text exceeds MAX_FRAME is refused before anything is written.
    template <class Message>
    boost::asio::awaitable<vesk::expected<void, ConnError>> write(const Message& message) {
        const auto frame = proto::EncodedFrame::of(message);
        if (!frame)
            co_return vesk::unexpected(ConnError::protocol(frame.error()));
        co_return co_await write_frames(frame->bytes());
    }

    // Writes frames already encoded and laid end to end, as one piece: what falls due together
    // leaves in one TLS record and one system call, and wakes the connection's threads once.
    boost::asio::awaitable<vesk::expected<void, ConnError>> write_frames(
        const std::string& frames) {
        writing_->since = std::chrono::steady_clock::now();
        const auto written = co_await proto::write_frames(*stream_, frames);
        writing_->since.reset();
        if (!written)
            co_return vesk::unexpected(ConnError::protocol(written.error()));
        co_return vesk::expected<void, ConnError>{};
    }

    // Shared with the watch, which runs on the same strand.
    struct Writing {
        // When the write in progress began.
        std::optional<std::chrono::steady_clock::time_point> since;
    };

  private:
    std::shared_ptr<session::TlsStream> stream_;
    std::shared_ptr<Writing> writing_;
    runtime::AbortOnDrop watch_;
};

}  // namespace vesk::agent
