#include "desktop_entry.hpp"

#include <gio/gio.h>

#include <memory>
#include <utility>

#include <brindlex/runtime/read_file.hpp>

namespace brindlex::detail {

namespace {

constexpr const char* group = G_KEY_FILE_DESKTOP_GROUP;

struct TextDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using Text = std::unique_ptr<gchar, TextDeleter>;

struct StringsDeleter {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};

bool installed(const char* program) {
    return Text(g_find_program_in_path(program)) != nullptr;
}

// The program of an Exec line is the first of its words, in the shell's quoting.
bool startsAnInstalledProgram(const std::string& exec) {
    gchar** words = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), nullptr, &words, nullptr)) {
        return false;
    }
    const std::unique_ptr<gchar*, StringsDeleter> owned(words);
    return words[0] != nullptr && installed(words[0]);
}

// A folder as one word of an Exec line: quoted, with what the quotes and the field codes would
// take for their own escaped.
std::string execWord(const std::string& text) {
    std::string word = "\"";
    for (const char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            word += '\\';
        } else if (c == '%') {
            word += '%';
        }
        word += c;
    }
    return word + '"';
}

}  // namespace

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file) {
    const auto text = readRegularFile(file, keyFileLimit);
    if (!text) {
        return std::nullopt;
    }
    KeyFile keys(g_key_file_new());
    if (!g_key_file_load_from_data(keys.get(), text->data(), text->size(), G_KEY_FILE_NONE,
                                   nullptr)) {
        return std::nullopt;
    }
    const Text first(g_key_file_get_start_group(keys.get()));
    DesktopEntry entry(std::move(keys));
    if (!first || std::string_view(first.get()) != group ||
        entry.value(G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) {
        return std::nullopt;
    }
    const auto tryExec = entry.value(G_KEY_FILE_DESKTOP_KEY_TRY_EXEC);
    const auto exec = entry.value(G_KEY_FILE_DESKTOP_KEY_EXEC);
    if ((tryExec && !tryExec->empty() && !installed(tryExec->c_str())) ||
        (exec && !exec->empty() && !startsAnInstalledProgram(*exec))) {
        return std::nullopt;
    }
    return entry;
}

std::optional<std::string> DesktopEntry::value(const char* key) const {
    const Text text(g_key_file_get_string(keys_.get(), group, key, nullptr));
    return text ? std::optional<std::string>(text.get()) : std::nullopt;
}

std::optional<std::string> DesktopEntry::name() const {
    const Text text(g_key_file_get_locale_string(keys_.get(), group, G_KEY_FILE_DESKTOP_KEY_NAME,
                                                 nullptr, nullptr));
    return text ? std::optional<std::string>(text.get()) : std::nullopt;
}

std::optional<std::string> DesktopEntry::icon() const {
    return value(G_KEY_FILE_DESKTOP_KEY_ICON);
}

bool DesktopEntry::hidden() const {
    return g_key_file_get_boolean(keys_.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr) != 0;
}

void DesktopEntry::launch() const {
    auto exec = value(G_KEY_FILE_DESKTOP_KEY_EXEC);
    if (!exec || exec->empty()) {
        return;
    }
    // GIO's application made from a command line reads none of its lists, and expands the
    // line's field codes and finds a terminal as for an entry; only the folder is the entry's.
    if (const auto folder = value(G_KEY_FILE_DESKTOP_KEY_PATH); folder && !folder->empty()) {
        exec = "env -C " + execWord(*folder) + " " + *exec;
    }
    const bool terminal =
        g_key_file_get_boolean(keys_.get(), group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, nullptr) != 0;
    const auto shown = name();
    GAppInfo* application = g_app_info_create_from_commandline(
        exec->c_str(), shown ? shown->c_str() : nullptr,
        terminal ? G_APP_INFO_CREATE_NEEDS_TERMINAL : G_APP_INFO_CREATE_NONE, nullptr);
    if (application != nullptr) {
        g_app_info_launch(application, nullptr, nullptr, nullptr);
        g_object_unref(application);
    }
}

}  // namespace brindlex::detail
