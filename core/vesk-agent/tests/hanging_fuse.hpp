#pragma once

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace vesk::agent::test {

// A FUSE file system whose daemon greets the kernel and then answers nothing, as a hung ntfs-3g
// or sshfs: a statfs on it waits until the mount goes. It is mounted in a mount namespace of the
// test's own, so that no other program on the machine meets it.
//
// Given a folder's name, the daemon first shows an empty folder of that name in its root, on
// which the test can mount something, and stops answering only at `stop_answering`; it never
// lets the kernel keep what it answered, so that every later path through the folder asks it
// again.
class HangingFuseMount {
  public:
    // Mounts it at the folder `at` with the file system type "fuse" and `source`; null, with the
    // reason in `why`, where this process cannot mount FUSE (no /dev/fuse, no privilege).
    static std::unique_ptr<HangingFuseMount> mount(const std::filesystem::path& at,
                                                   const std::string& source, std::string& why,
                                                   const std::string& folder = {}) {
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
        if (!folder.empty()) {
            mounted->answering_ = true;
            mounted->daemon_ = std::thread([raw = mounted.get(), folder] { raw->serve(folder); });
        }
        return mounted;
    }

    void stop_answering() { answering_ = false; }

    // The daemon ends: what waits on the mount fails, and the mount goes with what is on it.
    ~HangingFuseMount() {
        ending_ = true;
        if (daemon_.joinable()) {
            daemon_.join();
        }
        ::close(fuse_);
        if (!at_.empty()) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    HangingFuseMount(const HangingFuseMount&) = delete;
    HangingFuseMount& operator=(const HangingFuseMount&) = delete;

  private:
    HangingFuseMount(int fuse, std::filesystem::path at) : fuse_(fuse), at_(std::move(at)) {}

    static constexpr std::uint64_t ROOT = FUSE_ROOT_ID;
    static constexpr std::uint64_t FOLDER = ROOT + 1;

    // Takes the kernel's requests until the end, answering while `answering_`: a lookup of the
    // folder and the attributes of the root and of the folder; ENOENT or ENOSYS to the others.
    void serve(const std::string& folder) {
        alignas(fuse_in_header) char request[FUSE_MIN_READ_BUFFER];
        while (!ending_) {
            pollfd readable{fuse_, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::read(fuse_, request, sizeof request);
            if (got < static_cast<ssize_t>(sizeof(fuse_in_header)) || !answering_) {
                continue;
            }
            const auto& in = *reinterpret_cast<const fuse_in_header*>(request);
            const char* name = request + sizeof(fuse_in_header);
            switch (in.opcode) {
                case FUSE_FORGET:
                case FUSE_BATCH_FORGET:
                case FUSE_INTERRUPT:
                    break;  // no answer is awaited
                case FUSE_LOOKUP:
                    if (in.nodeid == ROOT && folder == name) {
                        fuse_entry_out entry{};
                        entry.nodeid = FOLDER;
                        entry.attr = folder_attributes(FOLDER);
                        reply(in.unique, 0, &entry, sizeof entry);
                    } else {
                        reply(in.unique, -ENOENT, nullptr, 0);
                    }
                    break;
                case FUSE_GETATTR: {
                    fuse_attr_out attributes{};
                    attributes.attr = folder_attributes(in.nodeid);
                    reply(in.unique, 0, &attributes, sizeof attributes);
                    break;
                }
                default:
                    reply(in.unique, -ENOSYS, nullptr, 0);
            }
        }
    }

    static fuse_attr folder_attributes(std::uint64_t node) {
        fuse_attr attributes{};
        attributes.ino = node;
        attributes.mode = S_IFDIR | 0755;
        attributes.nlink = 2;
        attributes.uid = ::geteuid();
        attributes.gid = ::getegid();
        return attributes;
    }

    void reply(std::uint64_t unique, int error, const void* body, std::size_t size) {
        char out[sizeof(fuse_out_header) + sizeof(fuse_entry_out)];
        fuse_out_header header{};
        header.len = static_cast<std::uint32_t>(sizeof header + size);
        header.error = error;
        header.unique = unique;
        std::memcpy(out, &header, sizeof header);
        if (size > 0) {
            std::memcpy(out + sizeof header, body, size);
        }
        (void)::write(fuse_, out, header.len);
    }

    int fuse_;
    std::filesystem::path at_;
    std::thread daemon_;
    std::atomic<bool> answering_{false};
    std::atomic<bool> ending_{false};
};

}  // namespace vesk::agent::test
