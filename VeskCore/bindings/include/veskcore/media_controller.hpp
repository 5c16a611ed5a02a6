#pragma once

#include <veskcore/records.hpp>

namespace veskcore {

// Media commands from phones, called on the core's threads.
class MediaController {
  public:
    virtual ~MediaController() = default;

    virtual void perform(MediaCommandRecord command) = 0;
};

}  // namespace veskcore
