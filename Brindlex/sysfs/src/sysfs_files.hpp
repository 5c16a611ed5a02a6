#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What the kernel shows in sysfs: folders of small attribute files, and the links between them.
namespace brindlex::sysfs {

// The entries of the folder, sorted by name; none when it cannot be listed.
std::optional<std::vector<std::filesystem::path>> entries(const std::filesystem::path& folder);

// The text of an attribute file without its line break; none when it cannot be read.
std::optional<std::string> attribute(const std::filesystem::path& file);

// An attribute that holds one decimal integer and nothing else.
std::optional<std::int64_t> integerAttribute(const std::filesystem::path& file);

}  // namespace brindlex::sysfs
