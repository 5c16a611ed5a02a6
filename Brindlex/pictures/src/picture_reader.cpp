#include <brindlex/pictures/picture_reader.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include <vesk/util/fd.hpp>
#include <vesk/util/thread_name.hpp>

#include <brindlex/runtime/resources.hpp>
#include <brindlex/runtime/subprocess.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* readerName = "brindlex-picture-reader";

// A mirror frame's pixels pass in a few reads rather than hundreds.
constexpr int bufferSize = 1024 * 1024;

int availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

template <class T>
std::span<const char> bytesOf(const T& value) {
    return {reinterpret_cast<const char*>(&value), sizeof value};
}

// The answer its header begins, with the room its bytes go to; none when that room cannot be had.
std::optional<std::span<char>> roomFor(const PictureRequest& request,
                                       const wire::AnswerHeader& header, PictureAnswer& answer) {
    answer.outcome = header.outcome;
    answer.size = {header.width, header.height};
    if (header.length == 0) {
        return std::span<char>();
    }
    if (request.output != PictureOutput::pixels) {
        answer.encoded = QByteArray(header.length, Qt::Uninitialized);
        return std::span<char>(answer.encoded.data(), header.length);
    }
    answer.image = QImage(answer.size, static_cast<QImage::Format>(header.imageFormat));
    if (answer.image.isNull()) {
        return std::nullopt;
    }
    return std::span<char>(reinterpret_cast<char*>(answer.image.bits()),
                           static_cast<std::size_t>(answer.image.sizeInBytes()));
}

}  // namespace

struct PictureReader::State {
    State(std::string program, Limits limits) : program(std::move(program)), limits(limits) {}

    struct Job {
        PictureRequest request;
        Done done;
    };

    const std::string program;
    const Limits limits;
    // Readable once stopped: wakes every lane out of its wait on a reader.
    const vesk::util::Fd stopped{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

    std::mutex mutex;  // guards what follows
    std::condition_variable work;
    std::deque<Job> waiting;
    // Lanes between taking a picture and having its answer: the others take the next at once.
    std::size_t busyLanes = 0;
    bool stopping = false;
    std::vector<std::unique_ptr<Lane>> lanes;
};

// One thread and the reader it keeps running: takes the pictures in line one after another.
class PictureReader::Lane {
  public:
    explicit Lane(State& state) : state_(state), thread_([this] { run(); }) {}
    ~Lane() { thread_.join(); }
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;

    pid_t readerProcess() const { return process_; }

  private:
    void run();
    // The next picture in line, once there is one; none once stopped. A reader given nothing for
    // the idle limit meanwhile is let go.
    std::optional<State::Job> next();
    PictureAnswer answer(const PictureRequest& request);
    // Sends the request's parts to the running reader as it takes them and reads its answer, by
    // the deadline.
    PictureAnswer exchange(const PictureRequest& request,
                           std::array<std::span<const char>, 2> sending);
    bool startReader();
    // Kills the reader, whatever it is doing, or lets it end as its input ends.
    void endReader(bool kill);

