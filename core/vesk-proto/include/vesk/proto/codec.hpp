#pragma once

// Typed reading and writing of records on top of the strict JSON module.
//
// A record type describes itself once with a `RecordInfo` specialisation (its name and its members
// in order); an enumeration with an `EnumInfo` specialisation (its name and value names in
// declaration order). Reading then follows one set of rules everywhere: members in any order or the
// array form in member order, unknown members ignored at every depth, a member given twice refused,
// a missing member refused unless it is optional or has a default, numbers checked against their
// type's class and range, enumerations as a name or as {"name":null}. The failure texts are the
// ones phones and stored files have always produced, so they stay exactly as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <vesk/expected.hpp>
#include <vesk/proto/json.hpp>

namespace vesk::proto::codec {

using json::Value;

// A failure while converting a value; the entry points add the position and return a json::Error.
struct Failure {
    std::string text;
};

[[noreturn]] void fail(std::string text);
// The reader's words for a value found where something else was expected ("integer `5`", "map").
std::string describe(const Value& v);
[[noreturn]] void invalid_type(const Value& v, std::string_view expected);
[[noreturn]] void invalid_value(std::string_view found, std::string_view expected);
[[noreturn]] void invalid_length(std::size_t length, std::string_view expected);
[[noreturn]] void missing_field(std::string_view name);
[[noreturn]] void duplicate_field(std::string_view name);
[[noreturn]] void unknown_variant(std::string_view name, const std::string_view* names,
                                  std::size_t count);
std::string elements(std::size_t n);  // "1 element" or "{n} elements"

// Member flags.
inline constexpr unsigned default_if_missing = 1;  // absent (also off the end of an array) = empty
inline constexpr unsigned skip_if_empty = 2;       // not written when empty (list) or not given

template <class R, class M>
struct Field {
    std::string_view name;
    M R::*member;
    unsigned flags = 0;
};

template <class R, class M>
constexpr Field<R, M> field(std::string_view name, M R::*member, unsigned flags = 0) {
    return Field<R, M>{name, member, flags};
}

// Specialise with `static constexpr std::string_view expecting` ("struct Welcome") and
// `static constexpr auto fields = std::make_tuple(field(...), ...)`.
template <class T>
struct RecordInfo {};

// Specialise with `static constexpr std::string_view expecting` ("enum SessionState") and
// `static constexpr std::array<std::string_view, N> names` in declaration order. The enumeration's
// values must be 0 .. N-1 in that order.
template <class E>
struct EnumInfo {};

// How records were handed to the reader: parsed straight from the text, or held first (messages,
// whose tag may come last). The two differ in one text only: an array form with too many elements
// is "trailing characters" when read straight, and "invalid length" when held.
enum class Mode { direct, held };

template <class T>
concept Record = requires {
    RecordInfo<T>::fields;
};
template <class T>
concept Enum = requires {
    EnumInfo<T>::names;
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class Tuple, class F>
constexpr void for_each_indexed(const Tuple& t, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (f(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

// Object members given twice collapse to the last value at the first position, as in the readers
// that take a JSON value apart on the other end.
void collapse_duplicates(Value& v);

void read_unsigned(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out);

template <class T>
void read(Value&& v, T& out, Mode mode);
template <class T>
void write(std::string& out, const T& x);

template <Enum E>
E read_enum_name(std::string_view name) {
    constexpr auto& names = EnumInfo<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return static_cast<E>(i);
    }
    unknown_variant(name, names.data(), names.size());
}

template <Enum E>
void read_enum(Value&& v, E& out) {
    if (v.is_string()) {
        out = read_enum_name<E>(v.as_string());
        return;
    }
    if (v.is_object()) {
        json::Object& members = v.as_object();
        if (members.size() != 1)
            invalid_value("map", "map with a single key");
        out = read_enum_name<E>(members[0].name);
        if (!members[0].value.is_null())
            invalid_type(members[0].value, "unit");
        return;
    }
    invalid_type(v, "string or map");
}

template <Record T>
void read_record(Value&& v, T& out, Mode mode) {
    using Info = RecordInfo<T>;
    constexpr std::size_t count = std::tuple_size_v<decltype(Info::fields)>;
    if (v.is_object()) {
        std::array<bool, count> seen{};
        for (json::Member& m : v.as_object()) {
            bool matched = false;
            for_each_indexed(Info::fields, [&](auto index, const auto& f) {
                if (matched || f.name != m.name)
                    return;
                matched = true;
                if (seen[index])
                    duplicate_field(f.name);
                seen[index] = true;
                read(std::move(m.value), out.*(f.member), mode);
            });
        }
        for_each_indexed(Info::fields, [&](auto index, const auto& f) {
            if (seen[index])
                return;
            using M = std::remove_cvref_t<decltype(out.*(f.member))>;
            if constexpr (is_optional<M>::value) {
                out.*(f.member) = std::nullopt;
            } else {
                if (!(f.flags & default_if_missing))
                    missing_field(f.name);
                out.*(f.member) = M{};
            }
        });
        return;
    }
    if (v.is_array()) {
        json::Array& items = v.as_array();
        for_each_indexed(Info::fields, [&](auto index, const auto& f) {
            using M = std::remove_cvref_t<decltype(out.*(f.member))>;
            if (index < items.size()) {
                read(std::move(items[index]), out.*(f.member), mode);
            } else if (f.flags & default_if_missing) {
                out.*(f.member) = M{};
            } else {
                invalid_length(index, std::string(Info::expecting) + " with " + elements(count));
            }
        });
        if (items.size() > count) {
            if (mode == Mode::direct)
                fail("trailing characters");
            invalid_length(items.size(), elements(count) + " in sequence");
        }
        return;
    }
    invalid_type(v, Info::expecting);
}

template <Record T>
void write_fields(std::string& out, const T& x, bool first) {
    for_each_indexed(RecordInfo<T>::fields, [&](auto, const auto& f) {
        const auto& member = x.*(f.member);
        using M = std::remove_cvref_t<decltype(member)>;
        if constexpr (is_optional<M>::value) {
            if ((f.flags & skip_if_empty) && !member)
                return;
        } else if constexpr (is_vector<M>::value) {
            if ((f.flags & skip_if_empty) && member.empty())
                return;
        }
        if (!first)
            out += ',';
        first = false;
        json::write_string(out, f.name);
        out += ':';
        write(out, member);
    });
}

template <class T>
void read(Value&& v, T& out, Mode mode) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string())
            invalid_type(v, "a string");
        out = std::move(v.as_string());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_bool())
            invalid_type(v, "a boolean");
        out = v.as_bool();
    } else if constexpr (std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t> ||
                         std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
        constexpr std::string_view name = sizeof(T) == 1   ? "u8"
                                          : sizeof(T) == 2 ? "u16"
                                          : sizeof(T) == 4 ? "u32"
                                                           : "u64";
        std::uint64_t u = 0;
        read_unsigned(v, static_cast<std::uint64_t>(static_cast<T>(-1)), name, u);
        out = static_cast<T>(u);
    } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
        if (!v.is_number())
            invalid_type(v, std::is_same_v<T, float> ? "f32" : "f64");
        out = static_cast<T>(v.to_double());
    } else if constexpr (std::is_same_v<T, Value>) {
        out = std::move(v);
        collapse_duplicates(out);
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        if (!v.is_object())
            invalid_type(v, "a map");
        out.clear();
        for (json::Member& m : v.as_object()) {
            std::string s;
            read(std::move(m.value), s, mode);
            out.insert_or_assign(std::move(m.name), std::move(s));
        }
    } else if constexpr (is_optional<T>::value) {
        if (v.is_null()) {
            out = std::nullopt;
        } else {
            typename T::value_type inner{};
            read(std::move(v), inner, mode);
            out = std::move(inner);
        }
    } else if constexpr (is_vector<T>::value) {
        if (!v.is_array())
            invalid_type(v, "a sequence");
        json::Array& items = v.as_array();
        out.clear();
        out.reserve(items.size());
        for (Value& item : items) {
            typename T::value_type element{};
            read(std::move(item), element, mode);
            out.push_back(std::move(element));
        }
    } else if constexpr (Enum<T>) {
        read_enum(std::move(v), out);
    } else if constexpr (Record<T>) {
        read_record(std::move(v), out, mode);
    } else {
        read_custom(std::move(v), out, mode);  // declared beside T, found by its namespace
    }
}

