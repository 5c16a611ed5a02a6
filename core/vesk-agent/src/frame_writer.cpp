/*
 * Cuts a connection whose write has gone on for the limit: one coroutine sleeps until the earliest
 * possible overrun, then looks at the start time that write_frames sets before a write and clears
 * after it.
 */
#include "frame_writer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vesk/runtime/task.hpp>

namespace vesk::agent {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> watch_writes(std::shared_ptr<FrameWriter::Writing> writing,
                                   std::shared_ptr<Cutoff> cutoff,
                                   std::chrono::steady_clock::duration limit) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (writing->since && now - *writing->since >= limit) {
            cutoff->cut(ConnError::timeout("the phone to read"));
            co_return;
        }
        // The first moment at which the write in progress, or one beginning now, can overrun.
        timer.expires_at(writing->since.value_or(now) + limit);
        // Nothing wakes it when a write begins or ends: with a limit of 10 s, a timer set while
        // idle at 0 s fires at 10 s, finds a write begun at 3 s, and sleeps on until 13 s.
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

FrameWriter::FrameWriter(const asio::any_io_executor& strand,
                         std::shared_ptr<session::TlsStream> stream, std::shared_ptr<Cutoff> cutoff,
                         std::chrono::steady_clock::duration limit)
    : stream_(std::move(stream)),
      writing_(std::make_shared<Writing>()),
      watch_(runtime::spawn(strand, watch_writes(writing_, std::move(cutoff), limit))) {}

}  // namespace vesk::agent
