#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <brindlex/audio/pulse_audio.hpp>

#include "pulse_connection.hpp"

namespace brindlex {

namespace {

using Device = AudioDevices::Device;

// What the app reads of a source.
struct Source {
    Device index;
    std::string name;
    bool input;  // not the monitor of a sink, which plays back what the sink plays
    pa_cvolume volume;
    bool mute;

    friend bool operator==(const Source& one, const Source& other) {
        const auto values = [](const Source& source) {
            return std::vector<pa_volume_t>(source.volume.values,
                                            source.volume.values + source.volume.channels);
        };
        return one.index == other.index && one.name == other.name && one.input == other.input &&
               one.mute == other.mute && values(one) == values(other);
    }
};

Source sourceOf(const pa_source_info& info) {
    return {info.index, info.name != nullptr ? info.name : "",
            info.monitor_of_sink == PA_INVALID_INDEX, info.volume, info.mute != 0};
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

// What is known of the sources: the last look's list, kept current by the server's events and
// the app's own writes. Shared with the callbacks of requests under way, which may end after the
// PulseInputs. It changes only on the loop thread, in the order of the server's answers, so that
// an older answer never overwrites a newer one; it is read from any thread.
class KnownSources : public std::enable_shared_from_this<KnownSources> {
  public:
    // On the loop thread: these report a change to the watchers.
    void replace(std::vector<Source> sources) {
        change([&](std::vector<Source>& known) {
            const bool changed = known != sources;
            known = std::move(sources);
            return changed;
        });
    }
    void put(const Source& source) {
        change([&](std::vector<Source>& known) {
            Source* found = find(known, source.index);
            if (found == nullptr) {
                known.push_back(source);
                return true;
            }
            return std::exchange(*found, source) != source;
        });
    }
    void erase(Device device) {
        change([&](std::vector<Source>& known) {
            return std::erase_if(known, [&](const Source& s) { return s.index == device; }) > 0;
        });
    }
    // On the loop thread, once the server has carried out the app's own write: not reported, so
    // that the write's own event, which finds the source as written, is no news either.
    template <class Write>
    void wrote(Device device, const Write& write) {
        std::lock_guard lock(mutex_);
        if (Source* source = find(sources_, device)) {
            write(*source);
        }
    }

    // From any thread: what `read` gives of the device's source, null when it is unknown.
    template <class Read>
    auto read(Device device, const Read& read) {
        std::lock_guard lock(mutex_);
        return read(find(sources_, device));
    }
    std::vector<Device> devices() {
        std::lock_guard lock(mutex_);
        std::vector<Device> ids;
        for (const Source& source : sources_) {
            ids.push_back(source.index);
        }
        return ids;
    }

    // From any thread but the loop's.
    AudioWatch watch(AudioDevices::Handler handler) {
        std::lock_guard lock(watchersMutex_);
        const int id = nextWatcher_++;
        watchers_.emplace(id, std::move(handler));
        return AudioWatch([weak = weak_from_this(), id] {
            if (const auto self = weak.lock()) {
                std::lock_guard lock(self->watchersMutex_);
                self->watchers_.erase(id);
            }
        });
    }

  private:
    static Source* find(std::vector<Source>& sources, Device device) {
        const auto it = std::find_if(sources.begin(), sources.end(),
                                     [&](const Source& source) { return source.index == device; });
        return it != sources.end() ? &*it : nullptr;
    }

    template <class Change>
    void change(const Change& change) {
        {
            std::lock_guard lock(mutex_);
            if (!change(sources_)) {
                return;
            }
        }
        std::lock_guard lock(watchersMutex_);
        for (const auto& [id, handler] : watchers_) {
            handler();
        }
    }

    std::mutex mutex_;  // guards sources_
    std::vector<Source> sources_;
    std::mutex watchersMutex_;  // held while handlers run, so that a cancelled watch stays quiet
    std::map<int, AudioDevices::Handler> watchers_;
    int nextWatcher_ = 0;
};

// A look at every source: what it finds becomes what is known once the list is complete, on the
// loop thread.
struct ListLook {
    std::shared_ptr<KnownSources> known;
    std::vector<Source> found;
    bool complete = false;

    static void read(pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* look = static_cast<ListLook*>(data);
        if (eol == 0 && info != nullptr) {
            look->found.push_back(sourceOf(*info));
        } else if (eol > 0) {
            look->complete = true;
            look->known->replace(look->found);
        }
    }
};

// On the loop thread, or with the loop locked: a look that nobody waits for.
void lookAtAll(pa_context* context, const std::shared_ptr<KnownSources>& known) {
    auto look = std::make_shared<ListLook>(ListLook{known, {}, false});
    PulseConnection::whenDone(pa_context_get_source_info_list(context, ListLook::read, look.get()),
                              [look](bool) {});
}

// On the loop thread: what is known follows the server. A source that changed is read again (a
// source's events do not say what changed, and come for much the app does not read: the put
// reports only a change of what it keeps); a server that goes takes its sources with it.
void follow(pa_context* context, const PulseEvent& event,
            const std::shared_ptr<KnownSources>& known) {
    switch (event.kind) {
        case PulseEvent::Kind::connected:
            lookAtAll(context, known);
            return;
        case PulseEvent::Kind::disconnected:
            known->replace({});
            return;
        case PulseEvent::Kind::changed:
            break;
    }
    if ((event.type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
        known->erase(event.index);
        return;
    }
    PulseConnection::whenDone(pa_context_get_source_info_by_index(
                                  context, event.index,
                                  [](pa_context*, const pa_source_info* info, int eol, void* data) {
                                      if (eol == 0 && info != nullptr) {
                                          static_cast<KnownSources*>(data)->put(sourceOf(*info));
                                      }
                                  },
                                  known.get()),
                              [known](bool) {});
}

// The sources as the server's events tell them. Reads answer from what is known; only `devices`
// and the writes make requests, each from the calling thread, which must not be the loop's.
class PulseInputs final : public AudioDevices {
  public:
    explicit PulseInputs(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)),
          events_(connection_->subscribe(
              PA_SUBSCRIPTION_MASK_SOURCE,
              [known = known_](pa_context* context, const PulseEvent& event) {
                  follow(context, event, known);
              })) {
        // A connection made already tells no `connected`: the first look is this one.
        connection_->ifConnected([this](pa_context* context) { lookAtAll(context, known_); });
    }

    // One request for every source at once.
    std::vector<Device> devices() override {
        ListLook look{known_, {}, false};
        if (!connection_->run([&](pa_context* context) {
                return pa_context_get_source_info_list(context, ListLook::read, &look);
            }) ||
            !look.complete) {
            return {};  // a list cut off by a time-out is no list
        }
        std::vector<Device> ids;
        for (const Source& source : look.found) {
            ids.push_back(source.index);
        }
        return ids;
    }

    std::vector<Device> knownDevices() override { return known_->devices(); }

    bool hasInput(Device device) override {
        return known_->read(
            device, [](const Source* source) { return source != nullptr && source->input; });
    }

    std::optional<std::string> uid(Device device) override {
        return known_->read(device, [](const Source* source) {
            return source != nullptr ? std::optional(source->name) : std::nullopt;
        });
    }

    bool hasProperty(Device device, Property property) override {
        return known_->read(device, [&](const Source* source) {
            return source != nullptr &&
                   (property == Property::mute || pa_cvolume_valid(&source->volume) != 0);
        });
    }

    // The server lets clients set every source's mute and volume.
    bool isSettable(Device device, Property property) override {
        return hasProperty(device, property);
    }

    std::optional<float> volume(Device device) override {
        return known_->read(device, [](const Source* source) -> std::optional<float> {
            if (source == nullptr || pa_cvolume_valid(&source->volume) == 0) {
                return std::nullopt;
            }
            return level(source->volume);
        });
    }

    std::optional<bool> muted(Device device) override {
        return known_->read(device, [](const Source* source) {
            return source != nullptr ? std::optional(source->mute) : std::nullopt;
        });
    }

    // A source known to be so already is left alone: while muted, every tick mutes every
    // source again, and each write waits for the server.
    void setMute(Device device, bool muted) override {
        if (known_->read(device, [&](const Source* source) {
                return source != nullptr && source->mute == muted;
            })) {
            return;
        }
        write(
            device,
            [&](pa_context* context, pa_context_success_cb_t done, void* data) {
                return pa_context_set_source_mute_by_index(context, device, muted ? 1 : 0, done,
                                                           data);
            },
            [&](Source& source) { source.mute = muted; });
    }

    void setVolume(Device device, float volume) override {
        const auto channels =
            known_->read(device, [&](const Source* source) -> std::optional<pa_cvolume> {
                if (source == nullptr || pa_cvolume_valid(&source->volume) == 0) {
                    return std::nullopt;
                }
                return scaledTo(source->volume, volume);
            });
        if (!channels) {
            return;
        }
        write(
            device,
            [&](pa_context* context, pa_context_success_cb_t done, void* data) {
                return pa_context_set_source_volume_by_index(context, device, &*channels, done,
                                                             data);
            },
            [&](Source& source) { source.volume = *channels; });
    }

    AudioWatch watchDevices(Handler handler) override { return known_->watch(std::move(handler)); }

  private:
    // Runs the write that `issue` starts and, once the server has carried it out, applies it to
    // what is known on the loop thread, in its place among the server's answers.
    template <class Issue, class Apply>
    void write(Device device, const Issue& issue, const Apply& apply) {
        struct Written {
            KnownSources& known;
            Device device;
            const Apply& apply;
        } written{*known_, device, apply};
        connection_->run([&](pa_context* context) {
            return issue(
                context,
                [](pa_context*, int success, void* data) {
                    const auto* written = static_cast<Written*>(data);
                    if (success != 0) {
                        written->known.wrote(written->device, written->apply);
                    }
                },
                &written);
        });
    }

    const std::shared_ptr<PulseConnection> connection_;
    const std::shared_ptr<KnownSources> known_ = std::make_shared<KnownSources>();
    AudioWatch events_;  // last: the events stop before the rest goes
};

}  // namespace

std::unique_ptr<AudioDevices> pulseInputs(std::shared_ptr<PulseConnection> connection) {
    return std::make_unique<PulseInputs>(std::move(connection));
}

}  // namespace brindlex