template <class T>
void write(std::string& out, const T& x) {
    if constexpr (std::is_same_v<T, std::string>) {
        json::write_string(out, x);
    } else if constexpr (std::is_same_v<T, bool>) {
        out += x ? "true" : "false";
    } else if constexpr (std::is_unsigned_v<T>) {
        json::write_u64(out, x);
    } else if constexpr (std::is_same_v<T, double>) {
        json::write_f64(out, x);
    } else if constexpr (std::is_same_v<T, float>) {
        json::write_f32(out, x);
    } else if constexpr (std::is_same_v<T, Value>) {
        json::write(out, x);
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : x) {  // std::map: ascending byte order of the keys
            if (!first)
                out += ',';
            first = false;
            json::write_string(out, key);
            out += ':';
            json::write_string(out, value);
        }
        out += '}';
    } else if constexpr (is_optional<T>::value) {
        if (x) {
            write(out, *x);
        } else {
            out += "null";
        }
    } else if constexpr (is_vector<T>::value) {
        out += '[';
        bool first = true;
        for (const auto& item : x) {
            if (!first)
                out += ',';
            first = false;
            write(out, item);
        }
        out += ']';
    } else if constexpr (Enum<T>) {
        json::write_string(out, EnumInfo<T>::names[static_cast<std::size_t>(x)]);
    } else if constexpr (Record<T>) {
        out += '{';
        write_fields(out, x, true);
        out += '}';
    } else {
        write_custom(out, x);  // declared beside T, found by its namespace
    }
}

// Reads a whole text as one T, the way files and pairing codes are read: the position of a failure
// that concerns a value rather than the syntax is the end of the value.
template <class T>
vesk::expected<T, json::Error> decode(std::string_view text) {
    auto parsed = json::parse_prefix(text);
    if (!parsed)
        return vesk::unexpected(std::move(parsed).error());
    T out{};
    try {
        read(std::move(parsed->value), out, Mode::direct);
    } catch (Failure& f) {
        return vesk::unexpected(json::error_at(text, parsed->end, std::move(f.text)));
    }
    if (auto end = json::check_end(text, parsed->end); !end) {
        return vesk::unexpected(std::move(end).error());
    }
    return out;
}

template <class T>
std::string encode(const T& x) {
    std::string out;
    out.reserve(128);
    write(out, x);
    return out;
}

}  // namespace vesk::proto::codec
