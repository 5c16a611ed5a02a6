#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <QDBusConnection>

#include <brindlex/desktop/media_players.hpp>

namespace brindlex {

// The media players on a bus, asked over MPRIS: the names under "org.mpris.MediaPlayer2.", the
// properties of their Player interface and the desktop entry of their root interface, their
// methods, and their PropertiesChanged signals. Every call waits at most `callLimit`, so that a
// player that hangs holds up the main thread no longer than that. Lives on the main thread.
class MprisMediaPlayers final : public MediaPlayers {
  public:
    static constexpr std::chrono::milliseconds defaultCallLimit{1000};

    explicit MprisMediaPlayers(QDBusConnection bus,
                               std::chrono::milliseconds callLimit = defaultCallLimit);
    ~MprisMediaPlayers() override;
    MprisMediaPlayers(const MprisMediaPlayers&) = delete;
    MprisMediaPlayers& operator=(const MprisMediaPlayers&) = delete;

    std::vector<std::string> names() override;
    std::optional<MediaPlayerState> state(const std::string& name) override;
    bool call(const std::string& name, std::string_view method) override;
    void observe(std::function<void()> changed) override;

  private:
    class Listener;

    QDBusConnection bus_;
    const int callLimit_;  // ms, as QtDBus takes it
    std::unique_ptr<Listener> listener_;
};

}  // namespace brindlex
