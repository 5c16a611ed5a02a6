/*
 * Answers a phone's requests and publishes tiles about this computer. Timers on two serial queues
 * read the sources: the fast queue serves load, microphone, switches and battery, the slow one
 * Git, GitHub and CI. Each reading shown here becomes a JSON object that publishTile hands to the
 * publish callback on the queue it was made on. Actions, layouts and pictures go through main,
 * while input and prompts stay in the caller's thread. Set the callbacks before start, which sends
 * the allowed actions at once.
 */
#include <brindlex/services/mac_extras.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include <brindlex/platform/log.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Returned by sendPrompt in place of typing when the setting is off.
constexpr const char* promptsOff =
    "Messages from your phone are off. Turn on Messages from Phone in the Brindlex menu on your "
    "Mac.";

// Gives a value only for an integer that fits 64 signed bits; a missing member, a fraction or a
// string gives none, so that the caller can choose its default.
std::optional<std::int64_t> integerMember(const json& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    // The JSON library keeps large positive integers as unsigned, and get would wrap them: 2^63
    // would come out as -2^63.
    if (it->is_number_unsigned() &&
        it->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// States outside 1 to 3, zero included, read as nominal.
const char* thermalText(int state) {
    switch (state) {
        case 1:
            return "fair";
        case 2:
            return "serious";
        case 3:
            return "critical";
        default:
            return "nominal";
    }
}

}  // namespace

MacExtras::MacExtras(const Environment& environment)
    : defaults_(environment.defaults),
      main_(environment.main),
      clock_(environment.clock),
      workspace_(environment.workspace),
      processes_(environment.processes),
      gpu_(environment.gpu),
      power_(environment.power),
      poster_(environment.poster),
      commands_(toolLimits.exit, toolLimits.read, environment.processes),
      typing_(environment.processes, environment.scripts, environment.main),
      remoteInput_(environment.defaults, environment.poster, environment.clock),
      mic_(environment.defaults, environment.audio),
      ghLocations_(environment.ghLocations),
      gitReader_(environment.gitReader),
      queue_("vesk.extras", environment.clock),
      slowQueue_("vesk.extras.slow", environment.clock),
      pictures_(
          environment.clock,
          [this](const std::string& spki, veskcore::MirrorFrameRecord frame, QImage image) {
              onMain([spki, frame = std::move(frame), image = std::move(image)](MacExtras& self) {
                  if (self.onMirror) {
                      self.onMirror(spki, frame, image);
                  }
              });
          },
          [this](const std::string& spki, const std::string& key, QImage image) {
              onMain([spki, key, image = std::move(image)](MacExtras& self) {
                  if (self.onTileShot) {
                      self.onTileShot(spki, key, image);
                  }
              });
          }) {}

MacExtras::~MacExtras() = default;

void MacExtras::start() {
    publishAllowedActions();
    addTimer(
        nullptr, [this] { fastTick(); }, 2s);
    addTimer(
        nullptr, [this] { publishBattery(); }, 30s);
    addTimer(
        &slowQueue_, [this] { publishGit(); }, 10s);
    // GitHub and CI share one tick, so they run one after the other and never at the same time.
    addTimer(
        &slowQueue_,
        [this] {
            publishGitHub();
            publishCI();
        },
        120s);
    // The launcher has no timer here and is published once, on the fast queue.
    queue_.async([this] { publishLauncher(); });
}

// A null queue means the fast one. The first run comes a second after the call, whatever the
// interval, so even the 120 s work does not wait a full round.
void MacExtras::addTimer(SerialQueue* queue, DispatchQueue::Work body, Clock::Duration interval) {
    SerialQueue& on = queue != nullptr ? *queue : queue_;
    timers_.push_back(on.timer(1s, interval, 500ms, std::move(body)));
}

void MacExtras::perform(std::string name, std::optional<std::string> argument) {
    onMain([name = std::move(name), argument = std::move(argument)](MacExtras& self) {
        self.runAction(name, argument);
    });
}

void MacExtras::layoutReceived(std::string spki, std::string layoutJson) {
    onMain([spki = std::move(spki), layout = std::move(layoutJson)](MacExtras& self) {
        if (self.onLayout) {
            self.onLayout(spki, layout);
        }
    });
}

void MacExtras::mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame) {
    pictures_.mirrorFrame(std::move(spki), std::move(frame));
}

void MacExtras::tileShot(std::string spki, std::string key, veskcore::Bytes jpeg) {
    pictures_.tileShot(std::move(spki), std::move(key), std::move(jpeg));
}

void MacExtras::input(veskcore::InputEventRecord event) {
    remoteInput_.handle(event);
}

std::optional<std::string> MacExtras::sendPrompt(std::string sessionId, std::string text) {
    if (!defaults_.boolean("phonePromptsEnabled")) {
        return promptsOff;
    }
    return typing_.typePrompt(sessionId, text);
}

void MacExtras::runAction(const std::string& name, const std::optional<std::string>& argument) {
    // Goes to the queue that fastTick runs on, so a toggle cannot fall between the steps of
    // publishMic.
    if (name == "mic.toggle") {
        queue_.async([this] { toggleMic(); });
    } else if (name == "display.sleep") {
        // Waits for the tool, whose outcome does not matter.
        commands_.runCommand("/usr/bin/xset", {"dpms", "force", "off"});
    } else if (name == "screensaver.start") {
        processes_.launch(Command{"/usr/bin/xdg-screensaver", {"activate"}, {}, {}});
    } else if (name == "launch") {
        // A launch without an argument, or with an id that has no application, ends silently.
        if (!argument) {
            return;
        }
        if (const auto url = workspace_.urlForApplication(*argument)) {
            workspace_.openApplication(*url);
        }
    } else {
        // "unknown action %{public}s"
        Log::extras.error("unknown action " + name);
    }
}

