/*
 * Lists folders and reads short attribute files, reporting failure as an empty optional.
 * integerAttribute parses the text that attribute has read and trimmed. An empty file is thus a
 * valid text but not a valid integer.
 */
#include "sysfs_files.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>

#include <brindlex/runtime/text.hpp>

namespace brindlex::sysfs {

namespace {

// The attribute files read here hold one short line; anything longer is not one of them.
constexpr std::streamsize attributeLimit = 256;

}  // namespace

std::optional<std::vector<std::filesystem::path>> entries(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::filesystem::path> found;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        found.push_back(it->path());
    }
    // A failed open or step also turns the iterator into the end, so only the error tells a
    // complete listing from a broken one.
    if (error) {
        return std::nullopt;
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::optional<std::string> attribute(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(attributeLimit, '\0');
    in.read(text.data(), attributeLimit);
    // Reaching the end before the limit sets the fail bit too, which is normal here, so only the
    // bad bit counts.
    if (in.bad()) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return std::string(trimmed(text));
}

std::optional<std::int64_t> integerAttribute(const std::filesystem::path& file) {
    const auto text = attribute(file);
    if (!text || text->empty()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const char* end = text->data() + text->size();
    const auto [rest, error] = std::from_chars(text->data(), end, value);
    // The whole text must be used up: "41" passes, "41 %" does not.
    if (error != std::errc() || rest != end) {
        return std::nullopt;
    }
    return value;
}

}  // namespace brindlex::sysfs
