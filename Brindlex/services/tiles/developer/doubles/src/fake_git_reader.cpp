/*
 * Notes each question under one mutex and answers it from functions that the test supplies and may
 * swap between questions. Each question copies its function under the lock and calls the copy
 * after releasing it, so an answer may call back into the fake. Stopping only sets a flag:
 * questions after it are still noted and answered.
 */
#include <brindlex/tiles-developer-doubles/fake_git_reader.hpp>

namespace brindlex {

std::optional<std::string> FakeGitReader::topLevel(const std::string& folder) {
    TopLevel answer;
    {
        std::lock_guard lock(mutex_);
        asked_.push_back("top-level " + folder);
        answer = topLevel_;
    }
    // Unlocked: an answer may move the test's clock, or ask what was asked.
    return answer ? answer(folder) : std::nullopt;
}

std::vector<GitReader::TreeStatus> FakeGitReader::statuses(
    const std::vector<std::string>& topLevels) {
    Status answer;
    {
        std::lock_guard lock(mutex_);
        for (const auto& top : topLevels) {
            asked_.push_back("status " + top);
        }
        // One copy serves the whole batch, so an `answer` call made midway affects only later
        // questions.
        answer = status_;
    }
    std::vector<TreeStatus> found;
    for (const auto& top : topLevels) {
        found.push_back(answer ? answer(top) : TreeStatus{});
    }
    return found;
}

void FakeGitReader::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
}

void FakeGitReader::answer(TopLevel topLevel, Status status) {
    std::lock_guard lock(mutex_);
    topLevel_ = std::move(topLevel);
    status_ = std::move(status);
}

std::vector<std::string> FakeGitReader::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

bool FakeGitReader::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace brindlex
