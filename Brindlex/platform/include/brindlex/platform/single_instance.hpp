#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace brindlex {

// The app runs once per user. The first start takes a lock in a folder of the user's and listens
// on a local socket beside it; a later start finds the lock taken, asks the first one through the
// socket to show itself, and steps aside. The system drops the lock of a process that ends, even
// by a crash, so a socket left behind by a crashed run is replaced by the next start.
class SingleInstance {
  public:
    // The user's runtime folder ($XDG_RUNTIME_DIR, else one Qt makes for the user).
    static std::filesystem::path defaultFolder();

    // This process's claim, or none when another process holds it (that one has been asked to
    // show itself). When the folder cannot hold the lock the app runs unguarded: a claim without
    // a socket.
    static std::unique_ptr<SingleInstance> claim(const std::filesystem::path& folder);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Called on the main thread whenever a later start asks this one to show itself.
    void onActivation(std::function<void()> activated);

  private:
    struct Listener;
    SingleInstance(int lock, std::unique_ptr<Listener> listener);

    int lock_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace brindlex
