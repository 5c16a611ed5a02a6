#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <brindlex/desktop/media_players.hpp>

namespace brindlex {

// The test double of MediaPlayers: the players the test put on it, each with the state it answers
// (none: it does not answer); keeps the calls and the observers it was given. Safe from any
// thread.
class FakeMediaPlayers final : public MediaPlayers {
  public:
    struct Call {
        std::string name;
        std::string method;
        bool operator==(const Call&) const = default;
    };

    void set(const std::string& name, std::optional<MediaPlayerState> state) {
        std::lock_guard lock(mutex_);
        players_[name] = std::move(state);
    }
    void remove(const std::string& name) {
        std::lock_guard lock(mutex_);
        players_.erase(name);
    }
    // Runs the observers, as a player's change would.
    void announce() {
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (const auto& observer : observers) {
            observer();
        }
    }

    // Called with every call, on the caller's thread, before it is kept.
    std::function<void(const Call&)> onCall;

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // How many times the players were listed: once per poll.
    int listed() const {
        std::lock_guard lock(mutex_);
        return listed_;
    }

    std::vector<std::string> names() override {
        std::lock_guard lock(mutex_);
        ++listed_;
        std::vector<std::string> names;
        for (const auto& [name, state] : players_) {
            names.push_back(name);
        }
        return names;
    }
    std::optional<MediaPlayerState> state(const std::string& name) override {
        std::lock_guard lock(mutex_);
        const auto it = players_.find(name);
        return it == players_.end() ? std::nullopt : it->second;
    }
    bool call(const std::string& name, std::string_view method) override {
        Call call{name, std::string(method)};
        if (onCall) {
            onCall(call);
        }
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        return players_.contains(name);
    }
    void observe(std::function<void()> changed) override {
        std::lock_guard lock(mutex_);
        observers_.push_back(std::move(changed));
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::optional<MediaPlayerState>> players_;
    std::vector<Call> calls_;
    std::vector<std::function<void()>> observers_;
    int listed_ = 0;
};

}  // namespace brindlex