void MacExtras::publishAllowedActions() {
    if (!onAllowedActions) {
        return;
    }
    // Launcher apps are listed with their id joined to the name, as in launch:x for the id x,
    // whereas runAction takes launch as the name and the id as the argument. With no stored list
    // only the three fixed names go out.
    std::vector<std::string> names = {"mic.toggle", "display.sleep", "screensaver.start"};
    for (const auto& id :
         defaults_.stringArray("launcherApps").value_or(std::vector<std::string>{})) {
        names.push_back("launch:" + id);
    }
    onAllowedActions(names);
}

void MacExtras::fastTick() {
    publishGPU();
    publishMic();
    publishInput();
    publishPrompts();
}

void MacExtras::publishInput() {
    publishTile("input", {{"enabled", defaults_.boolean("remoteInputEnabled")},
                          {"trusted", poster_.trusted()}});
}

void MacExtras::publishPrompts() {
    publishTile("prompts", {{"enabled", defaults_.boolean("phonePromptsEnabled")}});
}

// The busiest processor's load, as reported; no tile when none reports one.
void MacExtras::publishGPU() {
    const auto accelerators = gpu_.accelerators();
    if (!accelerators || !accelerators->is_array()) {
        return;
    }
    std::optional<double> best;
    for (const json& properties : *accelerators) {
        if (!properties.is_object()) {
            continue;
        }
        const auto statistics = properties.find("PerformanceStatistics");
        if (statistics == properties.end() || !statistics->is_object()) {
            continue;
        }
        // The second name is tried only when the first is absent; a first member that is not a
        // number skips this processor.
        auto load = statistics->find("Device Utilization %");
        if (load == statistics->end()) {
            load = statistics->find("GPU Activity(%)");
        }
        if (load == statistics->end() || !load->is_number()) {
            continue;
        }
        const double value = load->get<double>();
        // The first load is raised to at least zero, and a later one replaces it unless it is
        // smaller. Loads of -5, 30 and 20 give 0, then 30, and stay at 30.
        if (!best) {
            best = std::max(0.0, value);
        } else if (!(*best > value)) {
            best = value;
        }
    }
    if (!best) {
        return;
    }
    publishTile("gpu", {{"percent", *best}, {"thermal", thermalText(gpu_.thermalState())}});
}

// The machine's own battery; a missing or odd member counts as its default.
void MacExtras::publishBattery() {
    const auto sources = power_.descriptions();
    if (!sources || !sources->is_array()) {
        return;
    }
    const auto battery = std::find_if(sources->begin(), sources->end(), [](const json& source) {
        if (!source.is_object()) {
            return false;
        }
        const auto type = source.find("Type");
        return type != source.end() && type->is_string() && *type == "InternalBattery";
    });
    // A readable list without an internal battery is published as absent, while an unreadable list
    // publishes nothing.
    if (battery == sources->end()) {
        publishTile("battery", {{"present", false}});
        return;
    }
    const std::int64_t current = integerMember(*battery, "Current Capacity").value_or(0);
    const std::int64_t maximum = integerMember(*battery, "Max Capacity").value_or(100);
    // A charge of 50 out of 70 gives 5000 / 70 = 71, rounded down. When the maximum is zero or
    // less there is nothing to divide by, and the current value is taken as the percentage.
    std::int64_t percent = current;
    if (maximum > 0) {
        if (__builtin_mul_overflow(current, 100, &percent)) {
            return;  // no charge is that large
        }
        percent /= maximum;
    }
    const auto charging = battery->find("Is Charging");
    const auto state = battery->find("Power Source State");
    publishTile("battery",
                {{"present", true},
                 {"percent", percent},
                 {"charging",
                  charging != battery->end() && charging->is_boolean() && charging->get<bool>()},
                 {"on_ac", state != battery->end() && state->is_string() && *state == "AC Power"}});
}

void MacExtras::publishMic() {
    // Repeated at each tick while muted, because an input device that appeared since the last one
    // may be live.
    if (mic_.muted()) {
        mic_.mute();
    }
    publishTile("mic", {{"available", !mic_.inputDevices().empty()}, {"muted", mic_.muted()}});
}

void MacExtras::toggleMic() {
    if (mic_.muted()) {
        mic_.unmute();
    } else {
        mic_.mute();
    }
    // Shows the new state at once instead of at the next tick, up to 2 s later.
    publishMic();
}

// The weak pointer lets work still waiting on main outlive this object: it then does nothing. The
// object must be owned by a shared_ptr, or no work runs at all.
void MacExtras::onMain(std::function<void(MacExtras&)> work) {
    main_.async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void MacExtras::publishTile(const std::string& key, const json& members) const {
    if (!publish) {
        return;
    }
    std::string text;
    // The strict handler throws on text that is not valid UTF-8, and the tile is then skipped. The
    // callback is called outside the try, so its own exceptions are not swallowed.
    try {
        text = members.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return;  // a timer publishes it again at its next tick
    }
    publish(key, text);
}

}  // namespace brindlex
