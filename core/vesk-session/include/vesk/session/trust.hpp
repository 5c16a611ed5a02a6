#pragma once

#include <chrono>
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
    void close_pairing();
    // Ends the window whatever the outcome: every window admits exactly one token check.
    vesk::expected<void, PairingError> consume_token(std::string_view token);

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
    };

    using DeviceMap = std::map<std::string, PairedDevice, std::less<>>;
    static DeviceMap::const_iterator find_pin(const DeviceMap& devices, std::string_view spki);

    Now now_;
    mutable std::mutex paired_mutex_;
    DeviceMap paired_;
    mutable std::mutex window_mutex_;
    std::optional<Window> window_;
    // Shared with the watches, which may outlive this trust.
    std::shared_ptr<Watchers> watchers_;
};

}  // namespace vesk::session
