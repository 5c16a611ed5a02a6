#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace vesk::agent {

// Why a reader could not be created: the file or folder that could not be read, and the system's
// reason.
class SysInfoError {
  public:
    static SysInfoError unreadable(std::filesystem::path path, std::error_code reason);
    // The file was read but holds nothing this reader understands.
    static SysInfoError malformed(std::filesystem::path path);

    // "cannot read {path}: {reason}" or "unexpected contents in {path}".
    std::string message() const;

    friend bool operator==(const SysInfoError&, const SysInfoError&) = default;

  private:
    SysInfoError(std::filesystem::path path, std::error_code reason)
        : path_(std::move(path)), reason_(reason) {}

    std::filesystem::path path_;
    std::error_code reason_;  // empty for malformed contents
};

}  // namespace vesk::agent
