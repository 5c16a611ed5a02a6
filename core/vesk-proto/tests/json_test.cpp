/*
 * Checks a JSON library from both ends: the parser turns text into an ordered Value or an error
 * with a line and column, and the writers turn strings, floats and whole values back into compact
 * text. Several tests walk a table, so a new input is one more row. The two sides meet in the
 * round-trip tests, where the output of one goes through the other. The escape decoder is also
 * called directly, since a parsed value does not show where it stopped.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <vesk/proto/json.hpp>

namespace json = vesk::proto::json;
using json::Value;
using Kind = json::Value::Kind;

namespace {

// The kind is checked apart from the value because doubles blur the edges. 18446744073709551615
// and 18446744073709551616 both round to 2^64, yet the first must stay an unsigned integer while
// the second becomes floating. The same happens around -2^63.
TEST(JsonParse, KeepsTheClassOfEveryNumber) {
    struct Case {
        std::string text;
        Kind kind;
        double value;
    };
    const Case cases[] = {
        {"0", Kind::unsigned_integer, 0},
        {"4294967295", Kind::unsigned_integer, 4294967295.0},
        {"18446744073709551615", Kind::unsigned_integer, 18446744073709551615.0},
        // Beyond 64 bits an integer becomes a float rather than failing.
        {"18446744073709551616", Kind::floating, 18446744073709551616.0},
        {"-1", Kind::negative_integer, -1},
        {"-9223372036854775808", Kind::negative_integer, -9223372036854775808.0},
        {"-9223372036854775809", Kind::floating, -9223372036854775809.0},
        {"1.0", Kind::floating, 1.0},
        {"1e2", Kind::floating, 100.0},
        {"-2.5E-3", Kind::floating, -0.0025},
        {"1e-400", Kind::floating, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = json::parse(c.text);
        // Fatal, because the checks below dereference the result; it also ends the loop, so later
        // rows are not tried.
        ASSERT_TRUE(v) << v.error().message();
        EXPECT_EQ(v->kind(), c.kind);
        EXPECT_EQ(v->to_double(), c.value);
    }
    // An integer kind cannot hold the sign of zero, so this text has to give a float. The sign is
    // read with signbit because -0.0 == 0.0 would hide its loss.
    const auto negative_zero = json::parse("-0");
    ASSERT_TRUE(negative_zero);
    EXPECT_EQ(negative_zero->kind(), Kind::floating);
    EXPECT_TRUE(std::signbit(negative_zero->as_double()));
}

TEST(JsonParse, KeepsMemberOrderAndDuplicates) {
    const auto v = json::parse(R"( {"b":1,"a":[true,null],"b":"x"} )");
    ASSERT_TRUE(v);
    const json::Object& o = v->as_object();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].name, "b");
    EXPECT_EQ(o[1].name, "a");
    EXPECT_EQ(o[2].name, "b");
    EXPECT_EQ(o[2].value, Value("x"));
    // Lookup by name gives the first "b"; the later one, holding "x", is reached by walking the
    // object.
    EXPECT_EQ(*v->find("b"), Value(1));
    EXPECT_EQ(o[1].value, Value(json::Array{Value(true), Value()}));
}

TEST(JsonParse, DecodesEscapesAndUnicode) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Escapes come out as UTF-8, and a surrogate pair joins into one character: 0x10000 + 0x3D *
    // 0x400 + 0x200 = 0x1F600, which takes four bytes.
    const Case cases[] = {
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {"\"\xF0\x9F\x98\x80 raw\"", "\xF0\x9F\x98\x80 raw"},
        {R"("")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = json::parse(c.text);
        ASSERT_TRUE(v) << v.error().message();
        EXPECT_EQ(v->as_string(), c.expected);
    }
}

TEST(JsonParse, RefusesMalformedTextWithPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and point at the character that could not be accepted: in "[1 2]" that
    // is the 2, at column 4. When the text runs out, the column is that of the last character
    // read, so "[1" gives 2 and an empty text gives 0. A newline moves to the next line and
    // restarts the column.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {R"("\q")", "invalid escape at line 1 column 3"},
        {R"("\u12g4")", "invalid escape at line 1 column 6"},
        {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\udc00")", "invalid unicode code point at line 1 column 7"},
        {"\"a\x01\"",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 "
         "column 3"},
        {"\"\xC3\x28\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},  // UTF-8 surrogate
        {"\"\xC0\xAF\"", "invalid unicode code point at line 1 column 2"},      // overlong
        {"[]x", "trailing characters at line 1 column 3"},
        {"{}\n\n  }", "trailing characters at line 3 column 3"},
        {"{\n  \"a\": tru", "EOF while parsing a value at line 2 column 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto v = json::parse(c.text);
        ASSERT_FALSE(v);
        EXPECT_EQ(v.error().message(), c.message);
    }
}

// The unescaper is shared with readers that checked the text already and only decode it, so it
// must stop exactly at the end of each escape, also when the text ends inside one.
TEST(JsonUnescape, StopsWhereTheEscapeEndsOrFails) {
    using Fault = json::Unescaped::Fault;
    struct Case {
        std::string after_backslash;
        std::string out;
        Fault fault;
        // Counted from the character after the backslash.
        std::size_t end;
    };
    // On success the end lies just past the escape: the surrogate pair takes 5 + 6 = 11 characters
    // and the escape after it is left alone. A rejected character counts as read, so "u12g4" ends
    // at 4. After a lone leading surrogate, a different kind of escape is not consumed (5), but a
    // complete hex escape is (11).
    const Case cases[] = {
        {"n rest", "\n", Fault::none, 1},
        {"u00e9x", "\xC3\xA9", Fault::none, 5},
        {"ud83d\\ude00\\n", "\xF0\x9F\x98\x80", Fault::none, 11},
        {"", "", Fault::end_of_text, 0},
        {"u12", "", Fault::end_of_text, 3},
        {"ud800\\u00", "", Fault::end_of_text, 9},
        {"x", "", Fault::invalid_escape, 1},
        {"u12g4", "", Fault::invalid_escape, 4},
        {"udc00", "", Fault::invalid_code_point, 5},
        {"ud800\\n", "", Fault::lone_leading_surrogate, 5},
        {"ud800\\u0041", "", Fault::lone_leading_surrogate, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_backslash);
        std::string out;
        const char* begin = c.after_backslash.data();
        const auto [end, fault] = json::unescape(begin, begin + c.after_backslash.size(), out);
        EXPECT_EQ(fault, c.fault);
        EXPECT_EQ(static_cast<std::size_t>(end - begin), c.end);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonParse, NestsAtMost127Levels) {
    const std::string ok = std::string(127, '[') + std::string(127, ']');
    EXPECT_TRUE(json::parse(ok));
    // The 128th bracket is the first one refused, so the error carries its column and no closing
    // bracket is reached.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    const auto v = json::parse(deep);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "recursion limit exceeded at line 1 column 128");
    // A very deep text fails at the limit instead of exhausting the stack.
    EXPECT_FALSE(json::parse(std::string(1'000'000, '[')));
}

TEST(JsonWrite, EscapesOnlyQuotesBackslashesAndControls) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The slash, DEL and UTF-8 bytes pass through unchanged. The string holding a NUL needs an
    // explicit length, as a plain literal would end at that byte.
    const Case cases[] = {
        {"plain /text", R"("plain /text")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f\xC3\xA9", "\"\x7f\xC3\xA9\""},
    };
    for (const Case& c : cases) {
        std::string out;
        json::write_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonWrite, WritesShortestRoundTripFloats) {
    struct Case {
        double d;
        std::string text;
    };
    // Whole numbers keep a ".0" so that they read back as floating; "3" would come back as an
    // integer. JSON has no NaN or infinity, so both become null and cannot round-trip.
    const Case cases[] = {
        {12.5, "12.5"},
        {3.0, "3.0"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {1e20, "1e20"},
        {1.5e-7, "1.5e-7"},
        {123456789.0, "123456789.0"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const Case& c : cases) {
        std::string out;
        json::write_f64(out, c.d);
        EXPECT_EQ(out, c.text);
    }
    std::string f;
    json::write_f32(f, 0.1f);
    EXPECT_EQ(f, "0.1");  // shortest for a 32-bit value, not 0.10000000149011612
}

TEST(JsonWrite, FloatsReadBackExactly) {
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        double d;
        // Random bit patterns, unlike random numbers from a range, spread the samples over the
        // exponents and both signs. The fixed seed makes a failure repeatable. Patterns that form
        // NaN or infinity are skipped because they are written as null.
        const std::uint64_t bits = random();
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d))
            continue;
        std::string out;
        json::write_f64(out, d);
        const auto back = json::parse(out);
        ASSERT_TRUE(back) << out;
        EXPECT_EQ(back->as_double(), d) << out;
    }
}

TEST(JsonWrite, ValuesRoundTripInOrder) {
    // Already in the writer's compact form, so the output can be compared byte for byte, repeated
    // "dup" included.
    const std::string text =
        R"({"z":[1,-2,3.5,"s",true,false,null],"a":{},"dup":1,"dup":2,"e":[]})";
    const auto v = json::parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(json::to_string(*v), text);
}

}  // namespace
