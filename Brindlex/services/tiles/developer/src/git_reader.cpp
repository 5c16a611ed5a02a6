/*
 * Asks long-running helper processes about git working trees, one line of JSON per request and one
 * per answer. statuses() reads the trees in one request to together_, in order, and puts the
 * results at the places the trees were given in. A tree whose read hangs moves to apart_ with a
 * time before which it is left alone; after that, a later call queues readApart(), which asks
 * apartReader_ in the background. The call after the reply has come takes it from apart_. mutex_
 * guards apart_ and hangs_, which the queue and the callers share.
 */
#include <brindlex/tiles-developer/git_reader.hpp>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

using nlohmann::json;
using Failure = HelperProcess::Failure;

// Names no tree, so no answer line is due and statuses() sends it without reading. It carries its
// own line end, which ask() adds to other requests.
constexpr std::string_view noTrees = "{\"status\":[]}\n";

// Doubles the wait with each hang: one hang gives firstBackOff, two give twice that, three give
// four times. The loop stops at longestBackOff, so a large count can't overflow the wait.
Clock::Duration backOff(unsigned hangs) {
    Clock::Duration wait = HelperGitReader::firstBackOff;
    for (unsigned i = 1; i < hangs && wait < HelperGitReader::longestBackOff; ++i) {
        wait *= 2;
    }
    return std::min<Clock::Duration>(wait, HelperGitReader::longestBackOff);
}

}  // namespace

HelperGitReader::HelperGitReader(std::string program, std::chrono::milliseconds limit,
                                 const Clock& clock)
    : program_(std::move(program)),
      limit_(limit),
      clock_(clock),
      together_(Command{program_, {"serve"}, std::nullopt, std::nullopt}),
      apartReader_(Command{program_, {"serve"}, std::nullopt, std::nullopt}),
      apartQueue_("vesk.git.apart", clock) {}

HelperGitReader::~HelperGitReader() {
    stop();  // the reads apart still queued then end at once
}

// Sends a request and reads the first answer to it; next() reads the others. The request is sent a
// second time at most, and not after a timeout, which would double the wait.
HelperGitReader::Reply HelperGitReader::ask(HelperProcess& reader, const char* what,
                                            const json& request) {
    // A folder's name may hold bytes that aren't UTF-8, on which dump() would throw by default.
    // Without indentation the JSON has no line break, so the request stays one line.
    const std::string line = request.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    for (int attempt = 0;; ++attempt) {
        const auto before = reader.pid();
        bool started = false;
        vesk::expected<std::string, Failure> answer = vesk::unexpected(Failure::ended);
        if (const auto sent = reader.send(line, limit_); !sent) {
            answer = vesk::unexpected(sent.error());
        } else {
            started = reader.pid() != before;
            answer = readAnswer(reader, what);
        }
        // A reader that ended itself after its last answer, as the request reached it, takes no
        // more: another one does.
        if (!answer && answer.error() == Failure::ended && before && !started && attempt == 0) {
            continue;
        }
        return replyOf(std::move(answer));
    }
}

HelperGitReader::Reply HelperGitReader::next(HelperProcess& reader, const char* what) {
    return replyOf(readAnswer(reader, what));
}

vesk::expected<std::string, Failure> HelperGitReader::readAnswer(HelperProcess& reader,
                                                                 const char* what) const {
    auto line = reader.readLine(limit_);
    if (!line && line.error() == Failure::timedOut) {
        // "timed out: %{public}s %{public}s", as for every tool
        Log::extras.error("timed out: " + program_ + " " + what);
    }
    return line;
}

HelperGitReader::Reply HelperGitReader::replyOf(vesk::expected<std::string, Failure> line) {
    if (line) {
        return {Outcome::read, std::move(*line)};
    }
    // A reader that can't start or was stopped says nothing about the tree. Any other failure, a
    // timeout or a reader that ended, counts against the tree being read.
    const bool failed = line.error() == Failure::notStarted || line.error() == Failure::stopped;
    return {failed ? Outcome::failed : Outcome::hung, {}};
}

