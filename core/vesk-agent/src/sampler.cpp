#include <vesk/agent/sampler.hpp>

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <vesk/agent/scoped_thread_name.hpp>
#include <vesk/agent/uptime.hpp>
#include <vesk/runtime/diag.hpp>
#include <vesk/transport/lan_addresses.hpp>
#include <vesk/util/utf8.hpp>

#include "sampler_control.hpp"

namespace vesk::agent {

namespace json = proto::json;

namespace {

constexpr std::string_view MODULE = "vesk_agent::sampler";

std::uint64_t rate(std::uint64_t bytes, double seconds) {
    const double value = static_cast<double>(bytes) / seconds;
    if (!(value > 0)) {
        return 0;
    }
    // 2^64: converting anything at or above it is undefined.
    if (value >= 18446744073709551616.0) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(value);
}

std::uint64_t grown_by(std::uint64_t now, std::uint64_t before) {
    return now > before ? now - before : 0;
}

// Walks the components of a path, passing over empty ones and ".".
class PathComponents {
  public:
    explicit PathComponents(std::string_view path) : rest_(path) {}

    bool next(std::string_view& component) {
        while (!rest_.empty()) {
            const auto slash = rest_.find('/');
            component = rest_.substr(0, slash);
            rest_ = slash == std::string_view::npos ? std::string_view() : rest_.substr(slash + 1);
            if (!component.empty() && component != ".") {
                return true;
            }
        }
        return false;
    }

