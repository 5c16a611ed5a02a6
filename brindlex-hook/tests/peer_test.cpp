/*
 * Checks that the owner of the far side of a loopback TCP connection is found from the client's
 * socket, by both lookup methods, and that served_by_own_user agrees with them. Connection builds
 * both ends in one thread under a chosen file-system uid; a socket that was never connected covers
 * the case with no owner.
 */
#include "peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace hook {
namespace {

// A connection over 127.0.0.1 to a server that `owner` runs: a new socket, and the one that accept
// makes, belong to the file-system uid of the thread that makes them.
struct Connection {
    explicit Connection(uid_t owner) {
        // setfsuid returns the previous uid, which is put back once all three sockets exist, so
        // the rest of the test runs under its own.
        const auto own = static_cast<uid_t>(::setfsuid(owner));
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        // The kernel completes the handshake through the listen backlog, so this returns before
        // accept4 is called and one thread can do both.
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), size), 0);
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::setfsuid(own);
    }
    ~Connection() {
        for (const int fd : {listener, client, server}) {
            ::close(fd);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int listener = -1;
    int client = -1;
    int server = -1;
};

TEST(Peer, BothLookupsFindTheOwnerOfTheServersSide) {
    std::vector<uid_t> owners{::geteuid()};
    if (::geteuid() == 0) {
        owners.push_back(65534);  // another user: only root can make a socket for one
    }
    for (const uid_t owner : owners) {
        SCOPED_TRACE(owner);
        const Connection connection(owner);
        ASSERT_GE(connection.server, 0);
        EXPECT_EQ(peer_owner(connection.client, Lookup::diag), owner);
        EXPECT_EQ(peer_owner(connection.client, Lookup::table), owner);
        // Run as root, the owners are 0 and 65534, and this expects true and then false; run as
        // another user, the single case expects true.
        EXPECT_EQ(served_by_own_user(connection.client), owner == ::geteuid());
    }
}

TEST(Peer, AnUnconnectedSocketHasNoOwner) {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(peer_owner(socket, Lookup::diag), std::nullopt);
    EXPECT_EQ(peer_owner(socket, Lookup::table), std::nullopt);
    EXPECT_FALSE(served_by_own_user(socket));
    ::close(socket);
}

}  // namespace
}  // namespace hook
