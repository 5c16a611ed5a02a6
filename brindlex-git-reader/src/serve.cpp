#include "serve.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <ostream>
#include <set>

#include <nlohmann/json.hpp>

namespace brindlex {

namespace {

using nlohmann::json;

using SteadyClock = std::chrono::steady_clock;

constexpr auto quiet = std::chrono::milliseconds(200);
// While requests come at least this often (the app asks every 10 s while a phone listens), what
// the kernel notes is taken in as it comes; after that the reader sleeps until the next request,
// which takes in what waited in the kernel's queue.
constexpr auto attentive = std::chrono::seconds(30);
// Far more than any request of the app: a longer line ends the reader.
constexpr std::size_t maxRequest = std::size_t{16} << 20;

// The next line of the input, or none at its end; until `listenUntil`, what the kernel notes of the
// trees meanwhile is taken in as it comes, each time followed by `quiet`.
std::optional<std::string> nextRequest(int input, std::string& pending, WorkTreeWatch& watch,
                                       SteadyClock::time_point listenUntil) {
    auto listenFrom = SteadyClock::time_point::min();
    for (;;) {
        if (const auto end = pending.find('\n'); end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        if (pending.size() > maxRequest) {
            return std::nullopt;
        }
        const auto now = SteadyClock::now();
        const bool listen = now >= listenFrom && now < listenUntil;
        const bool later = now < listenFrom && listenFrom < listenUntil;
        std::array<pollfd, 2> fds{pollfd{input, POLLIN, 0},
                                  pollfd{listen ? watch.fd() : -1, POLLIN, 0}};
        const auto wait =
            later ? static_cast<int>(
                        std::chrono::ceil<std::chrono::milliseconds>(listenFrom - now).count())
                  : -1;
        if (::poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR) {
            return std::nullopt;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            watch.collect();
            listenFrom = now + quiet;
        }
        if (fds[0].revents != 0) {
            std::array<char, 65536> buffer;
            const ssize_t n = ::read(input, buffer.data(), buffer.size());
            if (n > 0) {
                pending.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                return std::nullopt;
            }
        }
    }
}

// The text of a value, or none when it holds text that is no UTF-8.
std::optional<std::string> dumped(const json& value) {
    try {
        return value.dump();
    } catch (const json::type_error&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> stateText(const GitWorkTree& tree) {
    const auto divergence = tree.divergence ? json{{"ahead", tree.divergence->ahead},
                                                   {"behind", tree.divergence->behind}}
                                            : json(nullptr);
    return dumped({{"branch", tree.branch ? json(*tree.branch) : json(nullptr)},
                   {"upstream", tree.upstream},
                   {"divergence", divergence},
                   {"changed", tree.changed},
                   {"conflicted", tree.conflicted},
                   {"untracked", tree.untracked}});
}

void serve(const Libgit2Reader& reader, WorkTreeWatch& watch, std::size_t readsPerLife, int input,
           std::ostream& out) {
    // The state last read of each tree that has stayed unchanged since, as its answer.
    std::map<std::string, std::string, std::less<>> known;
    std::size_t reads = 0;
    const auto status = [&](const std::string& top) -> std::string {
        if (const auto last = known.find(top); last != known.end() && watch.unchanged(top)) {
            return last->second;
        }
        known.erase(top);
        // Watched first: a change made while the tree is read shows at the next request.
        watch.watch(top, [&](std::size_t limit) { return reader.folders(top, limit); });
        ++reads;
        const auto tree = reader.status(top);
        const auto text = tree ? stateText(*tree) : std::nullopt;
        if (!text) {
            return "null";
        }
        if (watch.unchanged(top)) {
            known.emplace(top, *text);
        }
        return *text;
    };
    std::string pending;
    auto listenUntil = SteadyClock::time_point::min();
    while (reads < readsPerLife) {
        const auto line = nextRequest(input, pending, watch, listenUntil);
        listenUntil = SteadyClock::now() + attentive;
        if (!line) {
            return;
        }
        const json request = json::parse(*line, nullptr, false);
        const auto folder = request.is_object() ? request.find("top-level") : request.end();
        const auto tops = request.is_object() ? request.find("status") : request.end();
        if (folder != request.end() && folder->is_string()) {
            const auto top = reader.topLevel(folder->get<std::string>());
            out << (top ? dumped(*top).value_or("null") : "null") << '\n';
        } else if (tops != request.end() && tops->is_array()) {
            watch.collect();
            std::set<std::string, std::less<>> asked;
            for (const json& top : *tops) {
                if (!top.is_string()) {
                    out << "null" << std::endl;
                    continue;
                }
                asked.insert(top.get<std::string>());
                out << status(top.get<std::string>()) << std::endl;
            }
            watch.keepOnly(asked);
            std::erase_if(known, [&](const auto& entry) { return !asked.contains(entry.first); });
        } else {
            out << "null\n";
        }
        out.flush();
    }
}

}  // namespace brindlex
