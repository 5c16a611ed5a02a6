#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include <veskcore/records.hpp>

namespace veskcore {

// The JSON forms in which the secure store keeps records, written compactly:
//   IdentityRecord      {"certDer":"<Base64>","keyPkcs8":"<Base64>","spki":"..."}
//   PairedDeviceRecord  {"spki":"...","name":"..."}
// A text that is not valid UTF-8 makes the writer throw its error (a std::exception) rather than
// store something else than was given.
std::string encodeJson(const IdentityRecord& record);
std::string encodeJson(const PairedDeviceRecord& record);
std::string encodeJson(const std::vector<PairedDeviceRecord>& records);

// Reading is all or nothing: every member is required, others are ignored, order does not
// matter; a byte field must be Base64 exactly as the writer writes it.
template <class T>
std::optional<T> decodeJson(std::span<const std::uint8_t> json);
template <>
std::optional<IdentityRecord> decodeJson(std::span<const std::uint8_t> json);
template <>
std::optional<PairedDeviceRecord> decodeJson(std::span<const std::uint8_t> json);
template <>
std::optional<std::vector<PairedDeviceRecord>> decodeJson(std::span<const std::uint8_t> json);

}  // namespace veskcore
