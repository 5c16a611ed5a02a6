/*
 * Reads JSON text into Value trees and writes them back as compact text. Reader walks the bytes
 * with a single position: peek skips white space, next_key and next_element move through
 * containers, and read_value recurses into whatever comes next. Syntax failures are thrown as
 * Error with line and column; parse, parse_prefix and check_end catch them and return them as
 * expected values. Members stay in the order of the text and repeated names are kept, so
 * duplicates are left to the code that uses the Value. The writers append to the caller's string
 * without clearing it.
 */
#include <vesk/proto/json.hpp>
#include <vesk/util/quote.hpp>
#include <vesk/util/utf8.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

#include "reader.hpp"

namespace vesk::proto::json {

// Non-negative input is stored unsigned, so 5 has the same kind whether it came from a signed
// integer or from the parser, and this constructor makes a negative_integer only below zero.
Value::Value(std::int64_t i) {
    if (i >= 0) {
        v_ = static_cast<std::uint64_t>(i);
    } else {
        v_ = i;
    }
}

bool Value::is_number() const {
    const Kind k = kind();
    return k == Kind::unsigned_integer || k == Kind::negative_integer || k == Kind::floating;
}

// Call this on numbers only: every kind other than the two integers goes to as_double. Integers
// beyond 2^53 may lose their lowest digits.
double Value::to_double() const {
    switch (kind()) {
        case Kind::unsigned_integer:
            return static_cast<double>(as_unsigned());
        case Kind::negative_integer:
            return static_cast<double>(as_negative());
        default:
            return as_double();
    }
}

const Value* Value::find(std::string_view name) const {
    if (!is_object())
        return nullptr;
    // With repeated names the first member wins here, whereas codec::collapse_duplicates keeps the
    // last value.
    for (const Member& m : as_object()) {
        if (m.name == name)
            return &m.value;
    }
    return nullptr;
}

bool operator==(const Value& a, const Value& b) {
    return a.v_ == b.v_;
}

std::string Error::message() const {
    return text + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// --- Reader ---

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

Error error_at(std::string_view text, std::size_t offset, std::string description) {
    const std::string_view before = text.substr(0, offset);
    const std::size_t last_newline = before.rfind('\n');
    const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
    const auto lines = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    return Error{std::move(description), lines + 1, offset - line_start};
}

Error Reader::error_at(std::size_t offset, std::string text) const {
    return json::error_at(text_, offset, std::move(text));
}

// For failures where pos_ has already moved past the byte at fault.
void Reader::fail_at(std::string text) const {
    throw error_at(pos_, std::move(text));
}

// For failures at a byte that was looked at but not taken. At the end of the text there is no such
// byte, so the offset stops at the text's length.
void Reader::fail_at_next(std::string text) const {
    throw error_at(std::min(pos_ + 1, text_.size()), std::move(text));
}

// Returns '\0' at the end, but a zero byte in the text looks the same, so callers compare pos_
// with the size before they rely on the character. The character is not consumed.
char Reader::peek() {
    while (pos_ < text_.size() && is_space(text_[pos_]))
        ++pos_;
    return pos_ < text_.size() ? text_[pos_] : '\0';
}

// Expects pos_ on the opening bracket, which it consumes. The depth limit bounds the recursion of
// read_value, and first_ marks the new level so that its first item needs no comma.
void Reader::enter() {
    if (depth_ == MAX_DEPTH)
        fail_at_next("recursion limit exceeded");
    ++depth_;
    first_.set(static_cast<std::size_t>(depth_));
    ++pos_;
}

void Reader::begin_object() {
    enter();
}
void Reader::begin_array() {
    enter();
}

bool Reader::next_key(std::string& key) {
    const auto level = static_cast<std::size_t>(depth_);
    char c = peek();
    if (pos_ >= text_.size())
        fail_at_next("EOF while parsing an object");
    if (c == '}') {
        ++pos_;
        --depth_;
        return false;
    }
    if (first_[level]) {
        first_.reset(level);
    } else if (c == ',') {
        ++pos_;
        c = peek();
        if (c == '}')
            fail_at_next("trailing comma");
        if (pos_ >= text_.size())
            fail_at_next("EOF while parsing a value");
    } else {
        fail_at_next("expected `,` or `}`");
    }
    if (c != '"')
        fail_at_next("key must be a string");
    // read_string_into appends, and the caller may have moved the last key out, so the string is
    // emptied first.
    key.clear();
    read_string_into(key);
    return true;
}

void Reader::expect_colon() {
    const char c = peek();
    if (pos_ >= text_.size())
        fail_at_next("EOF while parsing an object");
    if (c != ':')
        fail_at_next("expected `:`");
    ++pos_;
}

// Leaves the position at the element for read_value to read, or past the closing bracket when it
// returns false. After a return of true the caller must read one value before calling again.
bool Reader::next_element() {
    const auto level = static_cast<std::size_t>(depth_);
    char c = peek();
    if (pos_ >= text_.size())
        fail_at_next("EOF while parsing a list");
    if (c == ']') {
        ++pos_;
        --depth_;
        return false;
    }
    if (first_[level]) {
        first_.reset(level);
        return true;
    }
    if (c != ',')
        fail_at_next("expected `,` or `]`");
    ++pos_;
    c = peek();
    if (c == ']')
        fail_at_next("trailing comma");
    if (pos_ >= text_.size())
        fail_at_next("EOF while parsing a value");
    return true;
}

void Reader::expect_end() {
    peek();
    if (pos_ < text_.size())
        fail_at_next("trailing characters");
}

// The caller has matched the first letter only. Each byte is consumed before it is compared, so a
// mismatch uses fail_at: `nulx` fails at column 4.
void Reader::read_literal(std::string_view rest) {
    ++pos_;
    for (char expected : rest) {
        if (pos_ >= text_.size())
            fail_at_next("EOF while parsing a value");
        if (text_[pos_++] != expected)
            fail_at("expected ident");
    }
}

Value Reader::read_value() {
    const char c = peek();
    if (pos_ >= text_.size())
        fail_at_next("EOF while parsing a value");
    switch (c) {
        case 'n':
            read_literal("ull");
            return Value();
        case 't':
            read_literal("rue");
            return Value(true);
        case 'f':
            read_literal("alse");
            return Value(false);
        case '"':
            return Value(read_string());
        case '[': {
            begin_array();
            Array items;
            while (next_element())
                items.push_back(read_value());
            return Value(std::move(items));
        }
        case '{': {
            begin_object();
            Object members;
            std::string key;
            // `key` can be reused after it was moved from, as next_key clears it. A repeated name
            // adds a second member.
            while (next_key(key)) {
                expect_colon();
                Value v = read_value();
                members.push_back(Member{std::move(key), std::move(v)});
            }
            return Value(std::move(members));
        }
        default:
            if (c == '-' || (c >= '0' && c <= '9'))
                return read_number();
            fail_at_next("expected value");
    }
}

// Checks the JSON grammar itself, because from_chars would also take forms such as `01` or `1.`.
// Plain integers that fit 64 bits stay exact; larger ones, and numbers with a fraction or
// exponent, become doubles.
Value Reader::read_number() {
    const std::size_t start = pos_;
    const auto digit = [&] {
        return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
    };
    const auto need_digit = [&] {
        if (pos_ >= text_.size())
            fail_at_next("EOF while parsing a value");
        if (!digit())
            fail_at_next("invalid number");
    };
    const bool negative = text_[pos_] == '-';
    if (negative) {
        ++pos_;
        need_digit();
    }
    if (text_[pos_] == '0') {
        ++pos_;
        if (digit())
            fail_at_next("invalid number");
    } else {
        while (digit())
            ++pos_;
    }
    bool integer = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
        integer = false;
        ++pos_;
        need_digit();
        while (digit())
            ++pos_;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
        integer = false;
        ++pos_;
        if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-'))
            ++pos_;
        need_digit();
        while (digit())
            ++pos_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    if (integer) {
        std::uint64_t magnitude = 0;
        // The sign is skipped because from_chars takes no minus for an unsigned type. When the
        // magnitude overflows, control falls to the double parse below, so 18446744073709551616
        // reads as about 1.8e19.
        const auto r = std::from_chars(first + (negative ? 1 : 0), last, magnitude);
        if (r.ec == std::errc()) {
            if (!negative)
                return Value(magnitude);
            // "-0" is a float, as in the readers that phones use.
            if (magnitude == 0)
                return Value(-0.0);
            // Subtracting from zero in unsigned arithmetic wraps to the two's complement, so even
            // 2^63 becomes the smallest int64 value without signed overflow. Greater magnitudes
            // fall through to the double.
            if (magnitude <= (std::uint64_t{1} << 63)) {
                return Value(static_cast<std::int64_t>(0 - magnitude));
            }
        }
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; only a magnitude beyond the largest double is refused.
        const std::string_view t(first, static_cast<std::size_t>(last - first));
        const std::size_t e = t.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < t.size() && t[e + 1] == '-';
        if (!tiny)
            fail_at("number out of range");
        d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc()) {
        fail_at("invalid number");
    }
    return Value(d);
}

namespace {

// Four hexadecimal digits from `p`, moving it past those read; nothing once one is missing or is
// not a digit.
std::optional<unsigned> hex4(const char*& p, const char* end, Unescaped::Fault& fault) {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p == end) {
            fault = Unescaped::Fault::end_of_text;
            return std::nullopt;
        }
        const char c = *p++;
        v <<= 4;
        if (c >= '0' && c <= '9') {
            v |= static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            v |= static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            v |= static_cast<unsigned>(c - 'A' + 10);
        } else {
            fault = Unescaped::Fault::invalid_escape;
            return std::nullopt;
        }
    }
    return v;
}

}  // namespace

