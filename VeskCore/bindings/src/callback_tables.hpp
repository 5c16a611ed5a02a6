#pragma once

// The app's half of the four callback interfaces: the handle map of each, and the table of entry
// points through which the core calls the objects in it.

#include <vesk_ffi/vesk_ffi.h>
#include <veskcore/agent_listener.hpp>
#include <veskcore/client_listener.hpp>
#include <veskcore/extras_handler.hpp>
#include <veskcore/media_controller.hpp>

#include "handle_map.hpp"

namespace veskcore {

// One map per interface, made on first use and kept for the life of the process: the core may
// call in from its own threads until the very end.
template <class Interface>
HandleMap<Interface>& handleMap() {
    static auto* const map = new HandleMap<Interface>();
    return *map;
}

// Tables in static storage, never freed: the core keeps only the pointer.
const AgentListenerVTable& agentListenerVTable();
const ClientListenerVTable& clientListenerVTable();
const ExtrasHandlerVTable& extrasHandlerVTable();
const MediaControllerVTable& mediaControllerVTable();

}  // namespace veskcore
