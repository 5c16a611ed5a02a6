/*
 * Asks for the space of mounts on worker threads, so that a call that hangs delays the caller for
 * a limited time only. ask() queues the questions and waits, while serve() takes them one by one
 * and makes the call with the mutex released. A question that overruns the limit is given up: its
 * thread is detached, another takes over the queue, and hung_ keeps the mount from being asked
 * again until the old call returns.
 */
#include "disk_space_asker.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <vesk/util/thread_name.hpp>

namespace vesk::agent::detail {

struct DiskSpaceAsker::Question {
    explicit Question(std::string m) : mount(std::move(m)) {}

    const std::string mount;
    // The limit runs from this moment, so time spent in the queue does not count against a mount.
    std::optional<std::chrono::steady_clock::time_point> taken;
    std::thread::id thread;  // the one that took it
    bool answered = false;
    // Nobody waits for the question any more, though its thread may still answer it.
    bool given_up = false;
    std::optional<DiskSpace> answer;
};

// Shared with the threads, which may outlive the asker.
struct DiskSpaceAsker::State {
    explicit State(SpaceOf f) : space_of(std::move(f)) {}

    const SpaceOf space_of;
    std::mutex mutex;
    std::condition_variable queued;  // a question was queued, or the asker closed
    std::condition_variable moved;   // a question was taken or answered
    std::deque<std::shared_ptr<Question>> queue;
    std::size_t idle = 0;
    bool closed = false;
};

DiskSpaceAsker::DiskSpaceAsker(SpaceOf space_of, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(std::move(space_of))), limit_(limit) {}

// Threads given up in ask() were detached and are not waited for here. Setting closed under the
// mutex keeps a thread from missing it between its check and its wait.
DiskSpaceAsker::~DiskSpaceAsker() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        state_->queue.clear();
    }
    state_->queued.notify_all();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

std::vector<std::optional<DiskSpace>> DiskSpaceAsker::ask(const std::vector<std::string>& mounts) {
    std::vector<std::shared_ptr<Question>> asked(mounts.size());
    std::unique_lock lock(state_->mutex);
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        // While the old call is still out, the mount gets no answer and ties up no second thread.
        // Once that call has returned, its stale answer is dropped and the mount is asked afresh.
        if (const auto hung = hung_.find(mounts[i]); hung != hung_.end()) {
            if (!hung->second->answered) {
                continue;
            }
            hung_.erase(hung);
        }
        asked[i] = std::make_shared<Question>(mounts[i]);
        state_->queue.push_back(asked[i]);
    }
    // Called with questions in the queue and none of the caller's running; false when no thread
    // will take them.
    const auto find_a_thread = [&] {
        if (state_->idle > 0) {
            state_->queued.notify_one();
            return true;
        }
        try {
            // The caller holds the mutex, so the new thread cannot take a question until ask()
            // waits.
            threads_.emplace_back([state = state_] { serve(state); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    };
    bool served = state_->queue.empty() || find_a_thread();
    while (served) {
        const auto running = std::find_if(asked.begin(), asked.end(), [](const auto& q) {
            return q && q->taken && !q->answered && !q->given_up;
        });
        if (running == asked.end()) {
            if (state_->queue.empty()) {
                break;
            }
            // A thread is about to take the next question.
            state_->moved.wait_for(lock, limit_);
            continue;
        }
        // Each hung mount can cost a full limit: with 2 seconds and two hung mounts served in
        // turn, ask() takes about 4 seconds.
        const auto until = *(*running)->taken + limit_;
        if (std::chrono::steady_clock::now() < until) {
            state_->moved.wait_until(lock, until);
            continue;
        }
        // Hung: it keeps its thread, let go, and the questions after it go to another.
        (*running)->given_up = true;
        const auto held = std::ranges::find_if(threads_, [&](const std::thread& thread) {
            return thread.get_id() == (*running)->thread;
        });
        // A thread detached after an earlier hang may have come back and taken this question; it
        // is no longer in the list.
        if (held != threads_.end()) {
            held->detach();
            threads_.erase(held);
        }
        hung_.insert_or_assign((*running)->mount, *running);
        served = state_->queue.empty() || find_a_thread();
    }
    // Questions are left only when no thread could be started; nobody would wait for their
    // answers.
    state_->queue.clear();
    std::vector<std::optional<DiskSpace>> out(mounts.size());
    for (std::size_t i = 0; i < mounts.size(); ++i) {
        // A question given up above still counts if its answer came while the others were being
        // served.
        if (asked[i] && asked[i]->answered) {
            out[i] = asked[i]->answer;
        }
    }
    return out;
}

void DiskSpaceAsker::serve(const std::shared_ptr<State>& state) {
    util::name_this_thread("vesk-disk-space");
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        // The condition is checked before sleeping, so a question queued before this thread got
        // here is taken without a wake-up.
        state->queued.wait(lock, [&] { return state->closed || !state->queue.empty(); });
        --state->idle;
        if (state->closed) {
            return;
        }
        const auto question = std::move(state->queue.front());
        state->queue.pop_front();
        question->taken = std::chrono::steady_clock::now();
        question->thread = std::this_thread::get_id();
        state->moved.notify_all();
        // The call may never return, and ask() needs the mutex to notice that the limit has
        // passed. The thread's own reference keeps the question alive after ask() has left.
        lock.unlock();
        auto answer = state->space_of(question->mount);
        lock.lock();
        question->answer = std::move(answer);
        question->answered = true;
        state->moved.notify_all();
        // Back from a hang, after another thread took over: one idle thread is enough.
        if (state->idle > 0) {
            return;
        }
    }
}

}  // namespace vesk::agent::detail
