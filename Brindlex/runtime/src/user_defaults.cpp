/*
 * Reads a stored value by key and converts it to the type the caller asks for. Each getter fetches
 * the value through object() and then tests its kind; for booleans and integers, strings go
 * through small parsers that share the skipping of white space and sign. A missing key or a value
 * with no conversion gives false, 0 or nullopt, not an error.
 */
#include <brindlex/runtime/user_defaults.hpp>

#include <cmath>
#include <limits>

namespace brindlex {

namespace {

using Limits = std::numeric_limits<std::int64_t>;

bool isSpace(char c) {
    // The range from \t to \r takes in \n, \v and \f too.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// After leading white space and an optional sign: the sign, and the rest.
std::pair<bool, std::string_view> signAndDigits(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        text.remove_prefix(1);
    }
    return {negative, text};
}

// NSString's boolValue.
bool truthy(std::string_view text) {
    // The sign is dropped and leading zeros are skipped: "-1" and "007" are true, while "0", "+"
    // and "no" are false.
    auto rest = signAndDigits(text).second;
    while (!rest.empty() && rest.front() == '0') {
        rest.remove_prefix(1);
    }
    if (rest.empty()) {
        return false;
    }
    const char c = rest.front();
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// NSString's integerValue: the leading integer, saturating; 0 without one.
std::int64_t leadingInteger(std::string_view text) {
    const auto [negative, digits] = signAndDigits(text);
    std::int64_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            break;
        }
        const int digit = c - '0';
        // Tested before multiplying, so the step below cannot overflow. Negative numbers are built
        // downwards because the minimum has no positive counterpart. With value at
        // -922337203685477580, a digit 8 passes and gives exactly the minimum, while a 9 moves the
        // bound to -922337203685477579 and saturates.
        if (negative ? value < (Limits::min() + digit) / 10
                     : value > (Limits::max() - digit) / 10) {
            return negative ? Limits::min() : Limits::max();
        }
        value = value * 10 + (negative ? -digit : digit);
    }
    return value;
}

std::int64_t saturated(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exact as a double, the largest int64 is not. Casting a value out of range would be
    // undefined; -2^63 itself fits, hence the strict comparison below.
    if (value >= 0x1p63) {
        return Limits::max();
    }
    if (value < -0x1p63) {
        return Limits::min();
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace

bool UserDefaults::boolean(std::string_view key) const {
    const auto value = object(key);
    if (!value) {
        return false;
    }
    if (value->is_boolean()) {
        return value->get<bool>();
    }
    if (value->is_number()) {
        // Not by way of integer(): 0.5 is true here, though integer() cuts it to 0.
        return value->get<double>() != 0;
    }
    return value->is_string() && truthy(value->get_ref<const std::string&>());
}

std::int64_t UserDefaults::integer(std::string_view key) const {
    const auto value = object(key);
    if (!value) {
        return 0;
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (value->is_number_unsigned()) {
        const auto n = value->get<std::uint64_t>();
        // Compared while still unsigned, as a larger value would turn negative in the cast.
        return n > static_cast<std::uint64_t>(Limits::max()) ? Limits::max()
                                                             : static_cast<std::int64_t>(n);
    }
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        return saturated(value->get<double>());
    }
    if (value->is_string()) {
        return leadingInteger(value->get_ref<const std::string&>());
    }
    return 0;
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
    auto value = object(key);
    if (!value) {
        return std::nullopt;
    }
    if (value->is_string()) {
        return std::move(value->get_ref<std::string&>());
    }
    if (value->is_number()) {
        return value->dump();
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(std::string_view key) const {
    const auto value = object(key);
    if (!value || !value->is_array()) {
        return std::nullopt;
    }
    std::vector<std::string> strings;
    for (const auto& element : *value) {
        if (!element.is_string()) {
            // One element of another kind voids the whole array; an empty array gives an empty
            // vector, not nullopt.
            return std::nullopt;
        }
        strings.push_back(element.get<std::string>());
    }
    return strings;
}

}  // namespace brindlex
