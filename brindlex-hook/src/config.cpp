#include "config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <vesk/hook/interface.hpp>

namespace hook {
namespace {

// Members other than port and token are skipped by recursion; this bounds it, so that a hostile
// file cannot exhaust the stack (any deeper file is treated as unusable).
constexpr int MAX_DEPTH = 128;

// A strict reader for hook.json alone: it validates the whole text as JSON (UTF-8 included) but
// keeps nothing except the two members it needs, so it can refuse a repeated one.
class ConfigReader {
  public:
    explicit ConfigReader(std::string_view text) : text_(text) {}

    std::optional<Config> read() {
        skip_space();
        if (!consume('{')) {
            return std::nullopt;
        }
        std::optional<std::uint16_t> port;
        std::optional<std::string> token;
        skip_space();
        if (!consume('}')) {
            for (;;) {
                skip_space();
                std::string name;
                if (!string(&name)) {
                    return std::nullopt;
                }
                skip_space();
                if (!consume(':')) {
                    return std::nullopt;
                }
                skip_space();
                if (name == "port") {
                    if (port) {
                        return std::nullopt;
                    }
                    port = port_value();
                    if (!port) {
                        return std::nullopt;
                    }
                } else if (name == "token") {
                    std::string value;
                    if (token || !string(&value)) {
                        return std::nullopt;
                    }
                    token = std::move(value);
                } else if (!value(1)) {
                    return std::nullopt;
                }
                skip_space();
                if (consume('}')) {
                    break;
                }
                if (!consume(',')) {
                    return std::nullopt;
                }
            }
        }
        skip_space();
        if (pos_ != text_.size() || !port || !token) {
            return std::nullopt;
        }
        return Config{*port, std::move(*token)};
    }

  private:
    bool more() const { return pos_ < text_.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(text_[pos_]); }

    void skip_space() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    bool consume(char c) {
        if (more() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) {
            return false;
        }
        pos_ += word.size();
        return true;
    }

    bool digits() {
        const std::size_t start = pos_;
        while (more() && peek() >= '0' && peek() <= '9') {
            ++pos_;
        }
        return pos_ > start;
    }

    // Any JSON number; `text` receives its spelling.
    bool number(std::string_view* text) {
        const std::size_t start = pos_;
        consume('-');
        if (!consume('0') && !(more() && peek() >= '1' && peek() <= '9' && digits())) {
            return false;
        }
        if (consume('.') && !digits()) {
            return false;
        }
        if (consume('e') || consume('E')) {
            if (!consume('+')) {
                consume('-');
            }
            if (!digits()) {
                return false;
            }
        }
        *text = text_.substr(start, pos_ - start);
        return true;
    }

    // Only a plain integer counts as a port: a sign, a fraction or an exponent is another type.
    std::optional<std::uint16_t> port_value() {
        std::string_view text;
        if (!number(&text) || text.size() > 5) {
            return std::nullopt;
        }
        unsigned value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 0xFFFF) {
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(value);
    }

    bool hex4(unsigned* out) {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            if (!more()) {
                return false;
            }
            const unsigned char c = peek();
            unsigned digit = 0;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                return false;
            }
            value = value * 16 + digit;
            ++pos_;
        }
        *out = value;
        return true;
    }

    static void append_utf8(std::string* out, unsigned cp) {
        if (cp < 0x80) {
            out->push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // One escape after the backslash; a lone surrogate cannot be text.
    bool escape(std::string* out) {
        if (!more()) {
            return false;
        }
        const char c = text_[pos_++];
        char plain = 0;
        switch (c) {
            case '"':
                plain = '"';
                break;
            case '\\':
                plain = '\\';
                break;
            case '/':
                plain = '/';
                break;
            case 'b':
                plain = '\b';
                break;
            case 'f':
                plain = '\f';
                break;
            case 'n':
                plain = '\n';
                break;
            case 'r':
                plain = '\r';
                break;
            case 't':
                plain = '\t';
                break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(&cp) || (cp >= 0xDC00 && cp <= 0xDFFF)) {
                    return false;
                }
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    unsigned low = 0;
                    if (!literal("\\u") || !hex4(&low) || low < 0xDC00 || low > 0xDFFF) {
                        return false;
                    }
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                if (out != nullptr) {
                    append_utf8(out, cp);
                }
                return true;
            }
            default:
                return false;
        }
        if (out != nullptr) {
            out->push_back(plain);
        }
        return true;
    }

