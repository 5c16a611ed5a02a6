#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <vesk/expected.hpp>

namespace brindlex {

// The app runs once per user. The first start takes a lock in a folder of the user's and listens
// on a local socket beside it; a later start finds the lock taken, asks the first one through the
// socket to show itself, and steps aside. The system drops the lock of a process that ends, even
// by a crash, so a socket left behind by a crashed run is replaced by the next start.
//
// Whoever can write the folder can hold the lock or answer on the socket, so the folder must be
// the user's alone: a folder, not a link, that belongs to the user and that no one else may use.
class SingleInstance {
  public:
    // The folder for the lock and socket: "<bundle identifier>" in the user's state folder, made
    // for the user alone when missing; the same whether or not the start came with a desktop
    // session's runtime folder. Never a shared folder such as /tmp, nor a relative path. Else why
    // there is none, a message for the user.
    static vesk::expected<std::filesystem::path, std::string> defaultFolder();

    // This process's claim, or a null one when another process holds it (that one has been asked
    // to show itself, and handed `activationToken`: the token of the desktop's request that
    // started this process, "" when none did). Refused, with a message for the user, when
    // `folder` is not the user's alone or cannot hold the lock, or when the process that holds it
    // does not answer.
    static vesk::expected<std::unique_ptr<SingleInstance>, std::string> claim(
        const std::filesystem::path& folder, std::string_view activationToken = {});

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Called on the main thread when later starts asked this one to show itself, once for all
    // that asked within one turn of the event loop, with the newest activation token a start was
    // handed, or "" when none had one that could be one: a desktop's token is printable ASCII
    // without spaces, of 512 bytes at most.
    void onActivation(std::function<void(std::string activationToken)> activated);

  private:
    struct Listener;
    SingleInstance(int lock, std::unique_ptr<Listener> listener);

    int lock_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace brindlex
