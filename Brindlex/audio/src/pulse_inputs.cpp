#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include <brindlex/audio/pulse_audio.hpp>

#include "pulse_connection.hpp"

namespace brindlex {

namespace {

// What the app reads of a source.
struct Source {
    AudioDevices::Device index;
    std::string name;
    bool input;  // not the monitor of a sink, which plays back what the sink plays
    pa_cvolume volume;
    bool mute;
};

void readSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    if (eol == 0 && info != nullptr) {
        static_cast<std::vector<Source>*>(data)->push_back(
            {info->index, info->name != nullptr ? info->name : "",
             info->monitor_of_sink == PA_INVALID_INDEX, info->volume, info->mute != 0});
    }
}

// Not capped at 1: a source amplified past 100 % must read as such, or muting and unmuting it
// would give it back quieter than it was. Every volume a user sets (below 256 times the norm) is
// a float exactly, so it comes back to the unit.
float level(const pa_cvolume& volume) {
    return static_cast<float>(pa_cvolume_avg(&volume)) / PA_VOLUME_NORM;
}

// The channels scaled so that their average is `level`, up to the server's maximum, keeping the
// balance between them; all alike when they were all silent.
pa_cvolume scaledTo(pa_cvolume volume, float level) {
    constexpr double loudest = static_cast<double>(PA_VOLUME_MAX) / PA_VOLUME_NORM;
    const std::uint64_t target =
        level > 0.0f ? static_cast<std::uint64_t>(
                           std::llround(std::min<double>(level, loudest) * PA_VOLUME_NORM))
                     : 0;
    const std::uint64_t average = pa_cvolume_avg(&volume);
    if (average == 0) {
        pa_cvolume_set(&volume, volume.channels, static_cast<pa_volume_t>(target));
        return volume;
    }
    for (unsigned channel = 0; channel < volume.channels; ++channel) {
        volume.values[channel] = static_cast<pa_volume_t>(
            std::min<std::uint64_t>(volume.values[channel] * target / average, PA_VOLUME_MAX));
    }
    return volume;
}

// The sources as the last `devices` call found them, kept current by this object's own writes.
class PulseInputs final : public AudioDevices {
  public:
    explicit PulseInputs(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}

    // One request for every source at once: a tick reads several properties of each.
    std::vector<Device> devices() override {
        std::vector<Source> sources;
        if (!connection_->run([&](pa_context* context) {
                return pa_context_get_source_info_list(context, readSource, &sources);
            })) {
            sources.clear();  // a list cut off by a time-out is no list
        }
        std::vector<Device> ids;
        for (const Source& source : sources) {
            ids.push_back(source.index);
        }
        std::lock_guard lock(mutex_);
        sources_ = std::move(sources);
        return ids;
    }

    bool hasInput(Device device) override {
        std::lock_guard lock(mutex_);
        const Source* source = find(device);
        return source != nullptr && source->input;
    }

    std::optional<std::string> uid(Device device) override {
        std::lock_guard lock(mutex_);
        const Source* source = find(device);
        return source != nullptr ? std::optional(source->name) : std::nullopt;
    }

    bool hasProperty(Device device, Property property) override {
        std::lock_guard lock(mutex_);
        const Source* source = find(device);
        return source != nullptr &&
               (property == Property::mute || pa_cvolume_valid(&source->volume) != 0);
    }

    // The server lets clients set every source's mute and volume.
    bool isSettable(Device device, Property property) override {
        return hasProperty(device, property);
    }

    std::optional<float> volume(Device device) override {
        std::lock_guard lock(mutex_);
        const Source* source = find(device);
        if (source == nullptr || pa_cvolume_valid(&source->volume) == 0) {
            return std::nullopt;
        }
        return level(source->volume);
    }

    // A source that the last look found so already is left alone: while muted, every tick
    // mutes every source again, and each write waits for the server.
    void setMute(Device device, bool muted) override {
        {
            std::lock_guard lock(mutex_);
            if (const Source* source = find(device); source != nullptr && source->mute == muted) {
                return;
            }
        }
        const bool done = connection_->run([&](pa_context* context) {
            return pa_context_set_source_mute_by_index(context, device, muted ? 1 : 0, nullptr,
                                                       nullptr);
        });
        std::lock_guard lock(mutex_);
        if (Source* source = find(device); done && source != nullptr) {
            source->mute = muted;
        }
    }

    void setVolume(Device device, float volume) override {
        pa_cvolume channels;
        {
            std::lock_guard lock(mutex_);
            const Source* source = find(device);
            if (source == nullptr || pa_cvolume_valid(&source->volume) == 0) {
                return;
            }
            channels = scaledTo(source->volume, volume);
        }
        const bool done = connection_->run([&](pa_context* context) {
            return pa_context_set_source_volume_by_index(context, device, &channels, nullptr,
                                                         nullptr);
        });
        std::lock_guard lock(mutex_);
        if (Source* source = find(device); done && source != nullptr) {
            source->volume = channels;
        }
    }

  private:
    Source* find(Device device) {
        const auto it = std::find_if(sources_.begin(), sources_.end(),
                                     [&](const Source& source) { return source.index == device; });
        return it != sources_.end() ? &*it : nullptr;
    }

    const std::shared_ptr<PulseConnection> connection_;
    std::mutex mutex_;  // guards sources_
    std::vector<Source> sources_;
};

}  // namespace

std::unique_ptr<AudioDevices> pulseInputs(std::shared_ptr<PulseConnection> connection) {
    return std::make_unique<PulseInputs>(std::move(connection));
}

}  // namespace brindlex
