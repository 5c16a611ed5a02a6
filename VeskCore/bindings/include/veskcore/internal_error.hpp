#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace veskcore {

// Trouble in the bindings' own call machinery: a malformed buffer from the core, a status the
// call does not expect, a callback handle that is gone, or a fault that the core reported.
class InternalError : public std::exception {
  public:
    enum class Kind : std::uint8_t {
        bufferOverflow,
        incompleteData,
        unexpectedOptionalTag,
        unexpectedEnumCase,
        unexpectedNullPointer,
        unexpectedCallStatusCode,
        unexpectedCallError,
        unexpectedStaleHandle,
        corePanic,
    };

    static InternalError bufferOverflow() { return InternalError(Kind::bufferOverflow); }
    static InternalError incompleteData() { return InternalError(Kind::incompleteData); }
    static InternalError unexpectedOptionalTag() {
        return InternalError(Kind::unexpectedOptionalTag);
    }
    static InternalError unexpectedEnumCase() { return InternalError(Kind::unexpectedEnumCase); }
    static InternalError unexpectedNullPointer() {
        return InternalError(Kind::unexpectedNullPointer);
    }
    static InternalError unexpectedCallStatusCode() {
        return InternalError(Kind::unexpectedCallStatusCode);
    }
    static InternalError unexpectedCallError() { return InternalError(Kind::unexpectedCallError); }
    static InternalError unexpectedStaleHandle() {
        return InternalError(Kind::unexpectedStaleHandle);
    }
    // The core's fault, with its message.
    static InternalError corePanic(std::string message) {
        return InternalError(Kind::corePanic, std::move(message));
    }

    Kind kind() const { return kind_; }
    // The fixed text of the case ("Raw enum value doesn't match any cases"), or for corePanic the
    // core's message.
    const std::string& message() const { return message_; }
    // The case's name ("unexpectedStaleHandle"), which is what a callback reports to the core;
    // corePanic(message: "...") for a fault.
    std::string plainDescription() const;
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const InternalError& a, const InternalError& b) {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

  private:
    explicit InternalError(Kind kind);
    InternalError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

}  // namespace veskcore
