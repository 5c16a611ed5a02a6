#include <veskcore/vesk_error.hpp>

#include <cstdio>
#include <utility>

#include <veskcore/detail/hash.hpp>

namespace veskcore {

namespace {

const char* caseName(VeskError::Kind kind) {
    return kind == VeskError::Kind::Invalid ? "Invalid" : "Network";
}

}  // namespace

VeskError::VeskError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {
    description_ = "VeskCore.VeskError." + plainText();
}

std::string VeskError::plainText() const {
    return std::string(caseName(kind_)) + "(message: " + quotedLiteral(message_) + ")";
}

std::string quotedLiteral(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default: {
                const auto byte = static_cast<unsigned char>(c);
                if (byte < 0x20 || byte == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u{%X}", byte);
                    out += escaped;
                } else {
                    out += c;
                }
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace veskcore

std::size_t std::hash<veskcore::VeskError>::operator()(
    const veskcore::VeskError& error) const noexcept {
    std::size_t seed = 0;
    veskcore::detail::hashCombine(seed, static_cast<int>(error.kind()));
    veskcore::detail::hashCombine(seed, error.message());
    return seed;
}
