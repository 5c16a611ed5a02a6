#include "decision.hpp"

#include <exception>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hook {
namespace {

using nlohmann::json;

// Writing JSON back out recurses once per level; a reply nested deeper than any decision could be
// must not be able to exhaust the stack, so it counts as malformed.
constexpr int MAX_DEPTH = 128;

struct TooDeep : std::exception {
    const char* what() const noexcept override { return "nested too deep"; }
};

bool is_string(const json& object, std::string_view name, std::string_view expected) {
    const auto member = object.find(name);
    return member != object.end() && member->is_string() &&
           member->get_ref<const std::string&>() == expected;
}

bool is_decision(const json& reply) {
    if (!reply.is_object()) {
        return false;
    }
    const auto output = reply.find("hookSpecificOutput");
    if (output == reply.end() || !output->is_object() ||
        !is_string(*output, "hookEventName", "PermissionRequest")) {
        return false;
    }
    const auto decision = output->find("decision");
    return decision != output->end() && decision->is_object() &&
           (is_string(*decision, "behavior", "allow") || is_string(*decision, "behavior", "deny"));
}

}  // namespace

std::string decision_output(const std::optional<std::string>& reply) {
    if (!reply) {
        return std::string(NO_DECISION);
    }
    try {
        // A repeated member keeps its last value; the check below and the reprint see the same one.
        const json value = json::parse(*reply, [](int depth, json::parse_event_t event, json&) {
            if ((event == json::parse_event_t::object_start ||
                 event == json::parse_event_t::array_start) &&
                depth >= MAX_DEPTH) {
                throw TooDeep{};
            }
            return true;
        });
        // The object type is a std::map over std::string, whose order is the byte order of the
        // names, so dump() writes every object's members as required.
        return is_decision(value) ? value.dump() : std::string(NO_DECISION);
    } catch (const std::exception&) {  // malformed, too deep, or out of memory
        return std::string(NO_DECISION);
    }
}

}  // namespace hook
