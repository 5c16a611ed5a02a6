// The app's side of the picture reader against the reader this build made, with its limits: the
// pictures that got past every header check before, made here in a few lines, a reader that is
// killed at its deadline, ends for its limits or is ended from outside, and a stop while a picture
// is in progress.

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QByteArray>
#include <QImage>

#include <brindlex/pictures-doubles/picture_fixtures.hpp>
#include <brindlex/pictures/picture_reader.hpp>

namespace brindlex {
namespace {

using namespace std::chrono_literals;
using Access = TestAccess<PictureReader>;

// Only the tests of the deadline itself set one that a loaded machine could miss.
PictureReader::Limits limits(std::function<void(PictureReader::Limits&)> change) {
    auto limits = patientLimits();
    change(limits);
    return limits;
}

// A tile picture: a whole JPEG no larger than the phone's grid at three pixels a point.
PictureRequest tilePicture(const QByteArray& jpeg) {
    auto request = mirrorFrameRequest(jpeg);
    request.largest = {2868, 1320};
    return request;
}

// A progressive JPEG of 4096 × 4096 pixels whose 20,000 scans each pass over every block: 800 KB
// that take a decoder some 25 s.
const QByteArray& endlessScans() {
    static const QByteArray jpeg = progressiveJpeg({4096, 4096}, 1, 20000);
    return jpeg;
}

// Whether the process ended within the limit: gone, or a zombie that its parent reaps only when it
// next looks.
bool endedWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto ended = [pid] {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        return !std::getline(stat, line) || line.substr(line.rfind(')') + 2, 1) == "Z";
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// What the app may grow by for a picture, in MB: its answer of at most 15 MB, and what the
// sanitizers keep beside it (ThreadSanitizer shadows each byte with four).
#if defined(__SANITIZE_THREAD__)
constexpr double memoryAllowance = 128;
#else
constexpr double memoryAllowance = 64;
#endif

// Each picture of an attacker's set as the caller it aims at reads it: the app gets nothing, or
// only the small picture it asked for, and its own memory stays where it was.
TEST(PictureReader, AnswersEachPictureThatGotPastTheHeaderWithASmallPictureOrNone) {
    struct Case {
        const char* name;
        PictureRequest request;
        PictureOutcome outcome;
        QSize size;
    };
    const QByteArray cmyk = progressiveJpeg({4096, 4096}, 4, 1);
    ASSERT_LT(cmyk.size(), 1000);
    const Case cases[] = {
        // 512 MiB of comment: more than the reader's address space may take.
        {"a compressed SVG with a comment of 512 MiB as artwork",
         artworkRequest(compressedSvgWithComment(512u << 20)),
         PictureOutcome::none,
         {}},
        {"a 16-bit PNG of 4096 x 4096 as artwork",
         artworkRequest(uniformPng({4096, 4096}, 16)),
         PictureOutcome::picture,
         {300, 300}},
        {"a progressive CMYK JPEG of 4096 x 4096 as a mirror frame",
         mirrorFrameRequest(cmyk),
         PictureOutcome::picture,
         {1945, 1945}},
        {"the same as a tile picture", tilePicture(cmyk), PictureOutcome::over, {4096, 4096}},
        {"an icon file that says 16 x 16 and holds a PNG of 5700 x 5700",
         iconRequest(iconFileHolding(uniformPng({5700, 5700}, 8), {16, 16})),
         PictureOutcome::picture,
         {80, 80}},
        // Past the reader's processor time.
        {"a progressive JPEG of 20,000 scans as artwork",
         artworkRequest(endlessScans()),
         PictureOutcome::none,
         {}},
        {"the same as a mirror frame",
         mirrorFrameRequest(endlessScans()),
         PictureOutcome::none,
         {}},
    };
    // Patient, so that the limits on the reader's own process end what they end, and the pictures
    // it can draw come, whatever else this machine runs meanwhile.
    PictureReader reader(builtPictureReader(), patientLimits());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureAnswer answer;
        const double growth =
            peakGrowthMegabytes([&] { answer = reader.read(PictureRequest(c.request)); });
        EXPECT_EQ(answer.outcome, c.outcome);
        EXPECT_EQ(answer.size, c.size);
        // Far below what any of them decodes to (130 MB to 1.6 GB), had the app decoded it.
        EXPECT_LT(growth, memoryAllowance) << "MB";
    }
}

TEST(PictureReader, KeepsOneReaderRunningFromPictureToPicture) {
    PictureReader reader(builtPictureReader(), limits([](auto& l) { l.idle = 300ms; }));
    std::vector<pid_t> readers;
    for (int i = 0; i < 3; ++i) {
        const auto answer = reader.read(mirrorFrameRequest(jpegPicture({200, 100})));
        EXPECT_EQ(answer.outcome, PictureOutcome::picture);
        EXPECT_EQ(answer.image.size(), QSize(200, 100));
        readers.push_back(Access::readers(reader).at(0));
    }
    // One process for all: a picture after another starts none.
    EXPECT_EQ(readers, std::vector(3, readers[0]));
    EXPECT_EQ(Access::readers(reader).size(), 1u);
    // Given nothing for its rest, it ends; the next picture starts another.
    EXPECT_TRUE(endedWithin(readers[0], 5s));
    EXPECT_TRUE(Access::readers(reader).empty());
    EXPECT_EQ(reader.read(mirrorFrameRequest(jpegPicture({20, 10}))).image.size(), QSize(20, 10));
}

TEST(PictureReader, KillsAReaderAtItsDeadlineAndStartsAnotherForTheNextPicture) {
    // Each picture's time holds its reader's start too: the deadline leaves room for one on a
    // loaded machine, and is still an eighth of what the endless scans take.
    PictureReader reader(builtPictureReader(), limits([](auto& l) {
                             l.deadline = 3s;
                             l.processorTime = 60s;
                         }));
    ASSERT_EQ(reader.read(mirrorFrameRequest(jpegPicture({20, 10}))).outcome,
              PictureOutcome::picture);
    const pid_t first = Access::readers(reader).at(0);
    EXPECT_EQ(reader.read(artworkRequest(endlessScans())).outcome, PictureOutcome::none);
    EXPECT_TRUE(endedWithin(first, 5s));
    EXPECT_EQ(reader.read(mirrorFrameRequest(jpegPicture({20, 10}))).outcome,
              PictureOutcome::picture);
    EXPECT_NE(Access::readers(reader).at(0), first);
}

TEST(PictureReader, StartsAnotherReaderWhenOneIsEndedFromOutside) {
    PictureReader reader(builtPictureReader(), patientLimits());
    ASSERT_EQ(reader.read(mirrorFrameRequest(jpegPicture({20, 10}))).outcome,
              PictureOutcome::picture);
    const pid_t first = Access::readers(reader).at(0);
    ::kill(first, SIGKILL);
    // Once it has ended: a picture given to a reader in its last moments is answered with none.
    ASSERT_TRUE(endedWithin(first, 60s));
    EXPECT_EQ(reader.read(mirrorFrameRequest(jpegPicture({20, 10}))).outcome,
              PictureOutcome::picture);
    EXPECT_NE(Access::readers(reader).at(0), first);
}

// The kernel's limits end the reader long before the app's deadline would.
TEST(PictureReader, HoldsEachReaderToItsProcessorTimeAndAddressSpace) {
    struct Case {
        const char* name;
        std::function<void(PictureReader::Limits&)> limits;
        PictureRequest request;
    };
    const Case cases[] = {
        {"a second of processor time for endless scans", [](auto& l) { l.processorTime = 1s; },
         artworkRequest(endlessScans())},
        {"64 MB for a picture of 128 MB", [](auto& l) { l.memoryMegabytes = 64; },
         artworkRequest(uniformPng({4096, 4096}, 16))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PictureReader reader(builtPictureReader(), limits([&](auto& l) {
                                 c.limits(l);
                                 l.deadline = 120s;
                             }));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(reader.read(PictureRequest(c.request)).outcome, PictureOutcome::none);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
    }
}

TEST(PictureReader, AnswersEveryPictureWithNoneAtOnceWhenStopped) {
    std::promise<PictureAnswer> inProgress;
    std::atomic<int> waitingAnswered = 0;
    PictureReader reader(builtPictureReader(), limits([](auto& l) {
                             l.deadline = 120s;
                             l.processorTime = 120s;
                             l.readers = 1;
                         }));
    reader.read(artworkRequest(endlessScans()),
                [&](PictureAnswer answer) { inProgress.set_value(std::move(answer)); });
    for (int i = 0; i < 3; ++i) {
        reader.read(mirrorFrameRequest(jpegPicture({20, 10})), [&](PictureAnswer answer) {
            EXPECT_EQ(answer.outcome, PictureOutcome::none);
            ++waitingAnswered;
        });
    }
    while (Access::readers(reader).empty()) {
        std::this_thread::sleep_for(5ms);
    }
    const pid_t busy = Access::readers(reader).at(0);
    std::this_thread::sleep_for(200ms);  // well into its picture

    reader.stop();
    EXPECT_EQ(waitingAnswered, 3);
    auto answer = inProgress.get_future();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(answer.get().outcome, PictureOutcome::none);
    EXPECT_TRUE(endedWithin(busy, 10s));
    EXPECT_EQ(reader.read(mirrorFrameRequest(jpegPicture({20, 10}))).outcome, PictureOutcome::none);
}

TEST(PictureReader, DropsTheOldestPictureOfAFullLineAndRunsNoMoreReadersThanAllowed) {
    std::vector<int> answered;
    std::mutex mutex;
    PictureReader reader(builtPictureReader(), limits([](auto& l) {
                             l.deadline = 120s;
                             l.processorTime = 120s;
                             l.readers = 2;
                             l.waiting = 3;
                         }));
    const auto read = [&](int i) {
        reader.read(artworkRequest(endlessScans()), [&, i](PictureAnswer) {
            std::lock_guard lock(mutex);
            answered.push_back(i);
        });
    };
    read(0);
    read(1);
    while (Access::readers(reader).size() < 2) {
        std::this_thread::sleep_for(5ms);
    }
    for (int i = 2; i < 7; ++i) {
        read(i);
    }
    {
        // Two taken by the readers, three in line: the two oldest in line answered with none.
        std::lock_guard lock(mutex);
        EXPECT_EQ(answered, (std::vector<int>{2, 3}));
    }
    EXPECT_EQ(Access::readers(reader).size(), 2u);
    reader.stop();
}

}  // namespace
}  // namespace brindlex
