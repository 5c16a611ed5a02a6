#pragma once

// Whose server answers on the port of hook.json. The file outlives an app that quit without
// stopping, and then any local user may listen on its port: such a stranger must not receive the
// hook JSON (tool inputs, prompts, the token) nor answer a permission request.

#include <sys/types.h>

#include <optional>

namespace hook {

// Two ways to the system's table of TCP sockets, where the server's side of a connection is listed
// with its owner's uid.
enum class Lookup {
    // Asked for that one socket through the socket-diagnostics interface: a lookup by its two
    // ends. It lists a connection not yet accepted, and one in TIME_WAIT, without their owner.
    diag,
    // Read from the table's text, /proc/self/net/tcp, until the socket's line turns up. The system
    // walks every bucket of its connection table to write it: milliseconds, where the rest of the
    // command's run takes one.
    table,
};

// The uid that owns the other end of the connected IPv4 socket `fd`; none when `how` cannot tell.
std::optional<uid_t> peer_owner(int fd, Lookup how);

// Whether the other end of `fd` belongs to this process's user: asked through the diagnostics
// interface, and read from the table's text only when that cannot tell.
bool served_by_own_user(int fd);

}  // namespace hook
