#pragma once

#include <map>
#include <mutex>

#include <brindlex/runtime/user_defaults.hpp>

namespace brindlex {

// The test double of UserDefaults: the values live in memory only.
class FakeUserDefaults final : public UserDefaults {
  public:
    std::optional<nlohmann::json> object(std::string_view key) const override;
    void set(std::string_view key, const nlohmann::json& value) override;
    void remove(std::string_view key) override;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json, std::less<>> values_;
};

}  // namespace brindlex
