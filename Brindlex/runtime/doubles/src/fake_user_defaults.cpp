/*
 * Keeps JSON values in a mutex-guarded map and hands out copies, which later set or remove calls
 * leave unchanged.
 */
#include <brindlex/runtime-doubles/fake_user_defaults.hpp>

namespace brindlex {

std::optional<nlohmann::json> FakeUserDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void FakeUserDefaults::set(std::string_view key, const nlohmann::json& value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(key), value);
}

void FakeUserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    // An absent key changes nothing; the lookup comes first because std::map cannot erase by
    // string_view before C++23.
    if (const auto it = values_.find(key); it != values_.end()) {
        values_.erase(it);
    }
}

}  // namespace brindlex
