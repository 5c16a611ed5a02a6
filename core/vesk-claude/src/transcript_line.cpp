#include "transcript_line.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <vesk/proto/json.hpp>
#include <vesk/util/utf8.hpp>

namespace vesk::agent::claude::transcript {

namespace {

// A string's raw content between its quotes; decoded only when it is needed.
struct Raw {
    std::string_view bytes;
    bool escaped = false;
};

struct Block {
    std::optional<Raw> type;  // absent also when the member is not a string
    std::optional<Raw> text;
};

// What the members that matter held, the last of each name counting.
struct Fields {
    bool meta = false;
    bool sidechain = false;
    std::optional<Raw> type;
    enum class Content { unusable, string, blocks } content = Content::unusable;
    Raw content_string;
    std::vector<Block> blocks;
};

constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGH = 0x8080808080808080ULL;

// Flags (in each byte's top bit) the bytes equal to `byte`; the lowest flag is always exact.
constexpr std::uint64_t equal_bytes(std::uint64_t word, unsigned char byte) {
    const std::uint64_t x = word ^ (ONES * byte);
    return (x - ONES) & ~x & HIGH;
}

// The first byte at or after `p` that ends a plain run inside a string: a quote, a backslash or a
// control character. Eight bytes at a time, since tool output makes up most of a transcript.
const char* string_stop(const char* p, const char* end) {
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        const std::uint64_t found = equal_bytes(word, '"') | equal_bytes(word, '\\') |
                                    ((word - ONES * 0x20) & ~word & HIGH);
        if (found != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return p + std::countr_zero(found) / 8;
            } else {
                return p + std::countl_zero(found) / 8;
            }
        }
        p += 8;
    }
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20)
        ++p;
    return p;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at `p` (the caller has checked that they are there).
int hex4(const char* p) {
    int v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = hex_digit(p[i]);
        if (d < 0)
            return -1;
        v = v * 16 + d;
    }
    return v;
}

// Appends a string's content that the scanner has already checked.
void decode(const Raw& raw, std::string& out) {
    if (!raw.escaped) {
        out.append(raw.bytes);
        return;
    }
    const char* p = raw.bytes.data();
    const char* const end = p + raw.bytes.size();
    const char* plain = p;
    while (p != end) {
        if (*p != '\\') {
            ++p;
            continue;
        }
        out.append(plain, p);
        p = proto::json::unescape(p + 1, end, out).end;
        plain = p;
    }
    out.append(plain, end);
}

bool equals(const Raw& raw, std::string_view text) {
    if (!raw.escaped)
        return raw.bytes == text;
    std::string decoded;
    decode(raw, decoded);
    return decoded == text;
}

