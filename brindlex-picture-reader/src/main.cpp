// brindlex-picture-reader: decodes the pictures that come from outside the app (artwork and
// covers, application icons, a phone's mirror frames and tile pictures) and hands back only the
// small picture the app needs.
//
//   brindlex-picture-reader [--processor-seconds=N] [--memory-megabytes=N]
//
// Reads requests on its standard input, one after another, and writes one answer for each on its
// standard output, in the form of <brindlex/picture-reader/picture_request.hpp>, until its input
// ends (status 0). Status 2 for another command line or a request no app writes, 1 when its answer
// cannot be written.
//
// The app keeps it running, so that a phone's mirror frame costs no process start. Its own
// process holds what the app's may not: before it reads anything it limits its address space to
// what it has after start plus the megabytes given (384 by default), and before each picture its
// processor time to the seconds given (3 by default) more, past which the kernel ends it. The app
// ends it too, at a deadline of its own, and starts another for the next picture. A decoder that
// finds its way past every check a picture's header allows thus costs this process, never the
// app.

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <span>
#include <string_view>

#include <QGuiApplication>
#include <QThreadPool>

#include <brindlex/picture-reader/picture_request.hpp>

#include "picture_work.hpp"
#include "process_limits.hpp"

namespace {

using namespace std::chrono_literals;

enum class Read { whole, end, cut };

Read readExactly(int fd, std::span<char> into) {
    std::size_t filled = 0;
    while (filled < into.size()) {
        const ssize_t n = ::read(fd, into.data() + filled, into.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return filled == 0 && n == 0 ? Read::end : Read::cut;
        }
        filled += static_cast<std::size_t>(n);
    }
    return Read::whole;
}

bool writeAll(int fd, std::span<const char> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeAnswer(const brindlex::PictureAnswer& answer) {
    std::span<const char> body;
    if (!answer.image.isNull()) {
        body = {reinterpret_cast<const char*>(answer.image.constBits()),
                static_cast<std::size_t>(answer.image.sizeInBytes())};
    } else {
        body = {answer.encoded.constData(), static_cast<std::size_t>(answer.encoded.size())};
    }
    const brindlex::wire::AnswerHeader header{
        .outcome = answer.outcome,
        .unused = {},
        .width = answer.size.width(),
        .height = answer.size.height(),
        .imageFormat = static_cast<std::int32_t>(answer.image.format()),
        .length = static_cast<std::uint32_t>(body.size()),
    };
    return writeAll(STDOUT_FILENO, {reinterpret_cast<const char*>(&header), sizeof header}) &&
           writeAll(STDOUT_FILENO, body);
}

// The value of `--name=N`, when the argument is that option.
std::optional<long> option(std::string_view argument, std::string_view name) {
    if (!argument.starts_with(name) || argument.size() <= name.size() ||
        argument[name.size()] != '=') {
        return std::nullopt;
    }
    const std::string_view digits = argument.substr(name.size() + 1);
    long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || value < 1) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    brindlex::forbidCoreDumps();
    // One heap, and every picture-sized block given back to the system once freed: what one
    // picture took is not kept for the next, nor counted against its room.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);

    long processorSeconds = 3;
    long memoryMegabytes = 384;
    for (int i = 1; i < argc; ++i) {
        if (const auto seconds = option(argv[i], "--processor-seconds")) {
            processorSeconds = *seconds;
        } else if (const auto megabytes = option(argv[i], "--memory-megabytes")) {
            memoryMegabytes = *megabytes;
        } else {
            return 2;
        }
    }

    // Qt's offscreen platform: SVG text needs fonts, and no display is opened.
    int qtArgc = 3;
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    char* qtArgv[] = {argv[0], platform, offscreen, nullptr};
    const QGuiApplication application(qtArgc, qtArgv);
    // Each reader decodes on one processor; the app decides how many run at once.
    QThreadPool::globalInstance()->setMaxThreadCount(1);
    if (!brindlex::limitAddressSpace(static_cast<std::size_t>(memoryMegabytes) << 20)) {
        return 1;
    }

    for (;;) {
        brindlex::wire::RequestHeader header{};
        switch (readExactly(STDIN_FILENO, {reinterpret_cast<char*>(&header), sizeof header})) {
            case Read::end:
                return 0;
            case Read::cut:
                return 2;
            case Read::whole:
                break;
        }
        auto request = brindlex::wire::requestOf(header);
        if (!request) {
            return 2;
        }
        std::span<char> body;
        if (header.fromFile != 0) {
            request->file.resize(header.length);
            body = request->file;
        } else {
            request->bytes.resize(header.length);
            body = {reinterpret_cast<char*>(request->bytes.data()), request->bytes.size()};
        }
        if (readExactly(STDIN_FILENO, body) != Read::whole) {
            return 2;
        }
        brindlex::limitProcessorTime(std::chrono::seconds(processorSeconds));
        const auto answer = brindlex::answerPicture(*request);
        if (!writeAnswer(answer)) {
            return 1;
        }
        ::malloc_trim(0);
    }
}
