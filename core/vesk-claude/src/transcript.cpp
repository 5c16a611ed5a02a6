#include <vesk/agent/claude/transcript.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <vesk/agent/claude/describe.hpp>
#include <vesk/agent/claude/hub.hpp>
#include <vesk/proto/json.hpp>
#include <vesk/util/utf8.hpp>

#include "transcript_line.hpp"

namespace vesk::agent::claude {

namespace fs = std::filesystem;

namespace {

// Session ids come from phones; only this form can never name anything but a file of its own.
bool valid_session_id(std::string_view id) {
    if (id.empty() || id.size() > 64)
        return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-';
    });
}

// Whole components, so that "projects-old/x" is not inside "projects"; both paths are canonical.
bool strictly_inside(const fs::path& folder, const fs::path& path) {
    auto p = path.begin();
    for (const fs::path& component : folder) {
        if (p == path.end() || *p != component)
            return false;
        ++p;
    }
    return p != path.end();
}

// Opened first, then checked by the opened file's own path, every link resolved: neither ".." nor
// a link, even one changed after the check, can lead out of the folder.
std::optional<transcript::OpenTranscript> open_inside(const fs::path& folder,
                                                      const fs::path& candidate) {
    auto opened = transcript::OpenTranscript::open(candidate);
    if (!opened)
        return std::nullopt;
    const auto real = opened->real_path();
    if (!real || !strictly_inside(folder, *real))
        return std::nullopt;
    return opened;
}

}  // namespace

std::optional<transcript::OpenTranscript> AgentHub::transcript_path(std::string_view session_id) {
    if (!valid_session_id(session_id) || !has_session(session_id))
        return std::nullopt;
    if (!sessions_dir_)
        return std::nullopt;
    fs::path sessions = *sessions_dir_;
    if (!sessions.has_filename())
        sessions = sessions.parent_path();  // a trailing separator
    const fs::path claude_dir = sessions.parent_path();
    if (claude_dir.empty())
        return std::nullopt;
    std::error_code ec;
    const fs::path projects = fs::canonical(claude_dir / "projects", ec);
    if (ec)
        return std::nullopt;

    std::optional<std::string> reported;
    {
        auto state = lock();
        const auto found = state->sessions.find(session_id);
        if (found == state->sessions.end())
            return std::nullopt;
        reported = found->second.transcript_path;
    }

    // When the session said where its transcript is, nothing else is tried: a search could turn
    // up a file that the session never wrote.
    if (reported)
        return open_inside(projects, *reported);

    const std::string file_name = std::string(session_id) + ".jsonl";
    fs::directory_iterator entries(projects, ec);
    if (ec)
        return std::nullopt;
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec)
            break;
        if (auto opened = open_inside(projects, entries->path() / file_name))
            return opened;
    }
    return std::nullopt;
}