// `p` points just after the backslash. The returned pointer is where reading stopped, also on a
// fault, and `out` grows only when the whole escape was valid.
Unescaped unescape(const char* p, const char* end, std::string& out) {
    using Fault = Unescaped::Fault;
    if (p == end) {
        return {p, Fault::end_of_text};
    }
    switch (*p++) {
        case '"':
            out += '"';
            break;
        case '\\':
            out += '\\';
            break;
        case '/':
            out += '/';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case 'u': {
            Fault fault = Fault::none;
            auto cp = hex4(p, end, fault);
            if (!cp) {
                return {p, fault};
            }
            // A trailing surrogate is consumed with its pair below, so one met here has no leading
            // half.
            if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                return {p, Fault::invalid_code_point};
            }
            if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                // Text that ends right after the leading half counts as a lone surrogate, not as
                // the end of the text.
                if (end - p < 2 || p[0] != '\\' || p[1] != 'u') {
                    return {p, Fault::lone_leading_surrogate};
                }
                p += 2;
                const auto low = hex4(p, end, fault);
                if (!low) {
                    return {p, fault};
                }
                if (*low < 0xDC00 || *low > 0xDFFF) {
                    return {p, Fault::lone_leading_surrogate};
                }
                *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
            }
            // A surrogate pair has been joined by now, ten bits from each half: D83D and DE00 give
            // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            util::append_utf8(out, *cp);
            break;
        }
        default:
            return {p, Fault::invalid_escape};
    }
    return {p, Fault::none};
}

