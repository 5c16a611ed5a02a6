/*
 * Keeps a name and a message for each kind of internal error and builds the error and its plain
 * description from them. Both look the kind up by its numeric value, so a row moved or left out
 * would give later kinds the wrong text.
 */
#include <veskcore/internal_error.hpp>

#include <vesk/util/quote.hpp>
#include <veskcore/vesk_error.hpp>

namespace veskcore {

namespace {

struct Case {
    const char* name;
    const char* text;
};

// In the order of InternalError::Kind.
constexpr Case CASES[] = {
    {"bufferOverflow", "Reading the requested value would read past the end of the buffer"},
    {"incompleteData", "The buffer still has data after lifting its containing value"},
    {"unexpectedOptionalTag", "Unexpected optional tag; should be 0 or 1"},
    {"unexpectedEnumCase", "Raw enum value doesn't match any cases"},
    {"unexpectedNullPointer", "Raw pointer value was null"},
    {"unexpectedCallStatusCode", "Unexpected CallStatus code"},
    {"unexpectedCallError", "CALL_ERROR but no errorClass specified"},
    {"unexpectedStaleHandle", "The object in the handle map has been dropped already"},
    {"corePanic", ""},
};

}  // namespace

InternalError::InternalError(Kind kind)
    : kind_(kind), message_(CASES[static_cast<std::size_t>(kind)].text) {}

std::string InternalError::plainDescription() const {
    std::string name = CASES[static_cast<std::size_t>(kind_)].name;
    // The table has no text for corePanic, so only its description carries message_, as a quoted
    // literal; the other kinds are described by name alone.
    if (kind_ == Kind::corePanic) {
        name += "(message: " + vesk::util::quoted<vesk::util::Quoting::literal>(message_) + ")";
    }
    return name;
}

}  // namespace veskcore