namespace transcript {

std::optional<OpenTranscript> OpenTranscript::open(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    OpenTranscript opened(path, fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return opened;
}

OpenTranscript::OpenTranscript(OpenTranscript&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

OpenTranscript& OpenTranscript::operator=(OpenTranscript&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        path_ = std::move(other.path_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

OpenTranscript::~OpenTranscript() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<fs::path> OpenTranscript::real_path() const {
    std::error_code ec;
    fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd_), ec);
    if (ec || !real.is_absolute())
        return std::nullopt;
    return real;
}

namespace {

// Reads up to `limit` bytes from `offset` on, fewer where the file ends. The buffer is not
// zero-filled first: for the largest window that would cost as much as the read.
bool read_at(int fd, std::uint64_t offset, std::size_t limit, std::unique_ptr<char[]>& buffer,
             std::size_t& capacity, std::size_t& length) {
    if (capacity < limit) {
        buffer.reset(new char[limit]);
        capacity = limit;
    }
    length = 0;
    while (length < limit) {
        const ssize_t n =
            ::pread(fd, buffer.get() + length, limit - length, static_cast<off_t>(offset + length));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        length += static_cast<std::size_t>(n);
    }
    return true;
}

// The messages of the lines in `text`, in file order, appended to `out`.
void read_lines(std::string_view text, std::vector<Message>& out) {
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (auto message = read_line(line))
            out.push_back(std::move(*message));
    }
}

// The items that the messages make: the texts of consecutive replies join into one, since a
// turn's tool calls and results between them show no text.
std::vector<proto::HistoryItem> join(const std::vector<Message>& messages) {
    std::vector<proto::HistoryItem> items;
    for (const Message& m : messages) {
        if (m.role == proto::HistoryRole::assistant && !items.empty() &&
            items.back().role == proto::HistoryRole::assistant) {
            items.back().text += "\n\n";
            items.back().text += m.text;
        } else {
            items.push_back(proto::HistoryItem{m.role, m.text});
        }
    }
    return items;
}

// The newest items that fit the count and the budget, oldest first.
std::vector<proto::HistoryItem> choose(const std::vector<proto::HistoryItem>& items) {
    std::vector<proto::HistoryItem> chosen;
    std::size_t spent = 0;
    std::string written;
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        if (chosen.size() == HISTORY_MAX_ITEMS)
            break;
        std::string text = hub::truncate(it->text, HISTORY_TEXT_MAX);
        written.clear();
        proto::json::write_string(written, text);
        const std::size_t cost = written.size() + HISTORY_ITEM_OVERHEAD;
        if (spent + cost > HISTORY_BUDGET)
            break;
        spent += cost;
        chosen.push_back(proto::HistoryItem{it->role, std::move(text)});
    }
    std::reverse(chosen.begin(), chosen.end());
    return chosen;
}

}  // namespace

std::vector<proto::HistoryItem> read_history(const fs::path& path) {
    const auto opened = OpenTranscript::open(path);
    if (!opened)
        return {};
    return read_history(*opened);
}

std::vector<proto::HistoryItem> read_history(const OpenTranscript& transcript) {
    const int fd = transcript.fd();
    struct stat info {};
    const std::uint64_t size =
        ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

    // A larger window holds the smaller one's lines unchanged (Claude Code only appends), so each
    // window reads and scans only what lies before the lines already scanned. `lines_from` is
    // where those lines begin: just after the first line feed of the last window read, or at the
    // window's end when it had none, in which case its bytes belong to one line that began
    // earlier and are read again.
    std::vector<Message> messages;
    std::uint64_t lines_from = 0;
    bool first = true;
    std::unique_ptr<char[]> buffer;
    std::size_t capacity = 0;
    std::string repaired;
    for (std::uint64_t window = HISTORY_FIRST_WINDOW;;
         window = std::min(window * 2, HISTORY_MAX_WINDOW)) {
        const bool from_start = window >= size;
        const std::uint64_t offset = from_start ? 0 : size - window;
        // The first window reads to the end of the file, which may have grown since its size was
        // taken; never more than the window, though.
        const std::size_t limit = static_cast<std::size_t>(first ? window : lines_from - offset);
        first = false;
        std::size_t length = 0;
        if (!read_at(fd, offset, limit, buffer, capacity, length))
            return {};
        std::string_view text = util::valid_utf8({buffer.get(), length}, repaired);

        std::vector<Message> earlier;
        if (from_start) {
            read_lines(text, earlier);
        } else {
            const std::size_t first_newline = text.find('\n');
            if (first_newline != std::string_view::npos) {
                read_lines(text.substr(first_newline + 1), earlier);
                lines_from = offset + first_newline + 1;
            } else {
                lines_from = offset + length;
            }
        }
        earlier.insert(earlier.end(), std::make_move_iterator(messages.begin()),
                       std::make_move_iterator(messages.end()));
        messages = std::move(earlier);

        std::vector<proto::HistoryItem> chosen = choose(join(messages));
        if (from_start || chosen.size() >= HISTORY_MAX_ITEMS || window >= HISTORY_MAX_WINDOW) {
            return chosen;
        }
    }
}

}  // namespace transcript

}  // namespace vesk::agent::claude