    State& state_;
    std::optional<Subprocess> reader_;  // the lane's thread's alone
    std::atomic<pid_t> process_{0};
    std::thread thread_;  // last: starts once the rest exists
};

void PictureReader::Lane::run() {
    vesk::util::name_this_thread("brindlex-picture");
    while (auto job = next()) {
        auto answered = answer(job->request);
        {
            // Free before its caller hears: a caller that asks again at once finds this lane.
            std::lock_guard lock(state_.mutex);
            --state_.busyLanes;
        }
        job->done(std::move(answered));
    }
    endReader(true);
}

std::optional<PictureReader::State::Job> PictureReader::Lane::next() {
    std::unique_lock lock(state_.mutex);
    const auto ready = [this] { return state_.stopping || !state_.waiting.empty(); };
    if (reader_ && !state_.work.wait_for(lock, state_.limits.idle, ready)) {
        endReader(false);  // rested: it ends as its input does
    }
    state_.work.wait(lock, ready);
    if (state_.stopping) {
        return std::nullopt;
    }
    auto job = std::move(state_.waiting.front());
    state_.waiting.pop_front();
    ++state_.busyLanes;
    return job;
}

bool PictureReader::Lane::startReader() {
    const auto& limits = state_.limits;
    reader_ = Subprocess::spawn(
        Command{state_.program,
                {"--processor-seconds=" + std::to_string(limits.processorTime.count()),
                 "--memory-megabytes=" + std::to_string(limits.memoryMegabytes)},
                std::nullopt,
                std::nullopt},
        Subprocess::Output::pipe, Subprocess::Input::socket);
    if (!reader_) {
        return false;
    }
    ::setsockopt(reader_->input(), SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    ::fcntl(reader_->output(), F_SETPIPE_SZ, bufferSize);
    process_ = reader_->pid();
    return true;
}

void PictureReader::Lane::endReader(bool kill) {
    if (!reader_) {
        return;
    }
    if (kill) {
        reader_->signalGroup(SIGKILL);
    }
    reader_.reset();  // its input ends, and it is reaped in the background once it has ended
    process_ = 0;
}

PictureAnswer PictureReader::Lane::answer(const PictureRequest& request) {
    const auto header = wire::headerOf(request);
    // What the reader would refuse, and end on, is not sent.
    if (!wire::requestOf(header)) {
        return {};
    }
    // One that ended while it waited (killed from outside, or for want of memory) is not given the
    // picture.
    if (reader_ && reader_->tryWait()) {
        endReader(false);
    }
    if (!reader_ && !startReader()) {
        return {};
    }
    return exchange(
        request, {bytesOf(header),
                  request.file.empty()
                      ? std::span<const char>(reinterpret_cast<const char*>(request.bytes.data()),
                                              request.bytes.size())
                      : std::span<const char>(request.file)});
}

PictureAnswer PictureReader::Lane::exchange(const PictureRequest& request,
                                            std::array<std::span<const char>, 2> sending) {
    std::size_t sendingAt = 0;
    wire::AnswerHeader answered{};
    std::span<char> receiving{reinterpret_cast<char*>(&answered), sizeof answered};
    bool headerRead = false;
    PictureAnswer result;
    const auto deadline = Clock::now() + state_.limits.deadline;

    // Whatever goes wrong, the reader may be anywhere in its work: it is not given another.
    const auto fail = [this] {
        endReader(true);
        return PictureAnswer{};
    };
    for (;;) {
        while (sendingAt < sending.size() && sending[sendingAt].empty()) {
            ++sendingAt;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            return fail();
        }
        std::array<pollfd, 3> fds{
            pollfd{state_.stopped.get(), POLLIN, 0}, pollfd{reader_->output(), POLLIN, 0},
            pollfd{sendingAt < sending.size() ? reader_->input() : -1, POLLOUT, 0}};
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) {
            return fail();
        }
        if (ready <= 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            return fail();
        }
        if (fds[2].revents != 0) {
            auto& part = sending[sendingAt];
            // A reader that has just ended fails the send rather than raising SIGPIPE.
            const ssize_t n =
                ::send(reader_->input(), part.data(), part.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return fail();
            }
            if (n > 0) {
                part = part.subspan(static_cast<std::size_t>(n));
            }
        }
        if (fds[1].revents == 0) {
            continue;
        }
        const ssize_t n = ::read(reader_->output(), receiving.data(), receiving.size());
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return fail();  // it ended: its limits, or a fault of a decoder's
        }
        if (n < 0) {
            continue;
        }
        receiving = receiving.subspan(static_cast<std::size_t>(n));
        if (!receiving.empty()) {
            continue;
        }
        if (!headerRead) {
            headerRead = true;
            // Nothing is set aside for an answer before it is known to fit the request, nor
            // taken from a reader that answers before it has read the whole request.
            if (sendingAt < sending.size() || !wire::answerFits(request, answered)) {
                return fail();
            }
            const auto body = roomFor(request, answered, result);
            if (!body) {
                return fail();
            }
            receiving = *body;
            if (!receiving.empty()) {
                continue;
            }
        }
        return result;
    }
}

