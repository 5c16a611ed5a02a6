/*
 * Defines std::hash for the record and variant types that the interface macros list. Each operator
 * runs a Hasher over the value: it picks a branch by type at compile time, recurses through
 * optionals, lists, variants and records, and folds the leaves into one seed. Feeding order is
 * part of the result.
 */
#include <veskcore/records.hpp>

#include <bit>
#include <type_traits>

#include <veskcore/detail/hash.hpp>

#include "ffi_converter.hpp"

namespace veskcore {

namespace {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Feeds a value as equality sees it, field by field, in the encoding's order of fields.
class Hasher {
  public:
    template <class T>
    void feed(const T& value) {
        // Tested before the arithmetic branch, which would take floating-point types as well and
        // feed -0 unchanged.
        if constexpr (std::is_floating_point_v<T>) {
            // Equal numbers must hash alike, and -0 equals +0.
            detail::hashCombine(seed_, value == 0 ? T{0} : value);
        } else if constexpr (std::is_enum_v<T>) {
            // Feeds the case's value less one, so a case with the value 1 feeds 0.
            detail::hashCombine(seed_, static_cast<std::int64_t>(value) - 1);
        } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
            detail::hashCombine(seed_, value);
        } else if constexpr (IsOptional<T>::value) {
            // The flag tells an absent value from a present zero: absent feeds 0, a present 0
            // feeds 1 and then 0.
            detail::hashCombine(seed_, value.has_value() ? 1 : 0);
            if (value) {
                feed(*value);
            }
        } else if constexpr (IsVector<T>::value) {
            // The length marks where a list ends: {a} then {b, c} feeds 1, a, 2, b, c, but {a, b}
            // then {c} feeds 2, a, b, 1, c.
            detail::hashCombine(seed_, value.size());
            for (const auto& item : value) {
                feed(item);
            }
        } else if constexpr (vesk_ffi::VariantEnum<T>) {
            // The index keeps two alternatives with equal contents apart.
            detail::hashCombine(seed_, value.v.index());
            std::visit([&](const auto& alternative) { feed(alternative); }, value.v);
        } else {
            std::apply([&](auto... member) { (feed(value.*member), ...); },
                       vesk_ffi::Fields<T>::list);
        }
    }

    std::size_t seed() const { return seed_; }

  private:
    std::size_t seed_ = 0;
};

template <class T>
std::size_t hashOf(const T& value) {
    Hasher hasher;
    hasher.feed(value);
    return hasher.seed();
}

}  // namespace

}  // namespace veskcore

#define VESKCORE_HASH(Name, ...)                                                   \
    std::size_t std::hash<veskcore::Name>::operator()(const veskcore::Name& value) \
        const noexcept {                                                           \
        return veskcore::hashOf(value);                                            \
    }
VESK_FFI_SHARED_RECORDS(VESKCORE_HASH)
VESK_FFI_RENAMED_RECORDS(VESKCORE_HASH)
VESK_FFI_VARIANT_ENUMS(VESKCORE_HASH)
#undef VESKCORE_HASH
