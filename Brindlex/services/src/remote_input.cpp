#include <brindlex/services/remote_input.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

#include <QList>
#include <QString>
#include <QTextBoundaryFinder>

#include <brindlex/runtime/log.hpp>

namespace brindlex {

namespace {

using namespace std::chrono_literals;

KeyModifiers modifiersOf(const std::vector<std::string>& names) {
    KeyModifiers modifiers;
    for (const auto& name : names) {
        if (name == "cmd") {
            modifiers.cmd = true;
        } else if (name == "shift") {
            modifiers.shift = true;
        } else if (name == "alt") {
            modifiers.alt = true;
        } else if (name == "ctrl") {
            modifiers.ctrl = true;
        }
    }
    return modifiers;
}

MouseButton buttonOf(bool right) {
    return right ? MouseButton::right : MouseButton::left;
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
    if (!settings_.remoteInputEnabled() || refused_ || !poster_.trusted()) {
        return;
    }
    if (waiting_.fetch_add(1) >= maxWaiting) {
        waiting_.fetch_sub(1);
        if (!overflowing_.exchange(true)) {
            Log::input.error(
                "remote input: the phone sends faster than the desktop takes its events; the "
                "events beyond " +
                std::to_string(maxWaiting) + " waiting are dropped");
        }
        return;
    }
    const TimePoint arrival = clock_.now();
    queue_.async([this, event, arrival, generation = generation_.load()] {
        process(event, arrival, generation);
    });
}

void RemoteInput::setRemoteInputEnabled(bool enabled) {
    settings_.setRemoteInputEnabled(enabled);
    if (enabled) {
        poster_.requestTrust(TrustRequest::ask);
    } else {
        ++generation_;
        poster_.releaseTrust();
    }
}

void RemoteInput::endPhoneInput() {
    dropWaiting();
}

void RemoteInput::refusePhoneInput(bool refused) {
    refused_ = refused;
}

// What is queued runs first, and finds its generation gone; the poster then drops what waits on
// its side and lets go of what it holds, before any later event is posted.
void RemoteInput::dropWaiting() {
    ++generation_;
    queue_.async([this] { poster_.releaseAll(); });
}

void RemoteInput::process(const veskcore::InputEventRecord& event, TimePoint arrival,
                          std::uint64_t generation) {
    if (waiting_.fetch_sub(1) == 1) {
        overflowing_ = false;
    }
    if (generation != generation_) {
        return;
    }
    recordArrival(arrival);
    using Record = veskcore::InputEventRecord;
    std::visit(
        [this](const auto& e) {
            using Event = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<Event, Record::Move>) {
                poster_.post(PhoneMove{e.dx, e.dy});
            } else if constexpr (std::is_same_v<Event, Record::Button>) {
                poster_.post(PhoneButton{buttonOf(e.right), e.down});
            } else if constexpr (std::is_same_v<Event, Record::Click>) {
                poster_.post(PhoneClick{buttonOf(e.right), e.count});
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
    poster_.post(PhoneScroll{.vertical = iy, .horizontal = ix});
}

// Character by character as the user sees them, so that a letter with its combining marks or an
// emoji sequence goes as one.
void RemoteInput::typeText(const std::string& text) {
    for (const QString& character : characters(QString::fromStdString(text))) {
        if (character == u"\n") {
            poster_.post(PhoneKeyPress{*PhoneKey::named("return")});
            continue;
        }
        const QList<uint> codePoints = character.toUcs4();
        poster_.post(PhoneText{std::u32string(codePoints.begin(), codePoints.end())});
    }
}

void RemoteInput::pressKey(const std::string& key, const std::vector<std::string>& modifiers) {
    const auto named = PhoneKey::named(QString::fromStdString(key).toLower().toStdString());
    if (!named) {
        // "unknown key %{public}s"
        Log::input.error("unknown key " + key);
        return;
    }
    poster_.post(PhoneKeyPress{*named, modifiersOf(modifiers)});
}

}  // namespace brindlex
