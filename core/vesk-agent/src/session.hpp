#pragma once

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <vesk/agent/conn_error.hpp>
#include <vesk/agent/server.hpp>
#include <vesk/expected.hpp>
#include <vesk/runtime/watch.hpp>
#include <vesk/session/tls_stream.hpp>

#include "frame_writer.hpp"

namespace vesk::agent {

// One welcomed phone's life on the computer: the current state of everything, then every change
// as it happens, while the phone's requests go to the hubs. Ends with success when the phone or a
// source goes away cleanly, or with why it ended otherwise. It reads the stream through a task of
// its own that runs on this coroutine's strand, the stream's only strand, and writes through
// `writer`. `removed` changes when the phone's pin is removed from the paired devices.
boost::asio::awaitable<vesk::expected<void, ConnError>> run_session(
    std::shared_ptr<session::TlsStream> stream, FrameWriter& writer,
    std::shared_ptr<const Shared> shared, std::string spki, runtime::WatchReceiver<bool> removed);

}  // namespace vesk::agent