std::optional<std::string> HelperGitReader::topLevel(const std::string& folder) {
    const Reply reply = ask(together_, "top-level", {{"top-level", folder}});
    // With exceptions off, a malformed line parses to a discarded value, which is no string and so
    // gives nullopt.
    const json top =
        reply.outcome == Outcome::read ? json::parse(reply.line, nullptr, false) : json(nullptr);
    if (!top.is_string() || top.get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return top.get<std::string>();
}

std::vector<GitReader::TreeStatus> HelperGitReader::statuses(
    const std::vector<std::string>& topLevels) {
    std::vector<TreeStatus> found(topLevels.size());
    std::vector<std::size_t> together;  // of the trees read together, their places
    const auto now = clock_.now();
    {
        const std::set<std::string, std::less<>> asked(topLevels.begin(), topLevels.end());
        std::lock_guard lock(mutex_);
        // Forgets trees that no longer count, except while a read is under way: that entry keeps a
        // second read from being queued if the tree comes back.
        std::erase_if(apart_, [&](const auto& entry) {
            return !asked.contains(entry.first) && !entry.second.reading;
        });
        std::erase_if(hangs_, [&](const auto& entry) { return !asked.contains(entry.first); });
        for (std::size_t i = 0; i < topLevels.size(); ++i) {
            const std::string& top = topLevels[i];
            const auto apart = apart_.find(top);
            if (apart == apart_.end()) {
                together.push_back(i);
                continue;
            }
            // Takes the reply out, so that one hang is counted once.
            if (const auto reply = std::exchange(apart->second.reply, std::nullopt)) {
                if (reply->outcome != Outcome::hung) {
                    // Read, or unreadable as any tree may be: back among the others.
                    found[i] = {reply->outcome == Outcome::read ? gitStatus(reply->line)
                                                                : std::nullopt};
                    apart_.erase(apart);
                    continue;
                }
                apart->second.due = now + backOff(++hangs_[top]);
            }
            // reading is set before the task is queued, so later calls don't queue the tree again
            // while it waits.
            if (!apart->second.reading && !(now < apart->second.due)) {
                apart->second.reading = true;
                apartQueue_.async([this, top] { readApart(top); });
            }
            found[i].apart = true;
        }
    }
    if (together.empty() && together_.pid()) {
        // None to read: the reader lets go of the trees it watches.
        static_cast<void>(together_.send(noTrees, limit_));
    }
    // After a hang, the trees not yet read go to a reader started anew.
    for (std::size_t at = 0; at < together.size();) {
        // Of three trees where the second hangs, the first is read, the second set apart, and a
        // new request names the third alone.
        json names = json::array();
        for (std::size_t k = at; k < together.size(); ++k) {
            names.push_back(topLevels[together[k]]);
        }
        Reply reply = ask(together_, "status", {{"status", std::move(names)}});
        for (;;) {
            TreeStatus& status = found[together[at]];
            if (reply.outcome == Outcome::failed) {
                return found;  // stopped, or no reader can start: none of the rest is read
            }
            if (reply.outcome == Outcome::hung) {
                // setApart() locks mutex_ itself; the lock above has ended by now, so no slow read
                // holds it.
                setApart(topLevels[together[at]]);
                status.apart = true;
            } else {
                status.status = gitStatus(reply.line);
            }
            ++at;
            if (reply.outcome == Outcome::hung || at == together.size()) {
                break;
            }
            reply = next(together_, "status");
        }
    }
    return found;
}

void HelperGitReader::stop() {
    together_.stop();
    apartReader_.stop();
}

void HelperGitReader::setApart(const std::string& top) {
    std::lock_guard lock(mutex_);
    apart_[top] =
        Apart{.due = clock_.now() + backOff(++hangs_[top]), .reading = false, .reply = {}};
}

void HelperGitReader::readApart(const std::string& top) {
    // Asked without the lock, as the answer may take up to limit_.
    Reply reply = ask(apartReader_, "status", {{"status", json::array({top})}});
    std::lock_guard lock(mutex_);
    if (const auto apart = apart_.find(top); apart != apart_.end()) {
        apart->second.reading = false;
        apart->second.reply = std::move(reply);
    }
}

}  // namespace brindlex
