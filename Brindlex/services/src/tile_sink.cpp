#include <brindlex/services/tile_sink.hpp>

namespace brindlex {

void TileSink::publish(const std::string& key, const nlohmann::json& members) const {
    if (!publish_) {
        return;
    }
    std::string text;
    try {
        text = members.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return;  // a timer publishes it again at its next tick
    }
    publish_(key, std::move(text));
}

}  // namespace brindlex
