/*
 * Reads, writes and watches PulseAudio sinks by their index over a shared connection. Each read
 * sends a request through the connection and lets a C callback fill a local variable, so a sink or
 * server that gives no answer ends as an empty optional or noDevice. The two watches get bare
 * events, ask the server again for the value concerned, and call the handler only when it differs
 * from the one they remember. That memory is owned by the subscription's callback; replies still
 * under way hold it weakly.
 */
#include <algorithm>
#include <cmath>

#include <brindlex/audio/pulse_audio.hpp>

#include "pulse_connection.hpp"

namespace brindlex {

namespace {

// What the app reads of a sink.
struct SinkValues {
    // Kept for every channel, not as one number, because setVolume scales it and needs the
    // channels' proportions.
    pa_cvolume volume;
    bool mute;

    // The loudest channel stands for the sink: channels at 100% and 50% read as 1.0, and so does a
    // sink amplified to 150%.
    float level() const {
        return std::clamp(static_cast<float>(pa_cvolume_max(&volume)) / PA_VOLUME_NORM, 0.0f, 1.0f);
    }
    // Compares what level() gives, not the raw channels, so a move from 120% to 150%, or a quieter
    // channel changing below the loudest, counts as no change.
    bool sameFor(const SinkValues& other) const {
        return level() == other.level() && mute == other.mute;
    }
};

// PulseAudio calls this with eol 0 for a sink and once more with a nonzero eol and no info at the
// end or on failure. Only the first stores, so an unknown index leaves the target empty. The cast
// is unchecked: data must point to a std::optional<SinkValues>.
void readSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        *static_cast<std::optional<SinkValues>*>(data) = SinkValues{info->volume, info->mute != 0};
    }
}

// Copies the name, since the info belongs to PulseAudio and lasts only for the callback. The
// string stays empty when the server has no default sink; data must point to a std::string.
void readDefaultSinkName(pa_context*, const pa_server_info* info, void* data) {
    if (info != nullptr && info->default_sink_name != nullptr) {
        *static_cast<std::string*>(data) = info->default_sink_name;
    }
}

class PulseOutputs final : public AudioOutputs {
  public:
    explicit PulseOutputs(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}

    Device defaultOutput() override {
        // The server info gives the default sink only by name, so finding its index takes a second
        // request.
        const auto name = defaultSinkName();
        if (!name || name->empty()) {
            return noDevice;
        }
        // Stays noDevice if the sink vanishes between the two requests.
        Device device = noDevice;
        connection_->run([&](pa_context* context) {
            return pa_context_get_sink_info_by_name(
                context, name->c_str(),
                [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                    if (eol == 0 && info != nullptr) {
                        *static_cast<Device*>(data) = info->index;
                    }
                },
                &device);
        });
        return device;
    }

    std::optional<float> volume(Device device) override {
        const auto values = sink(device);
        return values ? std::optional(values->level()) : std::nullopt;
    }

    std::optional<bool> mute(Device device) override {
        const auto values = sink(device);
        return values ? std::optional(values->mute) : std::nullopt;
    }

    void setVolume(Device device, float volume) override {
        // The current channels are needed first, as the new level is applied in proportion to
        // them; a sink that cannot be read is left alone.
        auto values = sink(device);
        if (!values) {
            return;
        }
        const auto level = static_cast<pa_volume_t>(
            std::lround(std::clamp(volume, 0.0f, 1.0f) * static_cast<float>(PA_VOLUME_NORM)));
        // Brings the loudest channel to the level and the others along: 65536 and 32768 set to 0.5
        // become 32768 and 16384. Channels that are all silent are all set to the level.
        pa_cvolume_scale(&values->volume, level);
        connection_->run([&](pa_context* context) {
            return pa_context_set_sink_volume_by_index(context, device, &values->volume, nullptr,
                                                       nullptr);
        });
    }

    void setMute(Device device, bool muted) override {
        connection_->run([&](pa_context* context) {
            return pa_context_set_sink_mute_by_index(context, device, muted ? 1 : 0, nullptr,
                                                     nullptr);
        });
    }