// Expects pos_ on the opening quote and appends to `out`, which may hold part of the string when a
// failure is thrown.
void Reader::read_string_into(std::string& out) {
    ++pos_;  // the opening quote
    for (;;) {
        // Copy the run of plain bytes in one go; most strings have no escapes.
        std::size_t run = pos_;
        while (run < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[run]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                break;
            ++run;
        }
        out.append(text_.data() + pos_, run - pos_);
        pos_ = run;
        if (pos_ >= text_.size())
            fail_at_next("EOF while parsing a string");
        const auto c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c < 0x20) {
            // A raw line feed is itself counted by error_at, so it is reported on the next line at
            // column 0.
            fail_at_next("control character (\\u0000-\\u001F) found while parsing a string");
        }
        if (c >= 0x80) {
            // Bytes from 0x80 up are checked one sequence at a time, so a malformed one fails here
            // and does not reach the Value.
            const std::ptrdiff_t n = util::utf8_sequence(text_.substr(pos_));
            if (n <= 0)
                fail_at_next("invalid unicode code point");
            out.append(text_.data() + pos_, static_cast<std::size_t>(n));
            pos_ += static_cast<std::size_t>(n);
            continue;
        }
        // An escape.
        ++pos_;
        const auto [end, fault] = unescape(text_.data() + pos_, text_.data() + text_.size(), out);
        pos_ = static_cast<std::size_t>(end - text_.data());
        switch (fault) {
            case Unescaped::Fault::none:
                break;
            case Unescaped::Fault::end_of_text:
                // The failing cases need no break, since both fail functions throw.
                fail_at_next("EOF while parsing a string");
            case Unescaped::Fault::invalid_escape:
                fail_at("invalid escape");
            case Unescaped::Fault::invalid_code_point:
                fail_at("invalid unicode code point");
            case Unescaped::Fault::lone_leading_surrogate:
                fail_at("lone leading surrogate in hex escape");
        }
    }
}

