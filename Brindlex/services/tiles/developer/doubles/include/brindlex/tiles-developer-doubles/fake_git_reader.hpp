#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <brindlex/tiles-developer/git_reader.hpp>

namespace brindlex {

// The test double of GitReader: reads nothing, notes each question ("top-level FOLDER",
// "status TOP") and answers as the test says. Safe from any thread.
class FakeGitReader final : public GitReader {
  public:
    using TopLevel = std::function<std::optional<std::string>(const std::string& folder)>;
    using Status = std::function<TreeStatus(const std::string& top)>;

    // None given: no folder is in a working tree, and no tree can be read.
    explicit FakeGitReader(TopLevel topLevel = {}, Status status = {})
        : topLevel_(std::move(topLevel)), status_(std::move(status)) {}

    std::optional<std::string> topLevel(const std::string& folder) override;
    std::vector<TreeStatus> statuses(const std::vector<std::string>& topLevels) override;
    void stop() override;

    // The answers from now on.
    void answer(TopLevel topLevel, Status status);
    // The questions so far, in order.
    std::vector<std::string> asked() const;
    bool stopped() const;

  private:
    mutable std::mutex mutex_;
    TopLevel topLevel_;
    Status status_;
    std::vector<std::string> asked_;
    bool stopped_ = false;
};

}  // namespace brindlex
