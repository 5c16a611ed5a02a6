#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <brindlex/desktop/media_players.hpp>

namespace brindlex {

// The media players on a bus, asked over MPRIS: the names under "org.mpris.MediaPlayer2.", the
// properties of their Player interface and the desktop entry of their root interface, their
// methods, and their PropertiesChanged signals. A player's state is what it last answered or
// announced: the questions go out without waiting, all at once, and a player that lets one pass
// `callLimit` is asked again only once it announces a change or its name changes hands, so that
// names which never answer hold up neither the main thread nor the other players. A method call
// waits at most `callLimit`. Lives on the main thread.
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
    struct Player;

    // What one call of a question takes from its answer: none when it failed.
    using Take = std::function<void(Player& asked, const std::optional<QVariant>& value)>;

    // Sends the player's questions unless they are on their way.
    void ask(const QString& name);
    void askPlayer(const QString& name, const QDBusMessage& call, Take take);
    void answered(const QString& name, int question);
    void propertiesChanged(const QString& owner, const QString& interface,
                           const QVariantMap& changed);
    void notify();

    QDBusConnection bus_;
    const int callLimit_;  // ms, as QtDBus takes it
    std::unique_ptr<Listener> listener_;
    std::map<QString, Player> players_;
    std::vector<std::function<void()>> observers_;
    int questions_ = 0;
};

}  // namespace brindlex
