#include <brindlex/services/remote_input.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <type_traits>

#include <QString>
#include <QTextBoundaryFinder>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

// The Mac virtual key codes of the named keys (the ANSI layout's).
const std::map<std::string, std::uint16_t, std::less<>>& keyCodes() {
    static const std::map<std::string, std::uint16_t, std::less<>> codes = [] {
        std::map<std::string, std::uint16_t, std::less<>> table = {
            {"return", 36},
            {"tab", 48},
            {"space", 49},
            {"delete", 51},
            {"forwarddelete", 117},
            {"escape", 53},
            {"left", 123},
            {"right", 124},
            {"up", 126},
            {"down", 125},
            {"home", 115},
            {"end", 119},
            {"pageup", 116},
            {"pagedown", 121},
        };
        constexpr std::uint16_t letters[26] = {0,  11, 8,  2,  14, 3, 5,  4,  34, 38, 40, 37, 46,
                                               45, 31, 35, 12, 15, 1, 17, 32, 9,  13, 7,  16, 6};
        for (int i = 0; i < 26; ++i) {
            table.emplace(std::string(1, static_cast<char>('a' + i)), letters[i]);
        }
        constexpr std::uint16_t digits[10] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
        for (int i = 0; i < 10; ++i) {
            table.emplace(std::string(1, static_cast<char>('0' + i)), digits[i]);
        }
        return table;
    }();
    return codes;
}

EventFlags flagsOf(const std::vector<std::string>& modifiers) {
    EventFlags flags = 0;
    for (const auto& modifier : modifiers) {
        if (modifier == "cmd") {
            flags |= flagCommand;
        } else if (modifier == "shift") {
            flags |= flagShift;
        } else if (modifier == "alt") {
            flags |= flagAlternate;
        } else if (modifier == "ctrl") {
            flags |= flagControl;
        }
    }
    return flags;
}

bool isRegionalIndicator(const QString& text, qsizetype at) {
    if (at + 1 >= text.size() || !text[at].isHighSurrogate()) {
        return false;
    }
    const char32_t c = QChar::surrogateToUcs4(text[at], text[at + 1]);
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

// The user-perceived characters of the text. Qt 6.4 splits the two regional indicators of a flag
// that follows an emoji; a lone one is joined to the next here.
std::vector<QString> characters(const QString& text) {
    std::vector<QString> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
        QString character = text.mid(start, end - start);
        start = end;
        if (!out.empty() && out.back().size() == 2 && isRegionalIndicator(out.back(), 0) &&
            isRegionalIndicator(character, 0)) {
            out.back() += character;
        } else {
            out.push_back(std::move(character));
        }
    }
    return out;
}

}  // namespace

RemoteInput::RemoteInput(Settings& settings, InputPoster& poster, const Clock& clock)
    : settings_(settings),
      poster_(poster),
      clock_(clock),
      statSince_(clock.now()),
      queue_("vesk.input", clock) {
    if (settings_.remoteInputEnabled()) {
        poster_.requestTrust(TrustRequest::restore);
    }
}

void RemoteInput::handle(const veskcore::InputEventRecord& event) {
    if (!settings_.remoteInputEnabled() || !poster_.trusted()) {
        return;
    }
    const TimePoint arrival = clock_.now();
    queue_.async([this, event, arrival] { process(event, arrival); });
}

void RemoteInput::setEnabled(bool enabled) {
    settings_.setRemoteInputEnabled(enabled);
    if (enabled) {
        poster_.requestTrust(TrustRequest::ask);
    } else {
        poster_.releaseTrust();
    }
}

void RemoteInput::process(const veskcore::InputEventRecord& event, TimePoint arrival) {
    recordArrival(arrival);
    using Record = veskcore::InputEventRecord;
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, Record::Move>) {
                move(e.dx, e.dy);
            } else if constexpr (std::is_same_v<Event, Record::Button>) {
                button(e.right, e.down);
            } else if constexpr (std::is_same_v<Event, Record::Click>) {
                click(e.right, e.count);
            } else if constexpr (std::is_same_v<Event, Record::Scroll>) {
                scroll(e.dx, e.dy);
            } else if constexpr (std::is_same_v<Event, Record::Text>) {
                typeText(e.text);
            } else {
                pressKey(e.key, e.modifiers);
            }
        },
        event.v);
}

