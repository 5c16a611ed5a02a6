#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brindlex {

// The app's small settings, kept between runs: each a JSON value under a key. Safe from any
// thread. The typed getters read like NSUserDefaults': they never fail, convert what it converts
// (numbers, booleans, and strings such as "YES" or "42") and read anything else as unset.
class UserDefaults {
  public:
    virtual ~UserDefaults() = default;

    // The stored value, or none.
    virtual std::optional<nlohmann::json> object(std::string_view key) const = 0;
    virtual void set(std::string_view key, const nlohmann::json& value) = 0;
    virtual void remove(std::string_view key) = 0;

    // Unset: false. A number is true when it is not 0; a string when it starts (after white
    // space, a sign and zeros) with Y, y, T, t or a digit 1 to 9.
    bool boolean(std::string_view key) const;
    // Unset: 0. True is 1; a fraction is cut towards 0; a string gives its leading integer;
    // beyond the range gives its nearest end.
    std::int64_t integer(std::string_view key) const;
    // A string, or a number as text; else none.
    std::optional<std::string> string(std::string_view key) const;
    // An array of strings only, or none.
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;
};

}  // namespace brindlex
