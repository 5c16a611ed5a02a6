#pragma once

// The sampler thread: the data of the tiles "network", "disks", "uptime" and "top_processes",
// computed from the system every 2 s on a thread of the blocking pool and published through the
// extras hub, which drops a tile that did not change.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vesk/agent/connected_phones.hpp>
#include <vesk/agent/disk_list.hpp>
#include <vesk/agent/extras.hpp>
#include <vesk/agent/network_list.hpp>
#include <vesk/agent/process_reader.hpp>
#include <vesk/agent/sampler_thread.hpp>
#include <vesk/agent/system_paths.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/runtime/runtime.hpp>

namespace vesk::agent {

inline constexpr std::chrono::milliseconds SAMPLER_INTERVAL{2000};
// The tiles that the thread publishes.
inline constexpr std::string_view SAMPLER_TILES[] = {"network", "disks", "uptime", "top_processes"};
// Disks and the uptime change slowly: read every this many cycles, cycle 0 included.
inline constexpr std::uint64_t SLOW_TILE_CYCLES = 15;
inline constexpr std::size_t MAX_TOP_PROCESSES = 6;
// Groups at or below this share of one CPU are idle noise and never listed.
inline constexpr float MIN_PROCESS_CPU = 0.1f;
// The shortest time a rate is computed over, so that a cycle right after another gives no burst.
inline constexpr double MIN_RATE_SECONDS = 0.1;

// --- The tiles, from the reader's lists ---

// False for loopback, tunnels, peer-to-peer links, bridges, and the computer's container, virtual
// machine and VPN networks, whose traffic is not the computer's own or is counted elsewhere.
bool is_counted_interface(std::string_view name);

// {"down_bps", "up_bps"}: bytes per second over `seconds` since the previous refresh. A counter
// that went backwards adds nothing.
proto::json::Value network_tile(const std::vector<NetworkInterface>& interfaces, double seconds);

// {"disks": [{"name", "mount", "total", "free"}]} for the disk mounted at "/", the one at "/home"
// when it is another file system, and those under "/media", "/run/media" and "/mnt"; removable
// disks without space and loop devices (snaps, disk images) are left out.
proto::json::Value disks_tile(const std::vector<Disk>& disks);

// Users from this id on are people; the accounts below it are the system's (daemons, root).
inline constexpr std::uint32_t FIRST_USER_UID = 1000;

// The group a process's CPU and memory count towards: the file name of its executable, so that
// a program's many processes (a browser's content processes) add up under one name; "Sistem" for
// processes without an executable (kernel threads) and those of system accounts. `uid` is the
// process's effective user.
std::string group_label(std::string_view name, const std::optional<std::string>& exe,
                        std::uint32_t uid);

// {"processes": [{"name", "cpu", "mem"}]}: the groups with the most CPU, at most
// MAX_TOP_PROCESSES, each above MIN_PROCESS_CPU; `cpu` rounded to one decimal in 32 bits.
proto::json::Value top_processes_tile(const std::vector<Process>& processes);

// --- The cycle ---

// Receives the tiles of a cycle one after another, once all of them are computed.
using TilePublisher = std::function<void(const std::string& key, proto::json::Value data)>;

// What the thread keeps between cycles: the reader's lists, the last instant and the cycle number.
class TileSampler {
  public:
    // The set-up: creates the network list, the disk list and the process reader. A failure is
    // reported ("network/disk sampler unavailable" or "extra sampler unavailable") and gives
    // nothing.
    static std::optional<TileSampler> create(const SystemPaths& paths, SpaceOf space_of,
                                             std::chrono::steady_clock::time_point now);

    // One cycle after its sleep, at `now`: "network" every cycle; "disks" and "uptime" (when it
    // can be read) every SLOW_TILE_CYCLES cycles; "top_processes" every cycle but the first,
    // whose process reading is only the baseline of the CPU shares.
    void cycle(std::chrono::steady_clock::time_point now, const TilePublisher& publish);

    // After a pause, at `now`: takes new baselines of the network counters and the processes'
    // CPU time, so that the next cycle's rates and shares cover its own interval rather than the
    // pause, and starts the count of cycles again. That cycle publishes all four tiles.
    void resume(std::chrono::steady_clock::time_point now);
    // Before a pause: lets go of the files kept open for the next cycles.
    void rest();

    std::uint64_t cycle_number() const { return cycle_; }

  private:
    TileSampler(SystemPaths paths, NetworkList network, DiskList disks, ProcessReader processes,
                std::chrono::steady_clock::time_point now);

    SystemPaths paths_;
    NetworkList network_;
    DiskList disks_;
    ProcessReader processes_;
    std::chrono::steady_clock::time_point last_;
    std::uint64_t cycle_ = 0;
    // Whether the process reader has read once: CPU shares are differences of two readings.
    bool processes_read_ = false;
};

// --- The thread ---

struct SamplerOptions {
    SystemPaths paths = {};
    SpaceOf space_of = statvfs_space;
    std::chrono::milliseconds interval = SAMPLER_INTERVAL;
    // With it, the thread measures only while a phone is connected.
    std::shared_ptr<ConnectedPhones> phones = nullptr;
};

// Starts the thread on the runtime's blocking pool and returns at once; the thread keeps `extras`
// until it ends. The first tiles come one interval after the start, or after a phone connects.
// While no phone is connected the thread removes its tiles from the hub, which would be stale by
// the time a phone comes, and waits. Once stop() has returned it publishes nothing more, so an
// agent that is stopped and started again runs exactly one sampler. Without a stop, the thread
// ends at the end of the first cycle after which it holds the only reference to the hub.
SamplerThread spawn_extra_sampler(runtime::Runtime& runtime, std::shared_ptr<ExtrasHub> extras,
                                  SamplerOptions options = {});

}  // namespace vesk::agent