PictureReader::Limits PictureReader::standardLimits() {
    return {.deadline = 5s,
            .processorTime = 3s,
            .memoryMegabytes = 384,
            .readers = std::clamp(availableProcessors() - 1, 1, 4),
            .waiting = 64,
            .idle = 60s};
}

PictureReader::PictureReader(std::string program, Limits limits)
    : state_(std::make_unique<State>(std::move(program), limits)) {}

PictureReader::~PictureReader() {
    stop();
    std::vector<std::unique_ptr<Lane>> lanes;
    {
        std::lock_guard lock(state_->mutex);
        lanes = std::move(state_->lanes);
    }
    lanes.clear();  // joins their threads, which end at once once stopped
}

void PictureReader::read(PictureRequest request, Done done) {
    std::optional<State::Job> dropped;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stopping) {
            state_->waiting.push_back({std::move(request), std::move(done)});
            if (state_->waiting.size() > state_->limits.waiting) {
                dropped = std::move(state_->waiting.front());
                state_->waiting.pop_front();
            }
            // Another lane only for a picture that no free one will take.
            const std::size_t free = state_->lanes.size() - state_->busyLanes;
            if (state_->waiting.size() > free &&
                state_->lanes.size() < static_cast<std::size_t>(state_->limits.readers)) {
                state_->lanes.push_back(std::make_unique<Lane>(*state_));
            } else {
                state_->work.notify_one();
            }
        } else {
            dropped = State::Job{std::move(request), std::move(done)};
        }
    }
    if (dropped) {
        dropped->done({});
    }
}

PictureAnswer PictureReader::read(PictureRequest request) {
    std::promise<PictureAnswer> answered;
    auto answer = answered.get_future();
    read(std::move(request),
         [&answered](PictureAnswer picture) { answered.set_value(std::move(picture)); });
    return answer.get();
}

std::vector<PictureAnswer> PictureReader::read(std::vector<PictureRequest> requests) {
    struct Answers {
        std::mutex mutex;
        std::condition_variable done;
        std::size_t left;
        std::vector<PictureAnswer> answers;
    };
    const auto answers = std::make_shared<Answers>();
    answers->left = requests.size();
    answers->answers.resize(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        read(std::move(requests[i]), [answers, i](PictureAnswer picture) {
            std::lock_guard lock(answers->mutex);
            answers->answers[i] = std::move(picture);
            if (--answers->left == 0) {
                answers->done.notify_all();
            }
        });
    }
    std::unique_lock lock(answers->mutex);
    answers->done.wait(lock, [&] { return answers->left == 0; });
    return std::move(answers->answers);
}

void PictureReader::stop() {
    std::deque<State::Job> waiting;
    {
        std::lock_guard lock(state_->mutex);
        if (std::exchange(state_->stopping, true)) {
            return;
        }
        waiting.swap(state_->waiting);
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->stopped.get(), &one, sizeof one);
    state_->work.notify_all();
    for (auto& job : waiting) {
        job.done({});
    }
}

std::vector<pid_t> PictureReader::readerProcesses() const {
    std::lock_guard lock(state_->mutex);
    std::vector<pid_t> processes;
    for (const auto& lane : state_->lanes) {
        if (const pid_t process = lane->readerProcess(); process != 0) {
            processes.push_back(process);
        }
    }
    return processes;
}

std::string pictureReaderPath() {
    const auto helpers = helperFolder();
    return helpers ? (*helpers / readerName).string() : std::string();
}

}  // namespace brindlex
