#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace vesk::agent::test {

// A FUSE file system whose daemon greets the kernel and then answers nothing, as a hung ntfs-3g
// or sshfs: a statfs on it waits until the mount goes. It is mounted in a mount namespace of the
// test's own, so that no other program on the machine meets it.
class HangingFuseMount {
  public:
    // Mounts it at the folder `at` with the file system type "fuse" and `source`; null, with the
    // reason in `why`, where this process cannot mount FUSE (no /dev/fuse, no privilege).
    static std::unique_ptr<HangingFuseMount> mount(const std::filesystem::path& at,
                                                   const std::string& source, std::string& why) {
        // The calling thread moves to the new namespace, and the threads it starts after this
        // are born in it: those started before stay in the machine's and never see the mount.
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why = std::string("no mount namespace of its own: ") + std::strerror(errno);
            return nullptr;
        }
        const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fuse < 0) {
            why = std::string("/dev/fuse: ") + std::strerror(errno);
            return nullptr;
        }
        std::unique_ptr<HangingFuseMount> mounted(new HangingFuseMount(fuse, at));
        const std::string options = "fd=" + std::to_string(fuse) +
                                    ",rootmode=40000,user_id=" + std::to_string(::geteuid()) +
                                    ",group_id=" + std::to_string(::getegid());
        if (::mount(source.c_str(), at.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
            0) {
            why = std::string("mounting FUSE: ") + std::strerror(errno);
            mounted->at_.clear();
            return nullptr;
        }
        // The greeting: the one request that is answered.
        alignas(fuse_in_header) char request[FUSE_MIN_READ_BUFFER];
        if (::read(fuse, request, sizeof request) < static_cast<ssize_t>(sizeof(fuse_in_header))) {
            why = std::string("reading FUSE's greeting: ") + std::strerror(errno);
            return nullptr;
        }
        struct {
            fuse_out_header header;
            fuse_init_out init;
        } reply{};
        reply.header.len = sizeof reply;
        reply.header.unique = reinterpret_cast<const fuse_in_header*>(request)->unique;
        reply.init.major = FUSE_KERNEL_VERSION;
        reply.init.minor = FUSE_KERNEL_MINOR_VERSION;
        reply.init.max_write = 4096;
        if (::write(fuse, &reply, sizeof reply) != static_cast<ssize_t>(sizeof reply)) {
            why = std::string("answering FUSE's greeting: ") + std::strerror(errno);
            return nullptr;
        }
        return mounted;
    }

    // The daemon ends: what waits on the mount fails, and the mount goes.
    ~HangingFuseMount() {
        ::close(fuse_);
        if (!at_.empty()) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    HangingFuseMount(const HangingFuseMount&) = delete;
    HangingFuseMount& operator=(const HangingFuseMount&) = delete;

  private:
    HangingFuseMount(int fuse, std::filesystem::path at) : fuse_(fuse), at_(std::move(at)) {}

    int fuse_;
    std::filesystem::path at_;
};

}  // namespace vesk::agent::test
