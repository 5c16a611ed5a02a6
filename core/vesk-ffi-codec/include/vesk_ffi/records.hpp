#pragma once

// The records and enumerations that cross the interface inside buffers, as the core names them,
// expanded from record_fields.hpp. Enumerations without fields number their cases as the wire
// does, from 1; one whose cases carry fields is a struct around a std::variant `v` of its cases,
// which are nested types in wire order. A case's fields have no default member initializers: the
// variant's default constructor would then need the enclosing struct complete; it value-initialises
// its first case all the same.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <vesk_ffi/record_fields.hpp>

namespace vesk_ffi {

using Bytes = std::vector<std::uint8_t>;

namespace detail {
// The variant of an enumeration's cases, listed after a leading `void`.
template <class Void, class... Cases>
using CaseVariant = std::variant<Cases...>;
}  // namespace detail

#define VESK_FFI_CORE_TAG(tag, core, app) core = tag,
#define VESK_FFI_CORE_ENUM(Name, CASES) enum class Name : std::int32_t { CASES(VESK_FFI_CORE_TAG) };
VESK_FFI_ENUMS(VESK_FFI_CORE_ENUM)
#undef VESK_FFI_CORE_ENUM
#undef VESK_FFI_CORE_TAG

#define VESK_FFI_CORE_MEMBER(type, core, app) type core{};
#define VESK_FFI_CORE_RECORD(Name, FIELDS)                          \
    struct Name {                                                   \
        FIELDS(VESK_FFI_CORE_MEMBER)                                \
        friend bool operator==(const Name&, const Name&) = default; \
    };
VESK_FFI_SHARED_RECORDS(VESK_FFI_CORE_RECORD)
VESK_FFI_RENAMED_RECORDS(VESK_FFI_CORE_RECORD)

#define VESK_FFI_CASE_MEMBER(type, core, app) type core;
#define VESK_FFI_CORE_ALTERNATIVE(Family, Name, FIELDS)             \
    struct Name {                                                   \
        FIELDS(VESK_FFI_CASE_MEMBER)                                \
        friend bool operator==(const Name&, const Name&) = default; \
    };
#define VESK_FFI_CASE_TYPE(Family, Case, FIELDS) , Case
#define VESK_FFI_CORE_VARIANT_ENUM(Name, CASES)                                    \
    struct Name {                                                                  \
        CASES(VESK_FFI_CORE_ALTERNATIVE, Name)                                     \
        using Variant = detail::CaseVariant<void CASES(VESK_FFI_CASE_TYPE, Name)>; \
                                                                                   \
        Variant v;                                                                 \
        friend bool operator==(const Name&, const Name&) = default;                \
    };
VESK_FFI_VARIANT_ENUMS(VESK_FFI_CORE_VARIANT_ENUM)
#undef VESK_FFI_CORE_VARIANT_ENUM
#undef VESK_FFI_CASE_TYPE
#undef VESK_FFI_CORE_ALTERNATIVE
#undef VESK_FFI_CASE_MEMBER
#undef VESK_FFI_CORE_RECORD
#undef VESK_FFI_CORE_MEMBER

}  // namespace vesk_ffi
