#include <vesk/agent/extras.hpp>

#include <vesk/runtime/diag.hpp>
#include <vesk/util/utf8.hpp>

#include "text.hpp"

namespace vesk::agent {

namespace json = proto::json;

namespace {

constexpr std::string_view MODULE = "vesk_agent::extras";

bool same_tile_data(const json::Value& a, const json::Value& b);

const json::Value* member(const json::Object& object, std::string_view name) {
    for (const json::Member& m : object) {
        if (m.name == name) {
            return &m.value;
        }
    }
    return nullptr;
}

bool same_objects(const json::Object& a, const json::Object& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Data published again usually keeps its order: look next door first.
        const json::Value* other = b[i].name == a[i].name ? &b[i].value : member(b, a[i].name);
        if (other == nullptr || !same_tile_data(a[i].value, *other)) {
            return false;
        }
    }
    // With duplicate names in `a`, every name of `a` can be in `b` while one of `b` is missing.
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i].name != a[i].name && member(a, b[i].name) == nullptr) {
            return false;
        }
    }
    return true;
}

bool same_tile_data(const json::Value& a, const json::Value& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    switch (a.kind()) {
        case json::Value::Kind::array: {
            const auto& x = a.as_array();
            const auto& y = b.as_array();
            if (x.size() != y.size()) {
                return false;
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!same_tile_data(x[i], y[i])) {
                    return false;
                }
            }
            return true;
        }
        case json::Value::Kind::object:
            return same_objects(a.as_object(), b.as_object());
        default:
            // Numbers of different kinds differ (1 and 1.0); equal kinds compare their values.
            return a == b;
    }
}

std::string clean_prompt(std::string_view prompt) {
    std::string cleaned;
    cleaned.reserve(prompt.size());
    // Bytes of `cleaned` that end with its last character that is not white space.
    std::size_t kept_end = 0;
    for (std::size_t i = 0; i < prompt.size();) {
        const auto [c, n] = util::utf8_char_at(prompt, i);
        if (c == '\t' || c == '\n' || c == '\r') {
            if (!cleaned.empty()) {
                cleaned += ' ';
            }
        } else if (text::is_control(c)) {
        } else if (util::is_white_space(c)) {
            if (!cleaned.empty()) {
                cleaned.append(prompt.substr(i, n));
            }
        } else {
            cleaned.append(prompt.substr(i, n));
            kept_end = cleaned.size();
        }
        i += n;
    }
    cleaned.resize(kept_end);
    return cleaned;
}

// The first character that is neither white space nor a format character, or 0.
char32_t first_visible(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, n] = util::utf8_char_at(text, i);
        if (!util::is_white_space(c) && !text::is_format(c)) {
            return c;
        }
        i += n;
    }
    return 0;
}

}  // namespace

ExtrasPlatform::~ExtrasPlatform() = default;

std::shared_ptr<ExtrasHub> ExtrasHub::create(std::shared_ptr<ExtrasPlatform> platform) {
    return std::shared_ptr<ExtrasHub>(new ExtrasHub(std::move(platform)));
}

ExtrasHub::ExtrasHub(std::shared_ptr<ExtrasPlatform> platform)
    : platform_(std::move(platform)), events_(BROADCAST_CAPACITY) {}

void ExtrasHub::update(const std::string& key, json::Value data) {
    // The app's side holds its keys to this bound too; a longer key names no tile, and a long
    // enough one would make a message that no frame can carry.
    if (key.size() > MAX_TILE_KEY_BYTES) {
        const std::string shown(text::first_characters(key, MAX_TILE_KEY_BYTES));
        runtime::diag::warn(MODULE, "widget key too long; dropped", {{"key", shown}});
        return;
    }
    // Measured before the lock is taken: writing a large value is the slow part.
    std::string text;
    json::write(text, data);
    if (text.size() > MAX_WIDGET_BYTES) {
        runtime::diag::warn(MODULE, "widget data too large; dropped", {{"key", key}});
        return;
    }
    {
        std::lock_guard lock(widgets_mutex_);
        auto [it, inserted] = widgets_.try_emplace(key);
        if (!inserted && same_tile_data(it->second, data)) {
            // Keeps the stored member order too.
            return;
        }
        it->second = data;
    }
    events_.send(ExtrasEvent{ExtrasEvent::Widget{key, std::move(data)}});
}

