#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include <brindlex/runtime/text.hpp>

namespace brindlex {

// Entries are a few kilobytes, the largest, with every language's names, some hundreds: a file
// past this is no entry.
inline constexpr std::size_t entryLimit = 1024 * 1024;

// The raw value of `key` in an entry's main group ("[Desktop Entry]"), spaces around the "="
// dropped and string escapes left as they are; none when the group does not set it. Keys of other
// groups (actions) and localised keys ("Name[de]") are not the key.
inline std::optional<std::string> mainGroupValue(std::istream& entry, std::string_view key) {
    bool inMainGroup = false;
    for (std::string line; std::getline(entry, line);) {
        const std::string_view text = trimmed(line);
        if (text.starts_with('[')) {
            inMainGroup = text == "[Desktop Entry]";
            continue;
        }
        const auto equals = text.find('=');
        if (inMainGroup && equals != std::string_view::npos &&
            trimmed(text.substr(0, equals)) == key) {
            return std::string(trimmed(text.substr(equals + 1)));
        }
    }
    return std::nullopt;
}

}  // namespace brindlex
