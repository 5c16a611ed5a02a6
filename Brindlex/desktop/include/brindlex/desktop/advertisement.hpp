#pragma once

namespace brindlex {

// A service announced on the local network; destroying it withdraws the announcement.
class Advertisement {
  public:
    virtual ~Advertisement() = default;
};

}  // namespace brindlex
