#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::runtime {

namespace asio = boost::asio;

// Runs `work` on `strand` and waits for it; a cancellation of the caller (the loser of an
// operator||, an aborted task) is passed on to `work`.
//
// Asio's co_spawn alone passes a cancellation on to another executor through a pointer into the
// caller's cancellation slot, which the caller frees as soon as `work` has completed: a
// cancellation posted just before the completion then writes into freed memory. Here the signal
// that `work` listens to is shared by each hop of the cancellation, so it outlives them all. The
// last hop runs on `strand` already, so co_spawn's own forwarding happens at once, not later.
template <class T, class Strand>
asio::awaitable<T> run_on(Strand strand, asio::awaitable<T> work) {
    auto signal = std::make_shared<asio::cancellation_signal>();
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    asio::cancellation_slot caller = state.slot();
    if (caller.is_connected()) {
        caller.assign([signal, strand](asio::cancellation_type type) {
            asio::dispatch(strand, [signal, type] { signal->emit(type); });
        });
    }
    auto done = asio::co_spawn(strand, std::move(work),
                               asio::bind_cancellation_slot(signal->slot(), asio::use_awaitable));
    co_return co_await std::move(done);
}

}  // namespace vesk::runtime
