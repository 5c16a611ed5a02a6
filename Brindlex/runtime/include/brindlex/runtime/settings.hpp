#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <brindlex/runtime/user_defaults.hpp>

namespace brindlex {

// The app's settings, one typed accessor per setting, over the user defaults. Each keeps the key
// it has always been stored under: the keys are the stored file's format. A read never fails: a
// value unset, or of another type, reads as the setting's default. Safe from any thread, as the
// defaults are.
class Settings {
  public:
    // Volumes by device UID.
    using Volumes = std::map<std::string, float, std::less<>>;

    // `defaults` outlives this.
    explicit Settings(UserDefaults& defaults) : defaults_(defaults) {}

    // The port the agent listened on last; 0 when none is stored.
    std::uint16_t agentPort() const;
    void setAgentPort(std::uint16_t port);

    // Whether the phone's trackpad and keyboard drive the desktop.
    bool remoteInputEnabled() const;
    void setRemoteInputEnabled(bool on);

    // Whether a phone may type prompts into Claude Code's terminals.
    bool phonePromptsEnabled() const;
    void setPhonePromptsEnabled(bool on);

    // The apps of the phone's launcher, by bundle identifier, in the user's order; empty when
    // what is stored is not a list of texts.
    std::vector<std::string> launcherApps() const;
    void setLauncherApps(const std::vector<std::string>& bundleIdentifiers);

    // Whether the user muted the microphones.
    bool micMuted() const;
    void setMicMuted(bool muted);
    // The volume to give back to each muted microphone, from 0 (1 is full, more is amplified);
    // empty unless what is stored is an object of numbers only.
    Volumes micSavedVolumes() const;
    void setMicSavedVolumes(const Volumes& volumes);

    // Whether the media monitor leaves the now-playing adapter to the MPRIS player control at once;
    // set by hand, never by the app.
    bool forceMediaFallback() const;

  private:
    UserDefaults& defaults_;
};

}  // namespace brindlex