    // The default sink is the server's to change: its change events say when to look again.
    AudioWatch watchDefaultOutput(Handler handler) override {
        struct Watch {
            std::optional<std::string> name;  // none: no server
            Handler handler;
        };
        auto watch = std::make_shared<Watch>(Watch{defaultSinkName(), std::move(handler)});
        return connection_->subscribe(
            PA_SUBSCRIPTION_MASK_SERVER, [watch](pa_context* context, const PulseEvent& event) {
                if (event.kind == PulseEvent::Kind::disconnected) {
                    // Reports the loss once: a further disconnect finds no name. The cleared name
                    // also makes whatever name comes after reconnecting count as new.
                    if (std::exchange(watch->name, std::nullopt)) {
                        watch->handler();
                    }
                    return;
                }
                // On the heap and shared with the completion below, because the reply is written
                // into it after this callback has returned.
                auto name = std::make_shared<std::string>();
                PulseConnection::whenDone(
                    pa_context_get_server_info(context, readDefaultSinkName, name.get()),
                    [weak = std::weak_ptr(watch), name](bool done) {
                        // Empty once the subscription has let go of its callback, so a late reply
                        // does not call the handler.
                        const auto watch = weak.lock();
                        // Server events that leave the default sink as it was end here. A missing
                        // name differs from every string, even an empty one.
                        if (watch && done && watch->name != *name) {
                            watch->name = *name;
                            watch->handler();
                        }
                    });
            });
    }

    // A sink's change events come for much besides volume and mute (every stream that starts or
    // stops playing on it): only a change of what the app reads is reported.
    AudioWatch watchOutput(Device device, Handler handler) override {
        struct Watch {
            Device device;
            std::optional<SinkValues> last;
            Handler handler;
        };
        auto watch = std::make_shared<Watch>(Watch{device, sink(device), std::move(handler)});
        return connection_->subscribe(PA_SUBSCRIPTION_MASK_SINK, [watch](pa_context* context,
                                                                         const PulseEvent& event) {
            // The event's type also carries which kind of object it is about, hence the mask.
            // Sinks that appear or go away are passed over.
            if (event.kind != PulseEvent::Kind::changed || event.index != watch->device ||
                (event.type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) != PA_SUBSCRIPTION_EVENT_CHANGE) {
                return;
            }
            auto values = std::make_shared<std::optional<SinkValues>>();
            PulseConnection::whenDone(
                pa_context_get_sink_info_by_index(context, event.index, readSink, values.get()),
                [weak = std::weak_ptr(watch), values](bool done) {
                    const auto watch = weak.lock();
                    // With nothing remembered, because the sink could not be read when the watch
                    // began, the first reading that succeeds is reported.
                    if (!watch || !done || !*values ||
                        (watch->last && watch->last->sameFor(**values))) {
                        return;
                    }
                    // Stored before the handler runs, so the next event is compared with what was
                    // just reported.
                    watch->last = *values;
                    watch->handler();
                });
        });
    }

  private:
    // None means the request failed; an empty string means that the server answered but named no
    // default sink.
    std::optional<std::string> defaultSinkName() {
        std::string name;
        if (!connection_->run([&](pa_context* context) {
                return pa_context_get_server_info(context, readDefaultSinkName, &name);
            })) {
            return std::nullopt;
        }
        return name;
    }

    std::optional<SinkValues> sink(Device device) {
        std::optional<SinkValues> values;
        // noDevice names no sink and is answered without asking the server.
        if (device != noDevice) {
            connection_->run([&](pa_context* context) {
                return pa_context_get_sink_info_by_index(context, device, readSink, &values);
            });
        }
        return values;
    }

    const std::shared_ptr<PulseConnection> connection_;
};

}  // namespace

std::unique_ptr<AudioOutputs> pulseOutputs(std::shared_ptr<PulseConnection> connection) {
    return std::make_unique<PulseOutputs>(std::move(connection));
}

}  // namespace brindlex