// Does not look at what follows the value. check_end can take the returned offset with the same
// full text, which keeps its line and column numbers counted from the start.
vesk::expected<Prefix, Error> parse_prefix(std::string_view text) {
    try {
        Reader reader(text);
        Value v = reader.read_value();
        return Prefix{std::move(v), reader.offset()};
    } catch (Error& e) {
        return vesk::unexpected(std::move(e));
    }
}

vesk::expected<void, Error> check_end(std::string_view text, std::size_t offset) {
    try {
        Reader reader(text, offset);
        reader.expect_end();
        return {};
    } catch (Error& e) {
        return vesk::unexpected(std::move(e));
    }
}

std::string Reader::read_string() {
    std::string s;
    read_string_into(s);
    return s;
}

vesk::expected<Value, Error> parse(std::string_view text) {
    try {
        Reader reader(text);
        Value v = reader.read_value();
        reader.expect_end();
        return v;
    } catch (Error& e) {
        return vesk::unexpected(std::move(e));
    }
}

// --- Writing ---

void write_string(std::string& out, std::string_view s) {
    util::append_quoted<util::Quoting::json>(out, s);
}

void write_u64(std::string& out, std::uint64_t u) {
    // Twenty characters are the most a 64-bit integer needs, sign included.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, r.ptr);
}

void write_i64(std::string& out, std::int64_t i) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, r.ptr);
}

namespace {

// to_chars gives the shortest round-trip digits; make the form read as a float everywhere ("3.0")
// and drop the exponent's plus sign and leading zeros ("1e20", "1e-7").
void append_float_text(std::string& out, const char* first, const char* last) {
    // 100000.0 arrives as `1e+05` and leaves as `1e5`; 3 has neither exponent nor point and gains
    // `.0`.
    const char* e = std::find(first, last, 'e');
    out.append(first, e);
    if (e == last) {
        if (std::find(first, last, '.') == last)
            out += ".0";
        return;
    }
    out += 'e';
    const char* p = e + 1;
    if (*p == '-')
        out += *p;
    if (*p == '+' || *p == '-')
        ++p;
    while (p + 1 < last && *p == '0')
        ++p;
    out.append(p, last);
}

}  // namespace

// JSON has no infinity or NaN, so these are written as null and read back as null, not as a
// number.
void write_f64(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    append_float_text(out, buf, r.ptr);
}

void write_f32(std::string& out, float f) {
    if (!std::isfinite(f)) {
        out += "null";
        return;
    }
    char buf[40];
    // The float overload gives the shortest digits for a float: 0.1f is `0.1`, while widened to
    // double it would be 0.10000000149011612.
    const auto r = std::to_chars(buf, buf + sizeof buf, f);
    append_float_text(out, buf, r.ptr);
}

void write(std::string& out, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null:
            out += "null";
            break;
        case Value::Kind::boolean:
            out += v.as_bool() ? "true" : "false";
            break;
        case Value::Kind::unsigned_integer:
            write_u64(out, v.as_unsigned());
            break;
        case Value::Kind::negative_integer:
            write_i64(out, v.as_negative());
            break;
        case Value::Kind::floating:
            write_f64(out, v.as_double());
            break;
        case Value::Kind::string:
            write_string(out, v.as_string());
            break;
        case Value::Kind::array: {
            out += '[';
            bool first = true;
            for (const Value& item : v.as_array()) {
                if (!first)
                    out += ',';
                first = false;
                write(out, item);
            }
            out += ']';
            break;
        }
        case Value::Kind::object: {
            out += '{';
            bool first = true;
            for (const Member& m : v.as_object()) {
                if (!first)
                    out += ',';
                first = false;
                write_string(out, m.name);
                out += ':';
                write(out, m.value);
            }
            out += '}';
            break;
        }
    }
}

std::string to_string(const Value& v) {
    std::string out;
    write(out, v);
    return out;
}

}  // namespace vesk::proto::json
