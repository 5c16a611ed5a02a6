/*
 * Holds the parts of the conversion that need no template: texts that cross as raw bytes, and the
 * mapping of the shared reader's failures to InternalErrors. Lengths that do not fit and missing
 * results end the process instead of throwing.
 */
#include "ffi_converter.hpp"

namespace veskcore::FfiConverter {

std::string decodeText(std::span<const std::uint8_t> bytes) {
    // The shared reader decodes only texts with their length before them.
    vesk_ffi::Writer prefixed;
    try {
        // Puts the length in front of a copy of the bytes; a text too long for that length is
        // fatal.
        prefixed.bytes(bytes);
    } catch (const std::length_error&) {
        lengthOverflow();
    }
    return read<std::string>(prefixed.view());
}

std::string liftString(ForeignBuffer buffer) {
    std::string text;
    // A buffer without data yields an empty text, yet is handed back like one with data.
    if (buffer.data != nullptr) {
        text = decodeText(std::span<const std::uint8_t>(buffer.data, buffer.len));
    }
    deallocateForeignBuffer(buffer);
    return text;
}

ForeignBuffer lowerString(std::string_view text) {
    return foreignBufferFromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void throwInternal(const vesk_ffi::ReadError& error) {
    using Kind = vesk_ffi::ReadError::Kind;
    // Kinds without a case of their own come out as bufferOverflow.
    switch (error.kind()) {
        case Kind::incomplete_data:
            throw InternalError::incompleteData();
        case Kind::unexpected_optional_tag:
            throw InternalError::unexpectedOptionalTag();
        case Kind::unexpected_enum_case:
            throw InternalError::unexpectedEnumCase();
        default:
            // The lenient reader reports a negative length as running past the end, too.
            throw InternalError::bufferOverflow();
    }
}

void lengthOverflow() {
    fatalError(
        "a text, byte block, list or map of 2^31 bytes or elements cannot cross the core "
        "interface");
}

// Used by lift for a buffer without data; the InternalError only supplies the wording and is not
// thrown.
void nullResult() {
    fatalError(InternalError::unexpectedNullPointer().message());
}

}  // namespace veskcore::FfiConverter