    // One UTF-8 sequence of two to four bytes, refusing overlong forms, surrogates and values
    // beyond U+10FFFF.
    bool utf8_sequence(std::string* out) {
        const std::size_t start = pos_;
        const unsigned char lead = peek();
        int continuation = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        ++pos_;
        for (int i = 0; i < continuation; ++i) {
            if (!more() || peek() < low || peek() > high) {
                return false;
            }
            low = 0x80;
            high = 0xBF;
            ++pos_;
        }
        if (out != nullptr) {
            out->append(text_.substr(start, pos_ - start));
        }
        return true;
    }

    // A JSON string; `out` (when given) receives the decoded text.
    bool string(std::string* out) {
        if (!consume('"')) {
            return false;
        }
        while (more()) {
            const unsigned char c = peek();
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (!escape(out)) {
                    return false;
                }
            } else if (c < 0x20) {
                return false;
            } else if (c >= 0x80) {
                if (!utf8_sequence(out)) {
                    return false;
                }
            } else {
                if (out != nullptr) {
                    out->push_back(static_cast<char>(c));
                }
                ++pos_;
            }
        }
        return false;
    }

    // Checks one value without keeping it.
    bool value(int depth) {
        if (!more()) {
            return false;
        }
        switch (peek()) {
            case '{':
                return container(depth, '}', true);
            case '[':
                return container(depth, ']', false);
            case '"':
                return string(nullptr);
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default: {
                std::string_view ignored;
                return number(&ignored);
            }
        }
    }

    bool container(int depth, char close, bool object) {
        if (depth >= MAX_DEPTH) {
            return false;
        }
        ++pos_;
        skip_space();
        if (consume(close)) {
            return true;
        }
        for (;;) {
            skip_space();
            if (object) {
                if (!string(nullptr)) {
                    return false;
                }
                skip_space();
                if (!consume(':')) {
                    return false;
                }
                skip_space();
            }
            if (!value(depth + 1)) {
                return false;
            }
            skip_space();
            if (consume(close)) {
                return true;
            }
            if (!consume(',')) {
                return false;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The app writes a few dozen bytes. Only a regular file of at most this size is read: opening a
// pipe would wait for a writer, and a link to a device such as /dev/zero would never end.
constexpr std::size_t MAX_CONFIG = 4096;

std::optional<std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > MAX_CONFIG) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte of room beyond the limit shows a file that grew past it since the check.
    char text[MAX_CONFIG + 1];
    std::size_t used = 0;
    while (used < sizeof text) {
        const ssize_t n = ::read(fd, text + used, sizeof text - used);
        if (n > 0) {
            used += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    if (used > MAX_CONFIG) {
        return std::nullopt;
    }
    return std::string(text, used);
}

}  // namespace

std::optional<Config> parse_config(std::string_view text) {
    return ConfigReader(text).read();
}

std::optional<Config> load_config() {
    const char* home = std::getenv("HOME");
    // An empty HOME names no folder; taking it as "" would read hook.json relative to the current
    // folder, which is whatever project Claude Code runs in.
    if (home == nullptr || *home == '\0') {
        return std::nullopt;
    }
    std::string path(home);
    if (path.back() != '/') {
        path.push_back('/');
    }
    path.append(vesk::hook::ADDRESS_FILE);
    const std::optional<std::string> text = read_small_file(path);
    if (!text) {
        return std::nullopt;
    }
    return parse_config(*text);
}

}  // namespace hook