  private:
    std::string_view rest_;
};

// Whether the absolute `path` is `base` or lies below it, by whole components: "//media/./x"
// lies under "/media", "/mediax" does not.
bool lies_under(std::string_view path, std::string_view base) {
    if (!path.starts_with('/')) {
        return false;
    }
    PathComponents in_path(path);
    PathComponents in_base(base);
    std::string_view want;
    std::string_view got;
    while (in_base.next(want)) {
        if (!in_path.next(got) || got != want) {
            return false;
        }
    }
    return true;
}

// Where a Linux desktop mounts the user's own disks: removable media ("/media/<user>/…" on Debian
// and Ubuntu, "/run/media/<user>/…" on Fedora and Arch) and disks mounted by hand.
constexpr std::string_view USER_MOUNTS[] = {"/media", "/run/media", "/mnt"};

constexpr std::string_view SISTEM = "Sistem";
constexpr std::string_view DELETED = " (deleted)";

}  // namespace

// --- The tiles ---

bool is_counted_interface(std::string_view name) {
    static constexpr std::string_view skipped[] = {"lo",   "utun", "awdl", "llw", "bridge",
                                                   "anpi", "ap",   "gif",  "stf", "vmnet"};
    if (name.size() < 2) {
        return true;
    }
    // A container's or virtual machine's traffic to the outside crosses its bridge or veth and
    // then the network card: counting both would show it twice.
    auto begins = [name](std::string_view prefix) { return name.starts_with(prefix); };
    return std::none_of(std::begin(skipped), std::end(skipped), begins) &&
           std::none_of(transport::HOSTED_NETWORK_PREFIXES.begin(),
                        transport::HOSTED_NETWORK_PREFIXES.end(), begins);
}

json::Value network_tile(const std::vector<NetworkInterface>& interfaces, double seconds) {
    std::uint64_t received = 0;
    std::uint64_t transmitted = 0;
    for (const NetworkInterface& i : interfaces) {
        // The prefixes are ASCII, so the raw bytes decide as their text would.
        if (!is_counted_interface(i.name)) {
            continue;
        }
        received += grown_by(i.received, i.previous_received);
        transmitted += grown_by(i.transmitted, i.previous_transmitted);
    }
    return json::Object{{"down_bps", rate(received, seconds)},
                        {"up_bps", rate(transmitted, seconds)}};
}

json::Value disks_tile(const std::vector<Disk>& disks) {
    // "/home" on the device of "/" is a btrfs subvolume or a bind mount: the same space again.
    const auto root =
        std::find_if(disks.begin(), disks.end(), [](const Disk& d) { return d.mount == "/"; });
    const auto is_separate = [&](const Disk& disk) {
        return root == disks.end() || root->name != disk.name;
    };
    json::Array out;
    for (const Disk& disk : disks) {
        // An empty card reader slot, a snap, an opened ISO or other read-only image.
        if ((disk.removable && disk.total == 0) || disk.name.starts_with("/dev/loop")) {
            continue;
        }
        std::string mount = util::to_valid_utf8(disk.mount);
        const bool kept =
            mount == "/" || (mount == "/home" && is_separate(disk)) ||
            std::any_of(std::begin(USER_MOUNTS), std::end(USER_MOUNTS),
                        [&](std::string_view base) { return lies_under(mount, base); });
        if (!kept) {
            continue;
        }
        out.emplace_back(json::Object{{"name", util::to_valid_utf8(disk.name)},
                                      {"mount", std::move(mount)},
                                      {"total", disk.total},
                                      {"free", disk.available}});
    }
    return json::Object{{"disks", std::move(out)}};
}

std::string group_label(std::string_view name, const std::optional<std::string>& exe,
                        std::uint32_t uid) {
    if (!exe || uid < FIRST_USER_UID) {
        return std::string(SISTEM);
    }
    // The kernel marks a program whose file was replaced, as by an upgrade, while it ran.
    std::string_view path = *exe;
    if (path.ends_with(DELETED)) {
        path.remove_suffix(DELETED.size());
    }
    const std::string_view file = path.substr(path.rfind('/') + 1);
    return std::string(file.empty() ? name : file);
}

json::Value top_processes_tile(const std::vector<Process>& processes) {
    struct Group {
        std::string label;
        float cpu = 0;
        std::uint64_t memory = 0;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> index;
    for (const Process& p : processes) {
        std::optional<std::string> exe;
        if (p.exe) {
            exe = util::to_valid_utf8(*p.exe);
        }
        std::string label = group_label(util::to_valid_utf8(p.name), exe, p.uid);
        auto [it, inserted] = index.try_emplace(label, groups.size());
        if (inserted) {
            groups.push_back(Group{std::move(label)});
        }
        Group& group = groups[it->second];
        group.cpu += p.cpu_percent;
        group.memory += p.memory;
    }
    // Largest first; equal totals keep the order in which their labels were met.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        return std::is_gt(std::strong_order(a.cpu, b.cpu));
    });
    json::Array out;
    for (const Group& group : groups) {
        if (out.size() == MAX_TOP_PROCESSES) {
            break;
        }
        if (!(group.cpu > MIN_PROCESS_CPU)) {
            continue;
        }
        // Rounded in 32 bits, as the phone reads it: 12.34 becomes the float nearest 12.3.
        const float cpu = std::round(group.cpu * 10.0f) / 10.0f;
        out.emplace_back(json::Object{
            {"name", group.label}, {"cpu", static_cast<double>(cpu)}, {"mem", group.memory}});
    }
    return json::Object{{"processes", std::move(out)}};
}

// --- TileSampler ---

std::optional<TileSampler> TileSampler::create(const SystemPaths& paths, SpaceOf space_of,
                                               std::chrono::steady_clock::time_point now) {
    auto network = NetworkList::create(paths);
    auto disks = DiskList::create(paths, std::move(space_of));
    if (!network || !disks) {
        runtime::diag::error(MODULE, "network/disk sampler unavailable");
        return std::nullopt;
    }
    auto processes = ProcessReader::create(paths);
    if (!processes) {
        const std::string error = processes.error().message();
        runtime::diag::error(MODULE, "extra sampler unavailable", {{"error", error}});
        return std::nullopt;
    }
    return TileSampler(paths, std::move(*network), std::move(*disks), std::move(*processes), now);
}

