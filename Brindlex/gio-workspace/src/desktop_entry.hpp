#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "key_file.hpp"

namespace brindlex::detail {

// An application's desktop entry, read as the desktop entry specification and GIO read one, but
// by the app itself: any program of the user's can put a FIFO where an entry or GIO's lists of
// default applications lie, and GIO, which reads those lists before any entry, would wait in
// open() for a writer while it holds the lock that every other use of it waits for.
class DesktopEntry {
  public:
    // The entry in the file; none when it is no regular file, not an application's entry
    // ("[Desktop Entry]" first, Type=Application), or names a program (TryExec, Exec) that is
    // not installed.
    static std::optional<DesktopEntry> read(const std::filesystem::path& file);

    // Name in the user's language; none when it has none.
    std::optional<std::string> name() const;
    std::optional<std::string> icon() const;
    bool hidden() const;
    // Starts its Exec line as GIO does: in its Path, in a terminal when it asks for one. A D-Bus
    // activatable application is started by that line too, as GIO would not know the file.
    void launch() const;

  private:
    explicit DesktopEntry(KeyFile keys) : keys_(std::move(keys)) {}
    std::optional<std::string> value(const char* key) const;

    KeyFile keys_;
};

}  // namespace brindlex::detail
