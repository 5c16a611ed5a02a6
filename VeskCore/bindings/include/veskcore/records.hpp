#pragma once

// The records and enumerations that cross the core's interface, as the app names them, expanded
// from the interface's one description of them (vesk_ffi/record_fields.hpp), which documents each
// field. Each record has one public field per wire field, in wire order, so that aggregate
// initialisation takes every field in that order. Where the core's own type already reads exactly
// so (its one-word fields, and the enumerations whose cases carry fields, which are types either
// way), the app uses it. Equality is member-wise: a NaN field makes two records unequal, +0 and -0
// are equal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <vesk_ffi/record_fields.hpp>
#include <vesk_ffi/records.hpp>

namespace veskcore {

// A block of raw bytes: a certificate, a key, a JPEG picture, a stored keychain item.
using Bytes = std::vector<std::uint8_t>;

#define VESKCORE_SHARED(Name, ...) using Name = vesk_ffi::Name;
VESK_FFI_SHARED_RECORDS(VESKCORE_SHARED)
VESK_FFI_VARIANT_ENUMS(VESKCORE_SHARED)
#undef VESKCORE_SHARED

// Enumerations without fields number their cases as the wire does, from 1.
#define VESKCORE_TAG(tag, core, app) app = tag,
#define VESKCORE_ENUM(Name, CASES) enum class Name : std::int32_t { CASES(VESKCORE_TAG) };
VESK_FFI_ENUMS(VESKCORE_ENUM)
#undef VESKCORE_ENUM
#undef VESKCORE_TAG

#define VESKCORE_MEMBER(type, core, app) type app;
#define VESKCORE_RECORD(Name, FIELDS)                               \
    struct Name {                                                   \
        FIELDS(VESKCORE_MEMBER)                                     \
        friend bool operator==(const Name&, const Name&) = default; \
    };
VESK_FFI_RENAMED_RECORDS(VESKCORE_RECORD)
#undef VESKCORE_RECORD
#undef VESKCORE_MEMBER

}  // namespace veskcore

// Hashing agrees with equality: fields in order, an optional as 0 or 1 and its value, a sequence
// as its count and elements, a zero as +0, a case as its position from 0 and then its fields.
#define VESKCORE_HASHABLE(Name, ...)                                        \
    template <>                                                             \
    struct std::hash<veskcore::Name> {                                      \
        std::size_t operator()(const veskcore::Name& value) const noexcept; \
    };
VESK_FFI_SHARED_RECORDS(VESKCORE_HASHABLE)
VESK_FFI_RENAMED_RECORDS(VESKCORE_HASHABLE)
VESK_FFI_VARIANT_ENUMS(VESKCORE_HASHABLE)
#undef VESKCORE_HASHABLE
