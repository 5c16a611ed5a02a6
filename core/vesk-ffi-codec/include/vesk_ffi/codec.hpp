#pragma once

// The byte encoding of values inside buffers, for both sides of the interface: big-endian numbers,
// i32 lengths and counts, a tag byte before an optional, an i32 tag counted from 1 before the
// fields of an enumeration's variant, records as their fields in order. One writer; one reader
// with two modes, because the two sides read the same bytes differently where the writer never
// produces them.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <vesk_ffi/vesk_ffi.h>
#include <vesk_ffi/record_fields.hpp>
#include <vesk_ffi/records.hpp>
#include <vesk_ffi/vesk_error.hpp>

namespace vesk_ffi {

enum class ReadMode : std::uint8_t {
    // The core: a bool byte must be 0 or 1, a string valid UTF-8, a length not negative; failures
    // carry the core's texts.
    strict,
    // The app: any non-zero bool byte is true, strings decode with U+FFFD for ill-formed bytes, a
    // negative length reads as running past the end; failures carry the bindings' texts.
    lenient,
};

// Why a read failed. what() is the text of the reader's mode; in lenient mode only the first four
// kinds occur.
class ReadError : public std::runtime_error {
  public:
    enum class Kind : std::uint8_t {
        buffer_overflow,
        incomplete_data,
        unexpected_optional_tag,
        unexpected_enum_case,
        invalid_bool,
        negative_length,
        invalid_utf8,
    };

