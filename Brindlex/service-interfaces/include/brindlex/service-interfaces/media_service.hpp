#pragma once

#include <functional>
#include <optional>

#include <veskcore/media_controller.hpp>
#include <veskcore/records.hpp>

namespace brindlex {

// What the controller needs of the media service: it serves the agent's MediaController and
// reports every new state, with the artwork's JPEG when there is one, on the main thread.
class MediaService : public veskcore::MediaController {
  public:
    using Change = std::function<void(veskcore::MediaStateRecord state,
                                      std::optional<veskcore::Bytes> artworkJpeg)>;

    ~MediaService() override;

    // Before `start`, once.
    virtual void onChange(Change change) = 0;
    virtual void start() = 0;
};

}  // namespace brindlex
