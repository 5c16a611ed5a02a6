/*
 * Builds the failure texts of the typed reading step and throws them as Failure, and holds reading
 * helpers that need no template. The functions for wrong types, values, lengths, fields and
 * variants all end in fail, which throws, so control does not come back to their caller. describe
 * names the value that was found, and the calling reader supplies what it expected. The texts
 * carry no position of their own; decode_message adds one when it catches the Failure.
 */
#include <vesk/proto/codec.hpp>

#include <charconv>
#include <unordered_map>

#include <vesk/util/quote.hpp>

namespace vesk::proto::codec {

namespace {

// A float as the other end's reader shows it in failure texts: plain decimal notation that always
// carries a decimal point ("1.0", "0.0000001").
std::string float_text(double d) {
    // Fixed notation needs about 310 characters for the largest double and about 330 for the
    // smallest ones with their sign, so 400 hold every finite value and r.ec needs no check.
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    if (s.find('.') == std::string::npos)
        s += ".0";
    return s;
}

}  // namespace

void fail(std::string text) {
    throw Failure{std::move(text)};
}

std::string describe(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::null:
            return "null";
        case Value::Kind::boolean:
            return v.as_bool() ? "boolean `true`" : "boolean `false`";
        case Value::Kind::unsigned_integer:
            return "integer `" + std::to_string(v.as_unsigned()) + "`";
        case Value::Kind::negative_integer:
            return "integer `" + std::to_string(v.as_negative()) + "`";
        case Value::Kind::floating:
            return "floating point `" + float_text(v.as_double()) + "`";
        case Value::Kind::string:
            return "string " + util::quoted<util::Quoting::debug>(v.as_string());
        case Value::Kind::array:
            return "sequence";
        case Value::Kind::object:
            return "map";
    }
    return {};
}

void invalid_type(const Value& v, std::string_view expected) {
    fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

void invalid_value(std::string_view found, std::string_view expected) {
    fail("invalid value: " + std::string(found) + ", expected " + std::string(expected));
}

void invalid_length(std::size_t length, std::string_view expected) {
    fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

void missing_field(std::string_view name) {
    fail("missing field `" + std::string(name) + "`");
}

void duplicate_field(std::string_view name) {
    fail("duplicate field `" + std::string(name) + "`");
}

void unknown_variant(std::string_view name, const std::string_view* names, std::size_t count) {
    std::string text = "unknown variant `" + std::string(name) + "`, ";
    if (count == 0) {
        text += "there are no variants";
    } else if (count == 1) {
        text += "expected `" + std::string(names[0]) + "`";
    } else if (count == 2) {
        text += "expected `" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    } else {
        text += "expected one of ";
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0)
                text += ", ";
            text += "`" + std::string(names[i]) + "`";
        }
    }
    fail(std::move(text));
}

std::string elements(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Only a value parsed as an integer is taken: with a max of 255, 255 passes, 256 and -1 are
// invalid values, and 3.0 is an invalid type. `out` is written only on success, since each failure
// throws.
void read_unsigned(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out) {
    if (v.kind() == Value::Kind::unsigned_integer) {
        if (v.as_unsigned() > max)
            invalid_value(describe(v), name);
        out = v.as_unsigned();
        return;
    }
    if (v.kind() == Value::Kind::negative_integer)
        invalid_value(describe(v), name);
    invalid_type(v, name);
}

// Works depth first. A repeated name keeps the place of its first member and takes the value of
// the last, so {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}.
void collapse_duplicates(Value& v) {
    if (v.is_array()) {
        for (Value& item : v.as_array())
            collapse_duplicates(item);
        return;
    }
    if (!v.is_object())
        return;
    json::Object& members = v.as_object();
    json::Object kept;
    // The index holds views into the names stored in `kept`. Reserving for the largest possible
    // size keeps push_back from moving those strings, which would leave the views dangling.
    kept.reserve(members.size());
    std::unordered_map<std::string_view, std::size_t> index;
    for (json::Member& m : members) {
        collapse_duplicates(m.value);
        const auto found = index.find(m.name);
        if (found != index.end()) {
            kept[found->second].value = std::move(m.value);
        } else {
            kept.push_back(std::move(m));
            index.emplace(kept.back().name, kept.size() - 1);
        }
    }
    members = std::move(kept);
}

}  // namespace vesk::proto::codec
