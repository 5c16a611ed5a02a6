#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brindlex::detail {

// The desktop's icon themes as the freedesktop.org icon theme specification lays them out: a
// theme is a folder of the same name in one or more base folders, with an "index.theme" that
// lists its subfolders and the sizes each one holds. Read once, from the folders' listings, and
// then searched in memory: the themes hold thousands of files in hundreds of folders, too many to
// look at for every icon.
class IconThemes {
  public:
    // Reads the theme, the themes it inherits from, their ancestors, and "hicolor". `bases` are
    // the themes' base folders, in the order they are searched; `pictures` hold icons outside
    // any theme, looked in after the bases.
    IconThemes(std::string_view theme, std::vector<std::filesystem::path> bases,
               std::vector<std::filesystem::path> pictures);

    // The file of the icon of that name best drawn at `pixels` × `pixels`: in the first theme
    // that has it, from a folder of that size, else from the folder of the nearest size; else the
    // file of that name in a base folder or a folder of pictures. Files end in ".png", ".svg" or
    // ".xpm", in that order of preference.
    std::optional<std::filesystem::path> find(std::string_view name, int pixels) const;

    // Whether every folder it read still looks as it did then.
    bool current() const;

  private:
    enum class Type : std::uint8_t { fixed, scalable, threshold };
    struct Directory {
        std::string path;  // inside the theme
        Type type;
        int size;
        int scale;
        int minSize;
        int maxSize;
        int threshold;

        bool matches(int pixels) const;
        int distance(int pixels) const;
    };
    // Where one file of an icon lies: the order of these decides between equal matches.
    struct Place {
        std::uint16_t directory;
        std::uint8_t base;
        std::uint8_t extension;

        auto operator<=>(const Place&) const = default;
    };
    struct Theme {
        std::string name;
        std::vector<Directory> directories;
        std::unordered_map<std::string, std::vector<Place>> icons;
    };
    // A folder it read, as it was.
    struct Seen {
        std::filesystem::path folder;
        std::optional<timespec> modified;  // none: it did not exist
    };

    void load(const std::string& name, int depth);
    void index(Theme& theme);
    void see(const std::filesystem::path& folder);

    std::vector<std::filesystem::path> bases_;
    std::vector<std::filesystem::path> pictures_;
    std::vector<Theme> themes_;  // in the order they are searched
    std::vector<Seen> seen_;
};

}  // namespace brindlex::detail