void ExtrasHub::forget(std::string_view key) {
    std::lock_guard lock(widgets_mutex_);
    if (const auto it = widgets_.find(key); it != widgets_.end())
        widgets_.erase(it);
}

void ExtrasHub::set_allowed_actions(const std::vector<std::string>& names) {
    std::unordered_set<std::string> allowed(names.begin(), names.end());
    std::lock_guard lock(allowed_mutex_);
    allowed_.swap(allowed);
}

void ExtrasHub::set_mirror(const std::string& spki, bool active, std::uint32_t page) {
    {
        std::lock_guard lock(mirrors_mutex_);
        if (active) {
            mirrors_.insert_or_assign(spki, page);
        } else {
            mirrors_.erase(spki);
        }
    }
    events_.send(ExtrasEvent{ExtrasEvent::Mirror{spki, active, page}});
}

void ExtrasHub::send_layout(const std::string& spki, const std::string& layout_json) {
    if (layout_json.size() > MAX_LAYOUT_BYTES) {
        return;
    }
    events_.send(ExtrasEvent{ExtrasEvent::Layout{spki, layout_json}});
}

runtime::BroadcastReceiver<ExtrasEvent> ExtrasHub::subscribe() {
    return events_.subscribe();
}

std::vector<std::pair<std::string, json::Value>> ExtrasHub::snapshot() const {
    std::lock_guard lock(widgets_mutex_);
    return {widgets_.begin(), widgets_.end()};
}

std::optional<std::uint32_t> ExtrasHub::mirror_page(std::string_view spki) const {
    std::lock_guard lock(mirrors_mutex_);
    const auto it = mirrors_.find(spki);
    if (it == mirrors_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void ExtrasHub::action(const std::string& name, const std::optional<std::string>& arg) {
    // "launch" and "launch:com.example.App" are different keys: an entry allows exactly one.
    const std::string key = arg ? name + ":" + *arg : name;
    bool allowed = false;
    {
        std::lock_guard lock(allowed_mutex_);
        allowed = allowed_.contains(key);
    }
    if (!allowed) {
        runtime::diag::warn(MODULE, "action not allowed; ignored", {{"name", name}});
        return;
    }
    platform_->perform(name, arg);
}

void ExtrasHub::input_from_phone(const proto::InputEvent& event) {
    if (!event.is_valid()) {
        runtime::diag::warn(MODULE, "invalid input event; ignored");
        return;
    }
    platform_->input(event);
}

void ExtrasHub::layout_from_phone(const std::string& spki, const std::string& layout_json) {
    if (layout_json.size() > MAX_LAYOUT_BYTES) {
        return;
    }
    platform_->layout_received(spki, layout_json);
}

void ExtrasHub::mirror_from_phone(const std::string& spki, const MirrorFrame& frame) {
    // The frame's own page is not compared: the phone may still be turning to the new one.
    if (frame.jpeg_base64.size() > MAX_PICTURE_BYTES || !mirror_page(spki)) {
        return;
    }
    platform_->mirror_frame(spki, frame);
}

void ExtrasHub::tile_shot_from_phone(const std::string& spki, const std::string& key,
                                     const std::string& jpeg_base64) {
    if (key.size() > MAX_TILE_KEY_BYTES || jpeg_base64.size() > MAX_PICTURE_BYTES ||
        !mirror_page(spki)) {
        return;
    }
    platform_->tile_shot(spki, key, jpeg_base64);
}

std::optional<std::string> ExtrasHub::send_prompt(const std::string& session_id,
                                                  std::string_view text) {
    const std::string cleaned = clean_prompt(text);
    // The length comes first, so an over-long text starting with "!" gets this reason.
    if (cleaned.empty() || cleaned.size() > MAX_PROMPT_BYTES) {
        return std::string(PROMPT_EMPTY_OR_TOO_LONG);
    }
    // Claude Code runs a prompt that starts with "!" as a shell command, and may not see the
    // invisible characters in front of it.
    if (first_visible(cleaned) == '!') {
        return std::string(PROMPT_SHELL_COMMAND);
    }
    return platform_->send_prompt(session_id, cleaned);
}

}  // namespace vesk::agent
