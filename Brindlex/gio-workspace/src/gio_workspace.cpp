#include <brindlex/gio-workspace/gio_workspace.hpp>

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <vector>

#include "desktop_entry.hpp"
#include "icon_theme.hpp"

namespace brindlex {

namespace {

constexpr const char* interfaceSchema = "org.gnome.desktop.interface";
// The themes' folders are hundreds, and a publication asks for many icons within moments.
constexpr std::chrono::seconds themesCheckInterval{5};
constexpr const char* fallbackTheme = "hicolor";

struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};

struct TextDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, TextDeleter>;

// The local path of a file URL; none for any other URL.
std::optional<std::string> pathOf(const std::string& url) {
    const Text path(g_filename_from_uri(url.c_str(), nullptr, nullptr));
    return path ? std::optional<std::string>(path.get()) : std::nullopt;
}

std::optional<detail::DesktopEntry> entryAt(const std::string& url) {
    const auto path = pathOf(url);
    return path ? detail::DesktopEntry::read(*path) : std::nullopt;
}

struct FoundEntry {
    std::filesystem::path file;
    detail::DesktopEntry entry;
};

// The entry of the id ("<id>.desktop") in an applications folder, where a subfolder's name joins
// the id with "-": "kde-foo" may also be "kde/foo.desktop".
std::optional<FoundEntry> entryOfId(const std::filesystem::path& folder, std::string_view id) {
    auto file = folder / (std::string(id) + ".desktop");
    if (auto entry = detail::DesktopEntry::read(file)) {
        return FoundEntry{std::move(file), std::move(*entry)};
    }
    for (auto dash = id.find('-'); dash != std::string_view::npos; dash = id.find('-', dash + 1)) {
        const std::string_view subfolder = id.substr(0, dash);
        // Only a subfolder: "..-x" names no file outside the folder.
        if (subfolder.empty() || subfolder == "." || subfolder == "..") {
            continue;
        }
        std::error_code error;
        if (std::filesystem::is_directory(folder / subfolder, error)) {
            if (auto found = entryOfId(folder / subfolder, id.substr(dash + 1))) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// The desktop's icon theme; "hicolor", which every desktop has, when it names none.
std::string currentIconTheme() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // Looked up first: GSettings ends the process for a schema that is not installed.
    GSettingsSchema* schema = source != nullptr
                                  ? g_settings_schema_source_lookup(source, interfaceSchema, TRUE)
                                  : nullptr;
    if (schema == nullptr) {
        return fallbackTheme;
    }
    const bool named = g_settings_schema_has_key(schema, "icon-theme") != 0;
    g_settings_schema_unref(schema);
    if (!named) {
        return fallbackTheme;
    }
    const std::unique_ptr<GSettings, ObjectDeleter> settings(g_settings_new(interfaceSchema));
    const Text theme(g_settings_get_string(settings.get(), "icon-theme"));
    return theme && *theme != '\0' ? std::string(theme.get()) : fallbackTheme;
}

// The folder of that name in each of the system's data folders, in their order.
std::vector<std::filesystem::path> systemDataFolders(const char* name) {
    std::vector<std::filesystem::path> folders;
    for (const gchar* const* data = g_get_system_data_dirs(); *data != nullptr; ++data) {
        folders.push_back(std::filesystem::path(*data) / name);
    }
    return folders;
}

std::vector<std::filesystem::path> iconBases() {
    std::vector<std::filesystem::path> bases{
        std::filesystem::path(g_get_home_dir()) / ".icons",
        std::filesystem::path(g_get_user_data_dir()) / "icons"};
    std::ranges::move(systemDataFolders("icons"), std::back_inserter(bases));
    return bases;
}

// The file's path inside the folder, or none when it lies elsewhere.
std::optional<std::filesystem::path> inside(const std::filesystem::path& file,
                                            const std::filesystem::path& folder) {
    const auto relative = file.lexically_normal().lexically_relative(folder.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    return relative;
}

// The same, with links resolved: the folder or the file's own folder may be reached through one.
// The file itself is not resolved, since an entry may be a link to a file kept elsewhere.
std::optional<std::filesystem::path> insideResolved(const std::filesystem::path& file,
                                                    const std::filesystem::path& folder) {
    std::error_code fileError;
    std::error_code folderError;
    const auto fileFolder = std::filesystem::canonical(file.parent_path(), fileError);
    const auto resolvedFolder = std::filesystem::canonical(folder, folderError);
    if (fileError || folderError) {
        return std::nullopt;
    }
    return inside(fileFolder / file.filename(), resolvedFolder);
}

// An icon name given with the extension of its file, as some entries do, names the same icon.
std::string iconName(std::string icon) {
    for (const std::string_view extension : {".png", ".svg", ".xpm"}) {
        if (icon.size() > extension.size() && icon.ends_with(extension)) {
            icon.resize(icon.size() - extension.size());
            break;
        }
    }
    return icon;
}

}  // namespace

std::vector<std::string> applicationFolders() {
    std::vector<std::string> folders{
        (std::filesystem::path(g_get_user_data_dir()) / "applications").string()};
    for (const auto& folder : systemDataFolders("applications")) {
        folders.push_back(folder.string());
    }
    return folders;
}

std::vector<std::string> GioWorkspace::applicationFolders() const {
    return brindlex::applicationFolders();
}

GioWorkspace::GioWorkspace(std::optional<std::string> iconTheme, const Clock& clock)
    : iconTheme_(std::move(iconTheme)), clock_(clock) {}

GioWorkspace::~GioWorkspace() = default;

std::optional<std::string> GioWorkspace::urlForApplication(
    std::string_view bundleIdentifier) const {
    // An id names an entry of the applications folders, never a path of its own.
    if (bundleIdentifier.empty() ||
        bundleIdentifier.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    // As the desktop finds it: in the first folder that has an entry of the id, which hides the
    // application when it says Hidden.
    for (const std::string& folder : brindlex::applicationFolders()) {
        const auto found = entryOfId(folder, bundleIdentifier);
        if (!found) {
            continue;
        }
        if (found->entry.hidden()) {
            return std::nullopt;
        }
        const Text url(g_filename_to_uri(found->file.c_str(), nullptr, nullptr));
        return url ? std::optional<std::string>(url.get()) : std::nullopt;
    }
    return std::nullopt;
}

void GioWorkspace::openApplication(const std::string& url) {
    if (const auto entry = entryAt(url)) {
        entry->launch();
    }
}

// An entry without a Name, which the desktop's rules require, goes by its file's name.
std::string GioWorkspace::displayName(const std::string& url) const {
    if (const auto entry = entryAt(url)) {
        if (auto name = entry->name(); name && !name->empty()) {
            return std::move(*name);
        }
    }
    const auto path = pathOf(url);
    std::string file = std::filesystem::path(path.value_or(url)).filename().string();
    if (file.ends_with(".desktop")) {
        file.resize(file.size() - std::string_view(".desktop").size());
    }
    return file;
}

std::optional<std::string> GioWorkspace::iconFile(const std::string& url, int pixels) const {
    const auto entry = entryAt(url);
    const auto icon = entry ? entry->icon() : std::nullopt;
    if (!icon || icon->empty()) {
        return std::nullopt;
    }
    if (icon->front() == '/') {
        std::error_code error;
        return std::filesystem::is_regular_file(*icon, error) ? icon : std::nullopt;
    }
    const std::string theme = iconTheme_.value_or(currentIconTheme());
    std::lock_guard lock(mutex_);
    const auto now = clock_.now();
    const bool due = now - themesChecked_ >= themesCheckInterval;
    if (!themes_ || themesName_ != theme || (due && !themes_->current())) {
        themes_ =
            std::make_unique<detail::IconThemes>(theme, iconBases(), systemDataFolders("pixmaps"));
        themesName_ = theme;
        themesChecked_ = now;
    } else if (due) {
        themesChecked_ = now;
    }
    const auto file = themes_->find(iconName(*icon), pixels);
    return file ? std::optional<std::string>(file->string()) : std::nullopt;
}

std::optional<std::string> GioWorkspace::bundleIdentifier(const std::string& url) const {
    constexpr std::string_view extension = ".desktop";
    const auto path = pathOf(url);
    if (!path || !path->ends_with(extension) || !detail::DesktopEntry::read(*path)) {
        return std::nullopt;
    }
    for (const std::filesystem::path folder : applicationFolders()) {
        auto relative = inside(*path, folder);
        if (!relative) {
            relative = insideResolved(*path, folder);
        }
        if (relative && relative->filename() != extension) {
            std::string id = relative->string();
            id.resize(id.size() - extension.size());
            std::replace(id.begin(), id.end(), '/', '-');
            return id;
        }
    }
    return std::nullopt;
}

}  // namespace brindlex