TileSampler::TileSampler(SystemPaths paths, NetworkList network, DiskList disks,
                         ProcessReader processes, std::chrono::steady_clock::time_point now)
    : paths_(std::move(paths)),
      network_(std::move(network)),
      disks_(std::move(disks)),
      processes_(std::move(processes)),
      last_(now) {}

void TileSampler::cycle(std::chrono::steady_clock::time_point now, const TilePublisher& publish) {
    const double seconds =
        std::max(MIN_RATE_SECONDS, std::chrono::duration<double>(now - last_).count());
    last_ = now;

    // The cycle's tiles are published together once all are made, in the same order: the
    // phones' sessions then wake once for them and send them in one write, rather than once
    // before the process scan and once after it.
    std::vector<std::pair<std::string, json::Value>> tiles;
    network_.refresh();
    tiles.emplace_back("network", network_tile(network_.interfaces(), seconds));

    if (cycle_ % SLOW_TILE_CYCLES == 0) {
        disks_.refresh();
        tiles.emplace_back("disks", disks_tile(disks_.disks()));
        if (const auto uptime = read_uptime(paths_)) {
            tiles.emplace_back("uptime", json::Object{{"seconds", *uptime}});
        }
    }

    const bool has_baseline = processes_read_;
    processes_.refresh();
    processes_read_ = true;
    if (has_baseline) {
        tiles.emplace_back("top_processes", top_processes_tile(processes_.processes()));
    }
    ++cycle_;
    for (auto& [key, data] : tiles) {
        publish(key, std::move(data));
    }
}

void TileSampler::rest() {
    processes_.close_files();
}

void TileSampler::resume(std::chrono::steady_clock::time_point now) {
    network_.refresh();
    processes_.refresh();
    processes_read_ = true;
    last_ = now;
    cycle_ = 0;
}

// --- The thread ---

namespace {

void run_extra_sampler(const std::shared_ptr<ExtrasHub>& extras, detail::SamplerControl& control,
                       const SamplerOptions& options) {
    const SamplerPace pace = control.pace();
    auto sampler =
        TileSampler::create(options.paths, options.space_of, std::chrono::steady_clock::now());
    if (!sampler) {
        return;
    }
    const TilePublisher publish = [&](const std::string& key, json::Value data) {
        // Under the control's lock, so that once stop() has returned nothing more is published.
        std::lock_guard lock(control.mutex);
        if (!control.stopped) {
            extras->update(key, std::move(data));
        }
    };
    const auto forget_tiles = [&] {
        std::lock_guard lock(control.mutex);
        if (!control.stopped) {
            for (const std::string_view key : SAMPLER_TILES)
                extras->forget(key);
        }
    };
    for (;;) {
        if (!pace.phone_is_connected()) {
            forget_tiles();
            sampler->rest();
            if (pace.wait_for_phone()) {
                return;
            }
            sampler->resume(std::chrono::steady_clock::now());
        }
        if (pace.sleep(options.interval)) {
            return;
        }
        sampler->cycle(std::chrono::steady_clock::now(), publish);
        // Nobody else can read the tiles any more: the agent object is gone.
        if (extras.use_count() == 1) {
            return;
        }
    }
}

}  // namespace

SamplerThread spawn_extra_sampler(runtime::Runtime& runtime, std::shared_ptr<ExtrasHub> extras,
                                  SamplerOptions options) {
    auto control = std::make_shared<detail::SamplerControl>(options.phones);
    auto job = runtime.spawn_blocking(
        [extras = std::move(extras), control, options = std::move(options)]() mutable {
            const ScopedThreadName name("vesk-sampler");
            // Released when this body returns, before the job counts as ended.
            const auto hub = std::move(extras);
            run_extra_sampler(hub, *control, options);
        });
    return SamplerThread(std::move(control), std::move(job));
}

}  // namespace vesk::agent
