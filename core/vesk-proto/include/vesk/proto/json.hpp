#pragma once

// A small strict JSON reader and writer for the phone protocol and for the files whose reading must
// be exact: duplicate members are kept (so callers can refuse them), members keep their order,
// numbers keep their class (unsigned, negative, floating), and every failure names its line and
// column.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <vesk/expected.hpp>

namespace vesk::proto::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
  public:
    enum class Kind : std::uint8_t {
        null,
        boolean,
        unsigned_integer,  // 0 and above, within 64 bits
        negative_integer,  // below 0, within 64 bits
        floating,          // written with a fraction or exponent, or an integer beyond 64 bits
        string,
        array,
        object,
    };

    // Defined below, once Member is complete: every constructor may destroy an Object.
    Value();
    Value(std::nullptr_t);
    Value(bool b);
    Value(std::uint64_t u);
    // Non-negative values are stored as unsigned, so that equal numbers have equal kinds.
    Value(std::int64_t i);
    Value(int i);
    Value(unsigned u);
    Value(double d);
    Value(std::string s);
    Value(std::string_view s);
    Value(const char* s);
    Value(Array a);
    Value(Object o);

    Kind kind() const { return static_cast<Kind>(v_.index()); }
    bool is_null() const { return kind() == Kind::null; }
    bool is_bool() const { return kind() == Kind::boolean; }
    bool is_number() const;
    bool is_string() const { return kind() == Kind::string; }
    bool is_array() const { return kind() == Kind::array; }
    bool is_object() const { return kind() == Kind::object; }

    // Accessors; calling one for another kind is a programming error.
    bool as_bool() const { return std::get<bool>(v_); }
    std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
    std::int64_t as_negative() const { return std::get<std::int64_t>(v_); }
    double as_double() const { return std::get<double>(v_); }
    // Any number as a double (integers beyond 2^53 round).
    double to_double() const;
    const std::string& as_string() const { return std::get<std::string>(v_); }
    std::string& as_string() { return std::get<std::string>(v_); }
    const Array& as_array() const { return std::get<Array>(v_); }
    Array& as_array() { return std::get<Array>(v_); }
    const Object& as_object() const { return std::get<Object>(v_); }
    Object& as_object() { return std::get<Object>(v_); }

    // The first member with this name, or null when there is none (or this is not an object).
    const Value* find(std::string_view name) const;

    // Structural equality: same kinds, same values, objects with the same members in the same
    // order. 1 and 1.0 differ, as their kinds do.
    friend bool operator==(const Value&, const Value&);

  private:
    std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array,
                 Object>
        v_;
};

struct Member {
    std::string name;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(std::uint64_t u) : v_(u) {}
inline Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(unsigned u) : v_(std::uint64_t{u}) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}

// A failure to read JSON. `text` is the description alone; message() adds the position.
struct Error {
    std::string text;
    std::size_t line = 0;
    std::size_t column = 0;

    std::string message() const;  // "{text} at line {line} column {column}"
    friend bool operator==(const Error&, const Error&) = default;
};

// Nesting deeper than this many arrays and objects is refused ("recursion limit exceeded").
inline constexpr int MAX_DEPTH = 127;

// Reads one JSON value, optionally surrounded by white space, from UTF-8 text.
vesk::expected<Value, Error> parse(std::string_view text);

// Reads the value at the start of the text and tells where it ended; what follows is not looked at.
// Typed readers use it to report a wrong value before anything that trails it.
struct Prefix {
    Value value;
    std::size_t end = 0;
};
vesk::expected<Prefix, Error> parse_prefix(std::string_view text);
// "trailing characters" unless only white space follows the offset.
vesk::expected<void, Error> check_end(std::string_view text, std::size_t offset);
// A failure at a byte offset of the text.
Error error_at(std::string_view text, std::size_t offset, std::string description);

// One escape of a string, from just past its backslash: what it stands for is appended to `out`
// (a surrogate pair as one character), and `end` is where reading stopped, past the escape or at
// the fault.
struct Unescaped {
    enum class Fault : std::uint8_t {
        none,
        end_of_text,
        invalid_escape,
        invalid_code_point,      // a trailing surrogate first
        lone_leading_surrogate,  // a leading surrogate without its trailing half
    };
    const char* end;
    Fault fault;
};
Unescaped unescape(const char* p, const char* end, std::string& out);

// Compact writing. Strings escape only '"', '\' and control characters; everything else is copied.
void write_string(std::string& out, std::string_view s);
void write_u64(std::string& out, std::uint64_t u);
void write_i64(std::string& out, std::int64_t i);
// Shortest text that reads back to the same value ("12.5", "3.0", "1e20"); null when not finite.
void write_f64(std::string& out, double d);
void write_f32(std::string& out, float f);
void write(std::string& out, const Value& v);
std::string to_string(const Value& v);

}  // namespace vesk::proto::json