    ReadError(Kind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

class Reader {
  public:
    Reader(std::span<const std::uint8_t> bytes, ReadMode mode) : bytes_(bytes), mode_(mode) {}

    ReadMode mode() const { return mode_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }

    std::uint8_t u8();
    std::uint16_t u16();
    std::int32_t i32();
    std::uint32_t u32();
    std::uint64_t u64();
    float f32();
    double f64();
    bool boolean();
    std::string string();
    Bytes bytes();
    // A length or count.
    std::size_t length();
    // True when a value follows.
    bool optional_tag();
    // An enumeration's tag, known to lie within 1..count.
    std::int32_t tag(std::string_view enum_name, std::int32_t count);
    // Requires that every byte has been read.
    void finish() const;

  private:
    std::span<const std::uint8_t> take(std::size_t n);

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
    ReadMode mode_;
};

// A growable byte block in the core's allocator, so that the core can hand it over as a buffer
// without copying. The app side only reads view() and copies it into a buffer made by the core.
class Writer {
  public:
    Writer() = default;
    Writer(Writer&& other) noexcept;
    Writer& operator=(Writer&& other) noexcept;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer();

    void u8(std::uint8_t v);
    void u16(std::uint16_t v);
    void i32(std::int32_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void f32(float v);
    void f64(double v);
    void boolean(bool v);
    void string(std::string_view v);
    void bytes(std::span<const std::uint8_t> v);
    // A length or count; throws std::length_error beyond what an i32 holds.
    void length(std::size_t n);
    void raw(std::span<const std::uint8_t> v);

    std::span<const std::uint8_t> view() const { return {data_, size_}; }
    // The core's hand-over: the written bytes as a buffer that the receiver releases.
    ForeignBuffer into_buffer() &&;

  private:
    void grow(std::size_t additional);

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// --- Per-type reading and writing ---

template <class T>
struct Codec;

template <class T>
T read(Reader& r) {
    return Codec<T>::read(r);
}

template <class T>
void write(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// One value that fills `bytes` exactly.
template <class T>
T decode(std::span<const std::uint8_t> bytes, ReadMode mode) {
    Reader r(bytes, mode);
    T v = read<T>(r);
    r.finish();
    return v;
}

template <class T>
Writer encode(const T& v) {
    Writer w;
    write(w, v);
    return w;
}

#define VESK_FFI_SCALAR_CODEC(Type, method)                   \
    template <>                                               \
    struct Codec<Type> {                                      \
        static Type read(Reader& r) { return r.method(); }    \
        static void write(Writer& w, Type v) { w.method(v); } \
    };
VESK_FFI_SCALAR_CODEC(std::uint8_t, u8)
VESK_FFI_SCALAR_CODEC(std::uint16_t, u16)
VESK_FFI_SCALAR_CODEC(std::int32_t, i32)
VESK_FFI_SCALAR_CODEC(std::uint32_t, u32)
VESK_FFI_SCALAR_CODEC(std::uint64_t, u64)
VESK_FFI_SCALAR_CODEC(float, f32)
VESK_FFI_SCALAR_CODEC(double, f64)
VESK_FFI_SCALAR_CODEC(bool, boolean)
#undef VESK_FFI_SCALAR_CODEC

template <>
struct Codec<std::string> {
    static std::string read(Reader& r) { return r.string(); }
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<Bytes> {
    static Bytes read(Reader& r) { return r.bytes(); }
    static void write(Writer& w, const Bytes& v) { w.bytes(v); }
};

template <class T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(Reader& r) {
        if (!r.optional_tag()) {
            return std::nullopt;
        }
        return vesk_ffi::read<T>(r);
    }
    static void write(Writer& w, const std::optional<T>& v) {
        w.u8(v ? 1 : 0);
        if (v) {
            vesk_ffi::write(w, *v);
        }
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(Reader& r) {
        const std::size_t count = r.length();
        std::vector<T> out;
        // Every element takes at least one byte, so a count beyond the bytes left cannot be
        // honest; reserving for it would let a few bytes claim gigabytes.
        out.reserve(count < r.remaining() ? count : r.remaining());
        for (std::size_t i = 0; i < count; ++i) {
            out.push_back(vesk_ffi::read<T>(r));
        }
        return out;
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.length(v.size());
        for (const T& item : v) {
            vesk_ffi::write(w, item);
        }
    }
};

// A repeated key keeps the later value.
template <class K, class V>
struct Codec<std::map<K, V>> {
    static std::map<K, V> read(Reader& r) {
        const std::size_t count = r.length();
        std::map<K, V> out;
        for (std::size_t i = 0; i < count; ++i) {
            K key = vesk_ffi::read<K>(r);
            V value = vesk_ffi::read<V>(r);
            out.insert_or_assign(std::move(key), std::move(value));
        }
        return out;
    }
    static void write(Writer& w, const std::map<K, V>& v) {
        w.length(v.size());
        for (const auto& [key, value] : v) {
            vesk_ffi::write(w, key);
            vesk_ffi::write(w, value);
        }
    }
};

// --- Records: their fields in wire order, as record_fields.hpp lists them ---

template <class T>
struct Fields;

template <class T>
concept Record = requires {
    Fields<T>::list;
};

template <Record T>
struct Codec<T> {
    static T read(Reader& r) {
        T v{};
        // A fold over the comma operator runs left to right, in wire order.
        std::apply([&](auto... member) { ((v.*member = read_member(r, v.*member)), ...); },
                   Fields<T>::list);
        return v;
    }
    static void write(Writer& w, const T& v) {
        std::apply([&](auto... member) { (vesk_ffi::write(w, v.*member), ...); }, Fields<T>::list);
    }

  private:
    template <class M>
    static M read_member(Reader& r, const M&) {
        return vesk_ffi::read<M>(r);
    }
};

#define VESK_FFI_CORE_FIELDS(Name, FIELDS)                                             \
    template <>                                                                        \
    struct Fields<Name> {                                                              \
        using R = Name;                                                                \
        static constexpr auto list = VESK_FFI_POINTERS(FIELDS, VESK_FFI_CORE_POINTER); \
    };
#define VESK_FFI_CORE_CASE_FIELDS(Family, Case, FIELDS) VESK_FFI_CORE_FIELDS(Family::Case, FIELDS)
#define VESK_FFI_CORE_VARIANT_FIELDS(Name, CASES) CASES(VESK_FFI_CORE_CASE_FIELDS, Name)
VESK_FFI_SHARED_RECORDS(VESK_FFI_CORE_FIELDS)
VESK_FFI_RENAMED_RECORDS(VESK_FFI_CORE_FIELDS)
VESK_FFI_VARIANT_ENUMS(VESK_FFI_CORE_VARIANT_FIELDS)
#undef VESK_FFI_CORE_VARIANT_FIELDS
#undef VESK_FFI_CORE_CASE_FIELDS
#undef VESK_FFI_CORE_FIELDS

// --- Enumerations: an i32 tag from 1, then the case's fields ---

// The name that the descriptions give a record or an enumeration.
template <class T>
struct TypeName;

template <class T>
inline constexpr std::int32_t ENUM_COUNT = 0;

#define VESK_FFI_TYPE_NAME(Name, ...)                    \
    template <>                                          \
    struct TypeName<Name> {                              \
        static constexpr std::string_view value = #Name; \
    };
#define VESK_FFI_CORE_ENUM(Name, CASES) \
    VESK_FFI_TYPE_NAME(Name)            \
    template <>                         \
    inline constexpr std::int32_t ENUM_COUNT<Name> = VESK_FFI_CASE_COUNT(CASES);
VESK_FFI_ENUMS(VESK_FFI_CORE_ENUM)
VESK_FFI_SHARED_RECORDS(VESK_FFI_TYPE_NAME)
VESK_FFI_RENAMED_RECORDS(VESK_FFI_TYPE_NAME)
VESK_FFI_VARIANT_ENUMS(VESK_FFI_TYPE_NAME)
#undef VESK_FFI_CORE_ENUM
#undef VESK_FFI_TYPE_NAME

// An enumeration without fields.
template <class T>
requires std::is_enum_v<T>
struct Codec<T> {
    static_assert(ENUM_COUNT<T> > 0, "an enumeration that does not cross the interface");

    static T read(Reader& r) { return static_cast<T>(r.tag(TypeName<T>::value, ENUM_COUNT<T>)); }
    static void write(Writer& w, T v) { w.i32(static_cast<std::int32_t>(v)); }
};

// An enumeration whose variants carry fields: a struct around a std::variant `v`.
template <class T>
concept VariantEnum = requires(T t) {
    TypeName<T>::value;
    t.v.index();
};

template <VariantEnum T>
struct Codec<T> {
    using Variant = decltype(T::v);

    static T read(Reader& r) {
        constexpr auto count = static_cast<std::int32_t>(std::variant_size_v<Variant>);
        const std::int32_t tag = r.tag(TypeName<T>::value, count);
        return read_variant(r, static_cast<std::size_t>(tag - 1),
                            std::make_index_sequence<std::variant_size_v<Variant>>());
    }
    static void write(Writer& w, const T& v) {
        w.i32(static_cast<std::int32_t>(v.v.index() + 1));
        std::visit([&](const auto& alternative) { vesk_ffi::write(w, alternative); }, v.v);
    }

  private:
    template <std::size_t... I>
    static T read_variant(Reader& r, std::size_t index, std::index_sequence<I...>) {
        using Read = T (*)(Reader&);
        static constexpr Read readers[] = {[](Reader& from) {
            return T{Variant(std::in_place_index<I>,
                             vesk_ffi::read<std::variant_alternative_t<I, Variant>>(from))};
        }...};
        return readers[index](r);
    }
};

// The error of a call: Invalid or Network with its message.
template <>
struct Codec<VeskError> {
    static VeskError read(Reader& r) {
        const auto kind = static_cast<VeskError::Kind>(r.tag("VeskError", 2));
        std::string message = r.string();
        return kind == VeskError::Kind::Invalid ? VeskError::invalid(std::move(message))
                                                : VeskError::network(std::move(message));
    }
    static void write(Writer& w, const VeskError& e) {
        w.i32(static_cast<std::int32_t>(e.kind()));
        w.string(e.message());
    }
};

}  // namespace vesk_ffi
