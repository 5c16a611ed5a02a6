#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/expected.hpp>

namespace vesk::session {

// A pairing window stays open through failed attempts, so that no host of the network can close
// it on the user's phone; guessing is bounded instead. An address that has failed this often is
// refused for the rest of the window, and this many failures in all close it. The token's 128
// bits make guessing hopeless either way.
inline constexpr std::size_t MAX_PAIRING_FAILURES_PER_ADDRESS = 3;
inline constexpr std::size_t MAX_PAIRING_FAILURES = 20;

struct PairedDevice {
    std::string spki;
    std::string name;

    friend bool operator==(const PairedDevice&, const PairedDevice&) = default;
};

// Why a pairing token was not accepted.
class PairingError {
  public:
    enum class Kind { NoWindow, TokenExpired, WrongToken };

    static PairingError no_window() { return PairingError(Kind::NoWindow); }
    static PairingError token_expired() { return PairingError(Kind::TokenExpired); }
    static PairingError wrong_token() { return PairingError(Kind::WrongToken); }

    Kind kind() const { return kind_; }
    std::string message() const;

    friend bool operator==(const PairingError&, const PairingError&) = default;

  private:
    explicit PairingError(Kind kind) : kind_(kind) {}

    Kind kind_;
};

// One pairing attempt's outcome, and whether that attempt is what closed the window: the app is
// told exactly then, since a window it withdrew on a failure that left it open would hand the
// veto back to whoever failed.
struct PairingAttempt {
    vesk::expected<void, PairingError> result;
    bool closed_window = false;

    friend bool operator==(const PairingAttempt&, const PairingAttempt&) = default;
};

// Whom the agent trusts: the paired phones by pin, and at most one pairing window during which
// an unpaired phone may connect and pair with a one-time token. Shared between the app's calls,
// the TLS verifier and the connection tasks; every operation is short and thread-safe. The two
// parts have independent locks and no operation holds both.
class AgentTrust {
    struct Watchers;

  public:
    using Clock = std::chrono::steady_clock;
    // The monotonic clock that the window's deadline is measured on; tests pass a manual one.
    using Now = std::function<Clock::time_point()>;

    // A later device with the same pin replaces an earlier one.
    explicit AgentTrust(std::vector<PairedDevice> devices = {}, Now now = &Clock::now);

    AgentTrust(const AgentTrust&) = delete;
    AgentTrust& operator=(const AgentTrust&) = delete;

    // Opens a window with a new token (16 random bytes as 32 lower-case hex characters),
    // replacing any earlier window and so invalidating its token.
    std::string open_pairing(Clock::duration ttl);
    // True while a window exists and its deadline has not passed; still true at the deadline.
    bool pairing_open() const;
    // The same as seen from `address`: false for an address refused for the rest of the window.
    bool pairing_open(std::string_view address) const;
    void close_pairing();
    // Checks a token presented from `address`. The right one ends the window, as does any check
    // after the deadline; a wrong one counts against the address (see the limits above). For a
    // refused address the window does not exist.
    PairingAttempt consume_token(std::string_view address, std::string_view token);
    // Counts an attempt from `address` that presented no token at all against it, while the
    // window is open for it; returns whether that closed the window.
    bool count_failed_attempt(std::string_view address);

    void add_paired(PairedDevice device);
    bool remove_paired(std::string_view spki);
    // Sorted by the bytes of the names.
    std::vector<PairedDevice> paired_devices() const;
    // Exact, case-sensitive pin match.
    bool is_paired(std::string_view spki) const;

    // Calls its function when its pin is removed; see watch_removal. Dropping it waits for a call
    // in progress, so that nothing the function uses is gone while it runs.
    class RemovalWatch {
      public:
        RemovalWatch(RemovalWatch&&) noexcept = default;
        RemovalWatch& operator=(RemovalWatch&&) = delete;
        ~RemovalWatch();

      private:
        friend class AgentTrust;
        using Entry = std::multimap<std::string, std::function<void()>, std::less<>>::iterator;
        RemovalWatch(std::shared_ptr<Watchers> watchers, Entry entry)
            : watchers_(std::move(watchers)), entry_(entry) {}

        std::shared_ptr<Watchers> watchers_;
        Entry entry_;
    };

    // Runs `on_removed` on the thread of the remove_paired that removes `spki`, after the
    // removal, for as long as the returned watch lives: a phone's connection is ended there, at
    // once, whatever its own task is doing. `on_removed` runs under the watches' lock: it must be
    // short, and must neither remove a device nor add or drop a watch.
    [[nodiscard]] RemovalWatch watch_removal(std::string spki, std::function<void()> on_removed);

  private:
    struct Window {
        std::string token;
        Clock::time_point expires_at;
        // Held by the window so that a new window starts every address afresh; at most
        // MAX_PAIRING_FAILURES entries, since the window closes at that many failures.
        std::map<std::string, std::size_t, std::less<>> failures_by_address;
        std::size_t failures = 0;

        bool refuses(std::string_view address) const;
    };

    using DeviceMap = std::map<std::string, PairedDevice, std::less<>>;
    static DeviceMap::const_iterator find_pin(const DeviceMap& devices, std::string_view spki);
    // Any address's view when none is given.
    bool open_for(std::optional<std::string_view> address) const;
    // Under the window lock, with a window open for `address`.
    bool record_failure(std::string_view address);

    Now now_;
    mutable std::mutex paired_mutex_;
    DeviceMap paired_;
    mutable std::mutex window_mutex_;
    std::optional<Window> window_;
    // Shared with the watches, which may outlive this trust.
    std::shared_ptr<Watchers> watchers_;
};

}  // namespace vesk::session
