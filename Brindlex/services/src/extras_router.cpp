/*
 * Carries a phone's requests to the services that act on them and results back to the callbacks.
 * Actions, layouts and read pictures pass through main first, while input events and prompts go on
 * in the caller's thread. The tile families bring periodic work, grouped by queue and interval
 * into timers that run only while phones are connected, and the action names that the routes are
 * built from. Call connect before start, which sends the allowed actions through the callbacks.
 */
#include <brindlex/services/extras_router.hpp>

#include <algorithm>
#include <chrono>
#include <iterator>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

constexpr Clock::Duration leeway = 500ms;

constexpr const char* promptsOff =
    "Messages from your phone are off. Turn on Messages from Phone in the Brindlex menu on this "
    "computer.";

}  // namespace

ExtrasRouter::ExtrasRouter(const Dependencies& dependencies)
    : settings_(dependencies.settings),
      main_(dependencies.main),
      typing_(dependencies.processes, dependencies.scripts, dependencies.main),
      remoteInput_(dependencies.remoteInput),
      clock_(dependencies.clock),
      queue_("vesk.extras", dependencies.clock),
      slowQueue_("vesk.extras.slow", dependencies.clock),
      pictures_(
          dependencies.clock, dependencies.pictures,
          [this](const std::string& spki, veskcore::MirrorFrameRecord frame, QImage image) {
              // Pictures are read on a queue of their own, so the result moves to main, where the
              // callback is looked up only then.
              onMain(
                  [spki, frame = std::move(frame), image = std::move(image)](ExtrasRouter& self) {
                      if (self.callbacks_.onMirror) {
                          self.callbacks_.onMirror(spki, frame, image);
                      }
                  });
          },
          [this](const std::string& spki, const std::string& key, QImage image) {
              onMain([spki, key, image = std::move(image)](ExtrasRouter& self) {
                  if (self.callbacks_.onTileShot) {
                      self.callbacks_.onTileShot(spki, key, image);
                  }
              });
          }) {
    // Once every queue runs: a publisher may hand its queue work as it is made.
    families_ = dependencies.makeTileFamilies(
        {queue_, slowQueue_, tiles_, [this] { publishAllowedActions(); }});
    for (const auto& publisher : families_) {
        // Ticks with the same queue and interval share one schedule, and so one timer: two
        // families that both tick every 2 s on queue_ give one schedule with two publish entries.
        for (TilePublisher::Tick& tick : publisher->ticks()) {
            auto schedule = std::find_if(schedules_.begin(), schedules_.end(), [&](const auto& s) {
                return s.queue == tick.queue && s.interval == tick.interval;
            });
            if (schedule == schedules_.end()) {
                schedules_.emplace_back(tick.queue, tick.interval);
                schedule = std::prev(schedules_.end());
            }
            schedule->publish.push_back(std::move(tick.publish));
        }
        for (std::string& name : publisher->actions()) {
            // The first family to claim a name keeps it, as emplace does not replace an entry. The
            // pointer stays valid because families_ owns the publisher.
            routes_.emplace(std::move(name), publisher.get());
        }
    }
}

ExtrasRouter::~ExtrasRouter() {
    // Members are destroyed after this body, so the publishers stop while the queues and tiles
    // they were given still exist.
    for (const auto& publisher : families_) {
        publisher->stop();
    }
}

void ExtrasRouter::connect(ExtrasCallbacks callbacks) {
    // Takes publish out before the rest is moved; callbacks_.publish must not be used afterwards.
    tiles_.connect(std::move(callbacks.publish));
    callbacks_ = std::move(callbacks);
}

void ExtrasRouter::start() {
    started_ = true;
    publishAllowedActions();
    updateTimers();
    for (const auto& publisher : families_) {
        publisher->start();
    }
}

void ExtrasRouter::setPhonesConnected(bool connected) {
    phonesConnected_ = connected;
    // Before the start only the flag is kept, and start reads it when it sets the timers.
    if (started_) {
        updateTimers();
        for (const auto& publisher : families_) {
            publisher->setPhonesConnected(connected);
        }
    }
}

void ExtrasRouter::updateTimers() {
    if (!phonesConnected_) {
        timers_.clear();
        return;
    }
    // Timers already running keep their beat when a connection is reported again.
    if (!timers_.empty()) {
        return;
    }
    const Clock::TimePoint now = clock_.now();
    for (Schedule& schedule : schedules_) {
        // With an interval of 30 s, a last run 12 s ago gives a first wait of 18 s, and one 45 s
        // ago gives -15 s, raised to zero. The minimum marks a schedule that never ran and is
        // tested first, since arithmetic on it could overflow.
        const Clock::TimePoint last = schedule.lastRun;
        // The first run a second after the start. After a rest the agent still holds the tiles
        // of the last run, which a returning phone is sent first: a schedule whose interval
        // passed meanwhile runs at once, so that they are replaced within a moment; the others
        // are no older than a connected phone's, and keep their beat.
        const Clock::Duration first =
            last == Clock::TimePoint::min()
                ? 1s
                : std::max(last + schedule.interval - now, Clock::Duration::zero());
        // The timer keeps a reference to the schedule, so schedules_ must not grow or shrink after
        // the constructor.
        timers_.push_back(
            schedule.queue->timer(first, schedule.interval, leeway,
                                  [&schedule, &clock = clock_] { schedule.run(clock); }));
    }
}

void ExtrasRouter::perform(std::string name, std::optional<std::string> argument) {
    onMain([name = std::move(name), argument = std::move(argument)](ExtrasRouter& self) {
        self.runAction(name, argument);
    });
}

void ExtrasRouter::layoutReceived(std::string spki, std::string layoutJson) {
    onMain([spki = std::move(spki), layout = std::move(layoutJson)](ExtrasRouter& self) {
        if (self.callbacks_.onLayout) {
            self.callbacks_.onLayout(spki, layout);
        }
    });
}

void ExtrasRouter::mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame) {
    pictures_.mirrorFrame(std::move(spki), std::move(frame));
}

void ExtrasRouter::tileShot(std::string spki, std::string key, veskcore::Bytes jpeg) {
    pictures_.tileShot(std::move(spki), std::move(key), std::move(jpeg));
}

void ExtrasRouter::input(veskcore::InputEventRecord event) {
    remoteInput_.handle(event);
}

std::optional<std::string> ExtrasRouter::sendPrompt(std::string sessionId, std::string text) {
    if (!settings_.phonePromptsEnabled()) {
        return promptsOff;
    }
    return typing_.typePrompt(sessionId, text);
}

void ExtrasRouter::runAction(const std::string& name, const std::optional<std::string>& argument) {
    if (const auto route = routes_.find(name); route != routes_.end()) {
        route->second->perform(name, argument);
    } else {
        // "unknown action %{public}s"
        Log::extras.error("unknown action " + name);
    }
}

// Sends the whole list, not a change to it, in the order of the families. Runs at the start and
// whenever a family calls the function it was given.
void ExtrasRouter::publishAllowedActions() {
    if (!callbacks_.onAllowedActions) {
        return;
    }
    std::vector<std::string> names;
    for (const auto& publisher : families_) {
        const auto allowed = publisher->allowedActions();
        names.insert(names.end(), allowed.begin(), allowed.end());
    }
    callbacks_.onAllowedActions(names);
}

// Needs a router owned by a shared_ptr: without one the weak pointer is empty and the work is
// dropped, as it is when the router has gone. The lock keeps the router alive while the work runs.
void ExtrasRouter::onMain(std::function<void(ExtrasRouter&)> work) {
    main_.async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

}  // namespace brindlex
