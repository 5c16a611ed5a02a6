#pragma once

namespace brindlex {

// The tiles of the menu's switches, which the controller has published again as soon as a switch
// changes rather than at their next tick. On the main thread.
class SwitchTiles {
  public:
    virtual ~SwitchTiles();

    // Publish the "input" and "prompts" tiles from the settings as they are now.
    virtual void publishInput() = 0;
    virtual void publishPrompts() = 0;
};

}  // namespace brindlex
