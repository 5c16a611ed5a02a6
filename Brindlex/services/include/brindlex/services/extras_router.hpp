#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <veskcore/records.hpp>

#include <brindlex/desktop/script_runner.hpp>
#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/dispatch_queue.hpp>
#include <brindlex/runtime/process_runner.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/settings.hpp>
#include <brindlex/runtime/test_access.hpp>
#include <brindlex/service-interfaces/extras_service.hpp>
#include <brindlex/services/phone_pictures.hpp>
#include <brindlex/services/remote_input.hpp>
#include <brindlex/services/terminal_typing.hpp>
#include <brindlex/services/tile_publisher.hpp>
#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

// The extras service: what the phone asks of the desktop besides decisions and media commands.
// It routes each of the core's calls: an action to the tile family that carries it out, remote
// input to RemoteInput, a prompt to the terminal typing, and layouts, mirror frames and tile
// pictures (decoded by PhonePictures) to the controller's callbacks. It schedules the families:
// one timer for each queue and interval that their tiles name, on "vesk.extras" and
// "vesk.extras.slow", whose tools may take long. It knows no family: the program hands it the
// list, and what the switches and the launcher settings change reaches the families through the
// interfaces the program hands the controller.
//
// Made with std::make_shared: what it hands to the main queue holds it weakly. It owns its queues
// and timers, and ends them when destroyed.
class ExtrasRouter final : public ExtrasService, public std::enable_shared_from_this<ExtrasRouter> {
  public:
    // The tile families, each publisher made with its own dependencies on the queues and sink it
    // is given, in the order of their timers and allowed actions.
    using TileFamilies = std::vector<std::unique_ptr<TilePublisher>>;

    // What it works with; each outlives the object.
    struct Dependencies {
        Settings& settings;
        DispatchQueue& main;
        const Clock& clock;
        ProcessRunner& processes;
        ScriptRunner& scripts;
        PictureReader& pictures;  // the phone's mirror frames and tile pictures
        // Where the phone's input events go.
        RemoteInput& remoteInput;
        // Called once, as the object is made.
        std::function<TileFamilies(const TileQueues&)> makeTileFamilies;
    };

    explicit ExtrasRouter(const Dependencies& dependencies);
    ExtrasRouter(const ExtrasRouter&) = delete;
    ExtrasRouter& operator=(const ExtrasRouter&) = delete;
    ~ExtrasRouter() override;

    // On the main thread before `start`. `publish` is called from any thread, the others on the
    // main thread; the pictures are decoded by the picture reader, from a queue of their own.
    void connect(ExtrasCallbacks callbacks) override;
    // Once, on the main thread: the allowed actions at once, the timers from 1 s on while a phone
    // is connected, then each publisher's start (the launcher's publication begins before any
    // timer's tiles).
    void start() override;
    // On the main thread. Once none is connected the timers rest; once one connects again (and
    // once started), each timer goes on at its own beat: at once when its interval has passed
    // since it last ran, else when it has, so that a returning phone's tiles are fresh within a
    // moment of the old ones it is sent first.
    void setPhonesConnected(bool connected) override;

    // The core's calls, on its threads; all but sendPrompt only hop, or put a picture in its
    // phone's line, and return.
    void perform(std::string name, std::optional<std::string> argument) override;
    void layoutReceived(std::string spki, std::string layoutJson) override;
    void mirrorFrame(std::string spki, veskcore::MirrorFrameRecord frame) override;
    void tileShot(std::string spki, std::string key, veskcore::Bytes jpeg) override;
    void input(veskcore::InputEventRecord event) override;
    std::optional<std::string> sendPrompt(std::string sessionId, std::string text) override;

  private:
    friend struct TestAccess<ExtrasRouter>;

    // The publishers' tiles of one queue and interval, in the publishers' order.
    struct Schedule {
        Schedule(SerialQueue* queue, Clock::Duration interval) : queue(queue), interval(interval) {}

        SerialQueue* queue;
        Clock::Duration interval;
        std::vector<std::function<void()>> publish;
        // When it last started to run: on `queue`, and read on the main thread when the timers
        // start or rest; none yet is the clock's earliest point.
        std::atomic<Clock::TimePoint> lastRun{Clock::TimePoint::min()};

        void run(const Clock& clock) {
            lastRun = clock.now();
            for (const auto& work : publish) {
                work();
            }
        }
    };

    // On the main thread: the action a phone triggered, handed to the publisher that carries out
    // that name (compared exactly); an unknown one is logged.
    void runAction(const std::string& name, const std::optional<std::string>& argument);
    // The publishers' allowed actions, in their order.
    void publishAllowedActions();
    // Runs the work on the main thread, unless this object is gone by then.
    void onMain(std::function<void(ExtrasRouter&)> work);

    Settings& settings_;
    DispatchQueue& main_;
    TerminalTyping typing_;
    RemoteInput& remoteInput_;
    TileSink tiles_;
    ExtrasCallbacks callbacks_;  // all but `publish`, which `tiles_` holds

    // In the order their timers are made and their actions allowed.
    TileFamilies families_;
    std::map<std::string, TilePublisher*, std::less<>> routes_;  // by action name
    std::deque<Schedule> schedules_;  // never moved: the timers hold them

    // Made or dropped together on the main thread, to run while a phone is connected.
    void updateTimers();

    const Clock& clock_;
    bool started_ = false;
    bool phonesConnected_ = false;
    std::vector<Timer> timers_;

    // Last: destroyed first, their threads end the work already queued, which uses the fields.
    SerialQueue queue_;
    SerialQueue slowQueue_;
    PhonePictures pictures_;
};

}  // namespace brindlex
