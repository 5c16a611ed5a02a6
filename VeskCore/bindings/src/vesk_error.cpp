/*
 * Builds a VeskError together with its description and hashes one by kind and message. The
 * description is made once, in the constructor.
 */
#include <veskcore/vesk_error.hpp>

#include <utility>

#include <vesk/util/quote.hpp>
#include <veskcore/detail/hash.hpp>

namespace veskcore {

namespace {

const char* caseName(VeskError::Kind kind) {
    // Every kind other than Invalid is called Network, so a new kind needs a branch here.
    return kind == VeskError::Kind::Invalid ? "Invalid" : "Network";
}

}  // namespace

VeskError::VeskError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {
    // Set in the body because plainText reads kind_ and message_, which must be in place first.
    description_ = "VeskCore.VeskError." + plainText();
}

std::string VeskError::plainText() const {
    return std::string(caseName(kind_)) +
           "(message: " + vesk::util::quoted<vesk::util::Quoting::literal>(message_) + ")";
}

}  // namespace veskcore

// Leaves out the description, which follows from the kind and the message.
std::size_t std::hash<veskcore::VeskError>::operator()(
    const veskcore::VeskError& error) const noexcept {
    std::size_t seed = 0;
    veskcore::detail::hashCombine(seed, static_cast<int>(error.kind()));
    veskcore::detail::hashCombine(seed, error.message());
    return seed;
}
