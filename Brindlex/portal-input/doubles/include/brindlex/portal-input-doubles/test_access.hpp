#pragma once

#include <cstddef>

#include <brindlex/portal-input/portal_input_poster.hpp>
#include <brindlex/runtime/test_access.hpp>

namespace brindlex {

template <>
struct TestAccess<PortalInputPoster> {
    // Whether every event posted so far has been answered by the portal: none waits, none is on
    // its way. From the main thread.
    static bool idle(PortalInputPoster& poster);
    // How many calls wait to be sent. From any thread.
    static std::size_t waiting(PortalInputPoster& poster);
    // Types by this map, as if the compositor had given it. Before the first character.
    static void useKeymap(PortalInputPoster& poster, KeymapKeysyms keymap);
};

}  // namespace brindlex
