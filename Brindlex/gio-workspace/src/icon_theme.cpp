/*
 * Reads icon themes into memory once and then answers lookups by icon name and pixel size. The
 * constructor loads the asked theme, its ancestors depth first and then "hicolor"; load parses a
 * theme's index, and index turns the folder listings into a map from icon name to places. find
 * ranks those places, theme by theme, and looks on disk only for icons outside the themes. Each
 * folder's modification time is recorded before it is listed, and current compares those times
 * later. Nothing is refreshed in place: once current is false, a new object has to be built.
 */
#include "icon_theme.hpp"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <memory>
#include <tuple>

#include <brindlex/runtime/read_file.hpp>

#include "key_file.hpp"

namespace brindlex::detail {

namespace {

// A Place stores the position in this array, so the order is also the preference between files
// that are otherwise equal.
constexpr std::array<std::string_view, 3> extensions{".png", ".svg", ".xpm"};
constexpr const char* themeGroup = "Icon Theme";
// Themes that inherit in a circle, or very deeply, stop here.
constexpr int deepestInheritance = 16;

struct ListingDeleter {
    void operator()(DIR* listing) const { ::closedir(listing); }
};

struct StringsDeleter {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};

// A comma-separated list of the index; empty pieces dropped.
std::vector<std::string> listOf(GKeyFile* file, const char* group, const char* key) {
    // A missing key gives null, which the loop below takes as an empty list. The strings are
    // copied, since the array is freed on return.
    const std::unique_ptr<gchar*, StringsDeleter> values(
        g_key_file_get_string_list(file, group, key, nullptr, nullptr));
    std::vector<std::string> list;
    for (gchar** value = values.get(); value != nullptr && *value != nullptr; ++value) {
        if (**value != '\0') {
            list.emplace_back(*value);
        }
    }
    return list;
}

// None for a missing key and for a value that is no integer, so the caller can put its default in
// both cases.
std::optional<int> integerOf(GKeyFile* file, const char* group, const char* key) {
    // Asked first: an error is a translated message made for nothing, thousands of times.
    if (!g_key_file_has_key(file, group, key, nullptr)) {
        return std::nullopt;
    }
    // GLib returns 0 on failure too; only the error tells that from a real 0.
    GError* error = nullptr;
    const int value = g_key_file_get_integer(file, group, key, &error);
    if (error != nullptr) {
        g_error_free(error);
        return std::nullopt;
    }
    return value;
}

// A subfolder named by an index stays inside its theme.
bool insideTheme(const std::filesystem::path& path) {
    // An absolute path would replace the theme's folder when joined to it. Whole pieces are
    // compared, so "a..b" passes and "apps/../.." does not.
    return path.is_relative() &&
           std::none_of(path.begin(), path.end(), [](const auto& piece) { return piece == ".."; });
}

// A folder's time changes when an entry is added, removed or renamed, not when a file in it is
// rewritten. Any failure of stat counts as no folder.
std::optional<timespec> modified(const std::filesystem::path& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mtim;
}

}  // namespace

bool IconThemes::Directory::matches(int pixels) const {
    if (scale != 1) {
        return false;
    }
    switch (type) {
        case Type::fixed:
            return pixels == size;
        case Type::scalable:
            return minSize <= pixels && pixels <= maxSize;
        case Type::threshold:
            // With size 48 and threshold 2, this takes 46 to 50 pixels.
            return size - threshold <= pixels && pixels <= size + threshold;
    }
    return false;
}

// In pixels, so that a folder of another scale compares by the pixels it holds.
int IconThemes::Directory::distance(int pixels) const {
    int smallest = size;
    int largest = size;
    if (type == Type::scalable) {
        smallest = minSize;
        largest = maxSize;
    } else if (type == Type::threshold) {
        smallest = size - threshold;
        largest = size + threshold;
    }
    // A fixed folder of size 32 and scale 2 holds 64 pixels, so it is 16 away from 80. One of size
    // 40 and scale 2 is 0 away, yet still ranks after a true match, which needs scale 1.
    if (pixels < smallest * scale) {
        return smallest * scale - pixels;
    }
    if (pixels > largest * scale) {
        return pixels - largest * scale;
    }
    return 0;
}

IconThemes::IconThemes(std::string_view theme, std::vector<std::filesystem::path> bases,
                       std::vector<std::filesystem::path> pictures)
    : bases_(std::move(bases)), pictures_(std::move(pictures)) {
    // A Place numbers the bases with a byte.
    bases_.resize(std::min<std::size_t>(bases_.size(), std::numeric_limits<std::uint8_t>::max()));
    // A theme folder added to a base or removed from it changes the base's own time, so current
    // notices.
    for (const auto& base : bases_) {
        see(base);
    }
    load(std::string(theme), 0);
    // Last, so it is searched after the rest; if a theme already inherited it, this call does
    // nothing and it keeps its earlier place.
    load("hicolor", 0);
}

void IconThemes::load(const std::string& name, int depth) {
    if (name.empty() || name.find('/') != std::string::npos || depth > deepestInheritance ||
        std::any_of(themes_.begin(), themes_.end(),
                    [&](const Theme& theme) { return theme.name == name; })) {
        return;
    }
    // The first base that has the theme's index describes it; the others may add files.
    KeyFile file;
    for (const auto& base : bases_) {
        // Only a file: a FIFO in its place would hold the lookup.
        const auto text = readRegularFile(base / name / "index.theme", keyFileLimit);
        if (!text) {
            continue;
        }
        KeyFile candidate(g_key_file_new());
        // GLib splits lists at ";" by default, while the index uses commas.
        g_key_file_set_list_separator(candidate.get(), ',');
        if (g_key_file_load_from_data(candidate.get(), text->data(), text->size(), G_KEY_FILE_NONE,
                                      nullptr)) {
            file = std::move(candidate);
            break;
        }
    }
    if (!file) {
        // The folders are recorded even when absent, so that a theme installed later makes current
        // false.
        for (const auto& base : bases_) {
            see(base / name);
        }
        return;
    }
    Theme theme{name, {}, {}};
    auto paths = listOf(file.get(), themeGroup, "Directories");
    const auto scaled = listOf(file.get(), themeGroup, "ScaledDirectories");
    // Appended, so a scaled folder has a higher number and loses ties to the plain ones.
    paths.insert(paths.end(), scaled.begin(), scaled.end());
    for (const auto& path : paths) {
        const auto size = integerOf(file.get(), path.c_str(), "Size");
        // A folder without a Size cannot be ranked and is dropped. The limit keeps the folder's
        // number within the 16 bits of a Place.
        if (!size || !insideTheme(path) ||
            theme.directories.size() == std::numeric_limits<std::uint16_t>::max()) {
            continue;
        }
        const auto type = std::unique_ptr<gchar, decltype(&g_free)>(
            g_key_file_get_string(file.get(), path.c_str(), "Type", nullptr), g_free);
        // Size=48 alone gives a threshold folder of scale 1 that matches 46 to 50 pixels. A Scale
        // below 1 is raised to 1, as distance multiplies by it.
        Directory directory{path,
                            Type::threshold,
                            *size,
                            std::max(1, integerOf(file.get(), path.c_str(), "Scale").value_or(1)),
                            integerOf(file.get(), path.c_str(), "MinSize").value_or(*size),
                            integerOf(file.get(), path.c_str(), "MaxSize").value_or(*size),
                            integerOf(file.get(), path.c_str(), "Threshold").value_or(2)};
        if (type && std::string_view(type.get()) == "Fixed") {
            directory.type = Type::fixed;
        } else if (type && std::string_view(type.get()) == "Scalable") {
            directory.type = Type::scalable;
        }
        theme.directories.push_back(std::move(directory));
    }
    // Copied out before the key file is released, so that a chain of parents does not keep every
    // parsed index in memory.
    const auto parents = listOf(file.get(), themeGroup, "Inherits");
    file.reset();
    index(theme);
    // Added before its parents are loaded: this ends circles, and puts a theme ahead of its
    // ancestors. If A inherits B and C, and B inherits D, the order is A, B, D, C.
    themes_.push_back(std::move(theme));
    for (const auto& parent : parents) {
        load(parent, depth + 1);
    }
}

void IconThemes::index(Theme& theme) {
    // All bases are scanned, not just the one whose index was read, since another may hold more
    // files of the same theme.
    for (std::size_t base = 0; base < bases_.size(); ++base) {
        const auto root = bases_[base] / theme.name;
        see(root);
        if (!seen_.back().modified) {
            continue;
        }
        for (std::size_t directory = 0; directory < theme.directories.size(); ++directory) {
            const auto folder = root / theme.directories[directory].path;
            // Recorded before the listing: a change made while it is read leaves the older time
            // here, and current reports it.
            see(folder);
            if (!seen_.back().modified) {
                continue;
            }
            // The names alone, by the thousand: no path object for each.
            const std::unique_ptr<DIR, ListingDeleter> listing(::opendir(folder.c_str()));
            if (!listing) {
                continue;
            }
            while (const dirent* entry = ::readdir(listing.get())) {
                const std::string_view file(entry->d_name);
                for (std::size_t extension = 0; extension < extensions.size(); ++extension) {
                    // The strict comparison skips a file named just ".png", which would give an
                    // empty icon name.
                    if (file.size() > extensions[extension].size() &&
                        file.ends_with(extensions[extension])) {
                        // "notes.svg" in folder 3 of base 1 adds {3, 1, 1} under "notes".
                        theme
                            .icons[std::string(
                                file.substr(0, file.size() - extensions[extension].size()))]
                            .push_back({static_cast<std::uint16_t>(directory),
                                        static_cast<std::uint8_t>(base),
                                        static_cast<std::uint8_t>(extension)});
                    }
                }
            }
        }
    }
}

void IconThemes::see(const std::filesystem::path& folder) {
    seen_.push_back({folder, modified(folder)});
}

bool IconThemes::current() const {
    return std::all_of(seen_.begin(), seen_.end(), [](const Seen& seen) {
        const auto now = modified(seen.folder);
        // A folder missing both then and now is unchanged; one that appeared or vanished is not.
        if (!now || !seen.modified) {
            return !now && !seen.modified;
        }
        return now->tv_sec == seen.modified->tv_sec && now->tv_nsec == seen.modified->tv_nsec;
    });
}

std::optional<std::filesystem::path> IconThemes::find(std::string_view name, int pixels) const {
    if (name.empty() || name.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string key(name);
    // The first theme with the name in any size wins, even if a later one has the exact size.
    for (const Theme& theme : themes_) {
        const auto icon = theme.icons.find(key);
        if (icon == theme.icons.end()) {
            continue;
        }
        // A folder of the size asked for, else the nearest; between equals, the first place.
        const auto rank = [&](const Place& place) {
            const Directory& directory = theme.directories[place.directory];
            // False sorts before true, so matches come first, then the smaller distance. For 80
            // pixels, fixed folders of 64 and 48 are 16 and 32 away, and 64 wins. Ties go by
            // folder number, then base, then extension.
            return std::tuple(!directory.matches(pixels),
                              directory.matches(pixels) ? 0 : directory.distance(pixels), place);
        };
        // The list is never empty, because a name enters the map only together with a place.
        const Place& best =
            *std::min_element(icon->second.begin(), icon->second.end(),
                              [&](const Place& a, const Place& b) { return rank(a) < rank(b); });
        // Built from the index without a look at the disk, so a file removed since is still
        // returned until the themes are read again.
        return bases_[best.base] / theme.name / theme.directories[best.directory].path /
               (key + std::string(extensions[best.extension]));
    }
    // Here the size plays no part, and the folder counts before the extension: an ".xpm" in an
    // earlier folder beats a ".png" in a later one.
    for (const auto* folders : {&bases_, &pictures_}) {
        for (const auto& folder : *folders) {
            for (const auto extension : extensions) {
                auto file = folder / (key + std::string(extension));
                std::error_code error;
                if (std::filesystem::is_regular_file(file, error)) {
                    return file;
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace brindlex::detail