// A checking reader over one line that keeps nothing but what Fields asks for. Every function
// returns false as soon as the text is not JSON; the line is then dropped whole.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool line(Fields& fields) {
        space();
        if (p_ == end_ || *p_ != '{')
            return false;  // valid or not, no message
        if (!object(0, [&](const Raw& key, int depth) { return top_member(key, depth, fields); })) {
            return false;
        }
        space();
        return p_ == end_;
    }

  private:
    bool top_member(const Raw& key, int depth, Fields& fields) {
        if (equals(key, "isMeta"))
            return flag(depth, fields.meta);
        if (equals(key, "isSidechain"))
            return flag(depth, fields.sidechain);
        if (equals(key, "type"))
            return string_or_skip(depth, fields.type);
        if (equals(key, "message")) {
            fields.content = Fields::Content::unusable;
            fields.blocks.clear();
            if (peek() != '{')
                return value(depth);
            return object(depth, [&](const Raw& inner, int inner_depth) {
                if (!equals(inner, "content"))
                    return value(inner_depth);
                return content(inner_depth, fields);
            });
        }
        return value(depth);
    }

    bool content(int depth, Fields& fields) {
        fields.content = Fields::Content::unusable;
        fields.blocks.clear();
        const char c = peek();
        if (c == '"') {
            fields.content = Fields::Content::string;
            return string(fields.content_string);
        }
        if (c != '[')
            return value(depth);
        fields.content = Fields::Content::blocks;
        return array(depth, [&](int element_depth) {
            if (peek() != '{')
                return value(element_depth);
            Block& block = fields.blocks.emplace_back();
            return object(element_depth, [&](const Raw& key, int member_depth) {
                if (equals(key, "type"))
                    return string_or_skip(member_depth, block.type);
                if (equals(key, "text"))
                    return string_or_skip(member_depth, block.text);
                return value(member_depth);
            });
        });
    }

    // A member that counts only as the literal true.
    bool flag(int depth, bool& out) {
        out = peek() == 't';
        return value(depth);
    }

    bool string_or_skip(int depth, std::optional<Raw>& out) {
        out.reset();
        if (peek() != '"')
            return value(depth);
        return string(out.emplace());
    }

    void space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    char peek() {
        space();
        return p_ < end_ ? *p_ : '\0';
    }

    // `depth` counts the containers around the value, as the strict reader does.
    bool value(int depth) {
        switch (peek()) {
            case '{':
                return object(depth, [&](const Raw&, int inner) { return value(inner); });
            case '[':
                return array(depth, [&](int inner) { return value(inner); });
            case '"': {
                Raw ignored;
                return string(ignored);
            }
            case 't':
                return literal("true");
            case 'f':
                return literal("false");
            case 'n':
                return literal("null");
            default:
                return number();
        }
    }

    template <class OnMember>
    bool object(int depth, OnMember&& on_member) {
        if (depth == proto::json::MAX_DEPTH)
            return false;
        ++p_;
        if (peek() == '}') {
            ++p_;
            return true;
        }
        for (;;) {
            if (peek() != '"')
                return false;
            Raw key;
            if (!string(key))
                return false;
            if (peek() != ':')
                return false;
            ++p_;
            if (!on_member(key, depth + 1))
                return false;
            const char c = peek();
            if (p_ == end_)
                return false;
            ++p_;
            if (c == '}')
                return true;
            if (c != ',')
                return false;
        }
    }

    template <class OnElement>
    bool array(int depth, OnElement&& on_element) {
        if (depth == proto::json::MAX_DEPTH)
            return false;
        ++p_;
        if (peek() == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            if (!on_element(depth + 1))
                return false;
            const char c = peek();
            if (p_ == end_)
                return false;
            ++p_;
            if (c == ']')
                return true;
            if (c != ',')
                return false;
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() ||
            std::memcmp(p_, word.data(), word.size()) != 0) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    // The line is valid UTF-8 already, so only quotes, escapes and control characters matter.
    bool string(Raw& out) {
        const char* start = ++p_;
        out.escaped = false;
        for (;;) {
            p_ = string_stop(p_, end_);
            if (p_ == end_)
                return false;
            if (*p_ == '"') {
                out.bytes = std::string_view(start, static_cast<std::size_t>(p_ - start));
                ++p_;
                return true;
            }
            if (*p_ != '\\')
                return false;  // a control character
            out.escaped = true;
            if (end_ - p_ < 2)
                return false;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
                case '"':
                case '\\':
                case '/':
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    break;
                case 'u':
                    if (!unicode_escape())
                        return false;
                    break;
                default:
                    return false;
            }
        }
    }

    // After "\u": four digits, and a surrogate pair's second half where the first calls for one.
    bool unicode_escape() {
        if (end_ - p_ < 4)
            return false;
        const int cp = hex4(p_);
        p_ += 4;
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF))
            return false;
        if (cp < 0xD800 || cp > 0xDBFF)
            return true;
        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u')
            return false;
        const int low = hex4(p_ + 2);
        p_ += 6;
        return low >= 0xDC00 && low <= 0xDFFF;
    }

    // The grammar of a JSON number, and the strict reader's range: integers that do not fit 64
    // bits are read as doubles, and only a magnitude beyond the largest double is refused.
    bool number() {
        const char* start = p_;
        const auto digit = [&] { return p_ < end_ && *p_ >= '0' && *p_ <= '9'; };
        const bool negative = p_ < end_ && *p_ == '-';
        if (negative)
            ++p_;
        if (!digit())
            return false;
        if (*p_ == '0') {
            ++p_;
            if (digit())
                return false;
        } else {
            while (digit())
                ++p_;
        }
        bool integer = true;
        if (p_ < end_ && *p_ == '.') {
            integer = false;
            ++p_;
            if (!digit())
                return false;
            while (digit())
                ++p_;
        }
        bool tiny = false;
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integer = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
                tiny = *p_++ == '-';
            if (!digit())
                return false;
            while (digit())
                ++p_;
        }
        if (integer) {
            std::uint64_t magnitude = 0;
            const auto r = std::from_chars(start + (negative ? 1 : 0), p_, magnitude);
            if (r.ec == std::errc() && (!negative || magnitude <= (std::uint64_t{1} << 63))) {
                return true;
            }
        }
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ec == std::errc::result_out_of_range)
            return tiny;
        return r.ec == std::errc();
    }

    const char* p_;
    const char* end_;
};

}  // namespace

std::optional<Message> read_line(std::string_view line) {
    Fields fields;
    if (!Scanner(line).line(fields))
        return std::nullopt;
    if (fields.meta || fields.sidechain || !fields.type)
        return std::nullopt;
    proto::HistoryRole role;
    if (equals(*fields.type, "user")) {
        role = proto::HistoryRole::user;
    } else if (equals(*fields.type, "assistant")) {
        role = proto::HistoryRole::assistant;
    } else {
        return std::nullopt;
    }
    std::string text;
    switch (fields.content) {
        case Fields::Content::unusable:
            return std::nullopt;
        case Fields::Content::string:
            decode(fields.content_string, text);
            break;
        case Fields::Content::blocks: {
            bool first = true;
            for (const Block& block : fields.blocks) {
                if (!block.type || !block.text || !equals(*block.type, "text"))
                    continue;
                if (!first)
                    text += '\n';
                first = false;
                decode(*block.text, text);
            }
            break;
        }
    }
    const std::string_view trimmed = util::trim_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    // What Claude Code puts into the user's turn itself (command output, reminders, caveats)
    // starts with a tag; the user did not type it.
    if (role == proto::HistoryRole::user && trimmed.front() == '<')
        return std::nullopt;
    if (trimmed.size() == text.size())
        return Message{role, std::move(text)};
    return Message{role, std::string(trimmed)};
}

}  // namespace vesk::agent::claude::transcript