// The log line is written only when an event comes: an idle spell writes none, and the gap that
// ends it counts in the next line.
void RemoteInput::recordArrival(TimePoint arrival) {
    if (lastArrival_) {
        statMaxGap_ = std::max(statMaxGap_, arrival - *lastArrival_);
    }
    lastArrival_ = arrival;
    ++statCount_;
    const std::chrono::duration<double> elapsed = arrival - statSince_;
    if (elapsed >= 1s) {
        char line[96];
        // "input: %ld events in %s s, longest gap %ld ms"
        std::snprintf(
            line, sizeof line, "input: %ld events in %.2f s, longest gap %ld ms", statCount_,
            elapsed.count(),
            static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(statMaxGap_).count()));
        Log::input.info(line);
        statCount_ = 0;
        statMaxGap_ = Clock::Duration::zero();
        statSince_ = arrival;
    }
}

void RemoteInput::move(double dx, double dy) {
    poster_.post(MouseEvent{
        .type = leftDown_ ? MouseEventType::leftMouseDragged : MouseEventType::mouseMoved,
        .dx = dx,
        .dy = dy,
    });
}

void RemoteInput::button(bool right, bool down) {
    MouseEventType type;
    if (right) {
        type = down ? MouseEventType::rightMouseDown : MouseEventType::rightMouseUp;
    } else {
        leftDown_ = down;
        type = down ? MouseEventType::leftMouseDown : MouseEventType::leftMouseUp;
    }
    poster_.post(
        MouseEvent{.type = type, .button = right ? MouseButton::right : MouseButton::left});
}

void RemoteInput::click(bool right, std::uint8_t count) {
    const MouseButton which = right ? MouseButton::right : MouseButton::left;
    poster_.post(MouseEvent{
        .type = right ? MouseEventType::rightMouseDown : MouseEventType::leftMouseDown,
        .button = which,
        .clickState = count,
    });
    poster_.post(MouseEvent{
        .type = right ? MouseEventType::rightMouseUp : MouseEventType::leftMouseUp,
        .button = which,
        .clickState = count,
    });
}

// Fractions of a pixel wait, without time limit, until they add up to a whole one.
void RemoteInput::scroll(double dx, double dy) {
    restX_ += dx;
    restY_ += dy;
    const auto ix = static_cast<std::int32_t>(std::trunc(restX_));
    const auto iy = static_cast<std::int32_t>(std::trunc(restY_));
    if (ix == 0 && iy == 0) {
        return;
    }
    restX_ -= ix;
    restY_ -= iy;
    poster_.post(ScrollEvent{.vertical = iy, .horizontal = ix});
}

// Character by character as the user sees them, so that a letter with its combining marks or an
// emoji sequence goes as one.
void RemoteInput::typeText(const std::string& text) {
    for (const QString& character : characters(QString::fromStdString(text))) {
        if (character == u"\n") {
            pressKey("return", {});
            continue;
        }
        const std::u16string units(reinterpret_cast<const char16_t*>(character.utf16()),
                                   static_cast<std::size_t>(character.size()));
        poster_.post(KeyEvent{.keyCode = 0, .down = true, .text = units});
        poster_.post(KeyEvent{.keyCode = 0, .down = false, .text = units});
    }
}

void RemoteInput::pressKey(const std::string& key, const std::vector<std::string>& modifiers) {
    const auto& codes = keyCodes();
    const auto code = codes.find(QString::fromStdString(key).toLower().toStdString());
    if (code == codes.end()) {
        // "unknown key %{public}s"
        Log::input.error("unknown key " + key);
        return;
    }
    const EventFlags flags = flagsOf(modifiers);
    poster_.post(KeyEvent{.keyCode = code->second, .down = true, .flags = flags});
    poster_.post(KeyEvent{.keyCode = code->second, .down = false, .flags = flags});
}

}  // namespace brindlex
