#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <brindlex/runtime/clock.hpp>
#include <brindlex/runtime/helper_process.hpp>
#include <brindlex/runtime/serial_queue.hpp>
#include <brindlex/runtime/test_access.hpp>
#include <brindlex/tiles-developer/developer_tiles.hpp>

namespace brindlex {

// What the git tile learns of git repositories. Used from one thread at a time
// ("vesk.extras.slow"), `stop` from any.
class GitReader {
  public:
    // A working tree's state at a tick: none when it could not be read, or when it is set apart.
    struct TreeStatus {
        std::optional<GitStatus> status;
        // Its read hung (or ended the reader) not long ago: it is read by itself for a while, and
        // its state is left out until such a read succeeds.
        bool apart = false;

        friend bool operator==(const TreeStatus&, const TreeStatus&) = default;
    };

    virtual ~GitReader() = default;

    // The top folder of the working tree that holds the folder, as git's rev-parse
    // --show-toplevel prints it; none outside a working tree or without an answer.
    virtual std::optional<std::string> topLevel(const std::string& folder) = 0;
    // The state of each working tree (given by its top folder), in the same order. The trees not
    // named are let go of.
    virtual std::vector<TreeStatus> statuses(const std::vector<std::string>& topLevels) = 0;
    // Ends the reads under way at once, and any after give nothing: for the app's quit.
    virtual void stop() = 0;
};

// The git reader as the app runs it: brindlex-git-reader serving request after request, so that a
// tick costs no process start, and a working tree in which nothing changed since its last read
// costs no read (the reader has the kernel watch it). Each answer has `limit`, as a tool run has;
// a reader that misses it or ends is killed, and the working tree it was reading is set apart: read
// by a reader of its own on a queue of its own, first after a back-off that doubles with each hang
// (from `firstBackOff` to `longestBackOff`), so that one that hangs holds up none of the others.
// A read apart that succeeds brings it back among them.
class HelperGitReader final : public GitReader {
  public:
    static constexpr std::chrono::seconds firstBackOff{60};
    static constexpr std::chrono::seconds longestBackOff{600};

    // `program` is brindlex-git-reader; `clock` outlives this.
    HelperGitReader(std::string program, std::chrono::milliseconds limit, const Clock& clock);
    ~HelperGitReader() override;

    std::optional<std::string> topLevel(const std::string& folder) override;
    std::vector<TreeStatus> statuses(const std::vector<std::string>& topLevels) override;
    void stop() override;

  private:
    friend struct TestAccess<HelperGitReader>;

    enum class Outcome { read, failed, hung };
    struct Reply {
        Outcome outcome;
        std::string line;
    };
    struct Apart {
        Clock::TimePoint due;  // of its next read apart
        bool reading = false;
        std::optional<Reply> reply;  // of the read apart that ended last
    };

    // One request to a reader and its first answer; one that ended between two requests (it
    // ends itself after so many reads) is asked again.
    Reply ask(HelperProcess& reader, const char* what, const nlohmann::json& request);
    // The rest of an answer, after the first line.
    Reply next(HelperProcess& reader, const char* what);
    // A reader's next line; a time-out is logged, as for every tool.
    vesk::expected<std::string, HelperProcess::Failure> readAnswer(HelperProcess& reader,
                                                                   const char* what) const;
    static Reply replyOf(vesk::expected<std::string, HelperProcess::Failure> line);
    // After a hang, on the tick's queue.
    void setApart(const std::string& top);
    // On the queue of the reads apart.
    void readApart(const std::string& top);

    const std::string program_;
    const std::chrono::milliseconds limit_;
    const Clock& clock_;
    HelperProcess together_;
    HelperProcess apartReader_;
    std::mutex mutex_;  // guards apart_, which the reads apart fill in
    std::map<std::string, Apart, std::less<>> apart_;
    // How often each tree asked for hung, while it is asked for: the longer its next back-off.
    std::map<std::string, unsigned, std::less<>> hangs_;
    // Last: destroyed first, it ends the reads apart, which use the fields.
    SerialQueue apartQueue_;
};

}  // namespace brindlex
