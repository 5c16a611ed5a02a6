#include "peer.hpp"

#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace hook {
namespace {

constexpr std::string_view TCP_TABLE = "/proc/self/net/tcp";
// A socket in TIME_WAIT is listed with uid 0: it belongs to nobody any more.
constexpr std::string_view TIME_WAIT = "06";

// An IPv4 end as the table writes it: the address's four bytes as one hexadecimal number, taken
// in the order they lie in memory, then the port ("0100007F:1F90" on a little-endian machine).
struct EndText {
    char text[16];
    std::string_view view() const { return text; }
};

EndText end_text(const sockaddr_in& end) {
    EndText out{};
    std::snprintf(out.text, sizeof out.text, "%08X:%04X", end.sin_addr.s_addr,
                  static_cast<unsigned>(ntohs(end.sin_port)));
    return out;
}

// The line's fields, separated by blanks: "sl", local end, remote end, state, queues, timer,
// retransmits, uid, and more.
class Fields {
  public:
    explicit Fields(std::string_view line) : rest_(line) {}
    std::string_view next() {
        const std::size_t start = rest_.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            return {};
        }
        rest_.remove_prefix(start);
        const std::size_t end = std::min(rest_.find(' '), rest_.size());
        const std::string_view field = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return field;
    }

  private:
    std::string_view rest_;
};

std::optional<uid_t> decimal(std::string_view text) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return static_cast<uid_t>(value);
}

// The owner of the socket listed with these two ends, when `line` lists it.
std::optional<uid_t> owner_in(std::string_view line, std::string_view local,
                              std::string_view remote) {
    Fields fields(line);
    fields.next();
    if (fields.next() != local || fields.next() != remote || fields.next() == TIME_WAIT) {
        return std::nullopt;
    }
    for (int skipped = 0; skipped < 3; ++skipped) {
        fields.next();
    }
    return decimal(fields.next());
}

// The owner of the socket whose local end is `local` and whose remote end is `remote`, from the
// table's text.
std::optional<uid_t> table_owner(std::string_view local, std::string_view remote) {
    const int fd = ::open(TCP_TABLE.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<uid_t> owner;
    char buffer[65536];
    std::size_t kept = 0;  // the start of a line that the last read cut off
    for (;;) {
        const ssize_t n = ::read(fd, buffer + kept, sizeof buffer - kept);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        std::string_view text(buffer, kept + static_cast<std::size_t>(n));
        for (std::size_t end; !owner && (end = text.find('\n')) != std::string_view::npos;) {
            owner = owner_in(text.substr(0, end), local, remote);
            text.remove_prefix(end + 1);
        }
        // A line longer than the whole buffer is none that the system writes.
        if (owner || text.size() == sizeof buffer) {
            break;
        }
        std::memmove(buffer, text.data(), text.size());
        kept = text.size();
    }
    ::close(fd);
    return owner;
}

// The same through the socket-diagnostics interface. None also when the interface is missing.
std::optional<uid_t> diag_owner(const sockaddr_in& local, const sockaddr_in& remote) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        return std::nullopt;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0U;
    request.body.id.idiag_sport = local.sin_port;
    request.body.id.idiag_dport = remote.sin_port;
    request.body.id.idiag_src[0] = local.sin_addr.s_addr;
    request.body.id.idiag_dst[0] = remote.sin_addr.s_addr;
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;

    std::optional<uid_t> owner;
    alignas(nlmsghdr) char reply[8192];
    // The system answers while it takes the request, so the reply is there at once.
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel),
                 sizeof kernel) == static_cast<ssize_t>(sizeof request)) {
        const ssize_t n = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
        if (n > 0 && NLMSG_OK(header, static_cast<std::size_t>(n)) &&
            header->nlmsg_type == SOCK_DIAG_BY_FAMILY && header->nlmsg_seq == 1 &&
            header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (found->idiag_state != TCP_SYN_RECV && found->idiag_state != TCP_TIME_WAIT) {
                owner = found->idiag_uid;
            }
        }
    }
    ::close(fd);
    return owner;
}

}  // namespace

std::optional<uid_t> peer_owner(int fd, Lookup how) {
    sockaddr_in ours{};
    sockaddr_in theirs{};
    socklen_t size = sizeof ours;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &size) != 0 ||
        ours.sin_family != AF_INET) {
        return std::nullopt;
    }
    size = sizeof theirs;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &size) != 0 ||
        theirs.sin_family != AF_INET) {
        return std::nullopt;
    }
    // The server's side has the two ends the other way round.
    if (how == Lookup::diag) {
        return diag_owner(theirs, ours);
    }
    return table_owner(end_text(theirs).view(), end_text(ours).view());
}

bool served_by_own_user(int fd) {
    std::optional<uid_t> owner = peer_owner(fd, Lookup::diag);
    if (!owner) {
        owner = peer_owner(fd, Lookup::table);
    }
    return owner && *owner == ::geteuid();
}

}  // namespace hook
