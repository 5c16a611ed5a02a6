/*
 * Converts identity and paired-device records to JSON text and back. Writing builds an ordered
 * object and dumps it. Reading goes through parse() and then a reader that checks shape and member
 * types, so malformed input gives an empty result; unknown members are ignored.
 */
#include "record_json.hpp"

#include <nlohmann/json.hpp>

#include <vesk/util/base64.hpp>

namespace veskcore {

namespace {

// Writing keeps the members in field order; reading needs no order.
using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

// The two byte fields are written as base64, because a JSON string holds text and not arbitrary
// bytes.
Json toJson(const IdentityRecord& record) {
    Json json;
    json["certDer"] = vesk::util::base64_encode(record.certDer);
    json["keyPkcs8"] = vesk::util::base64_encode(record.keyPkcs8);
    json["spki"] = record.spki;
    return json;
}

Json toJson(const PairedDeviceRecord& record) {
    Json json;
    json["spki"] = record.spki;
    json["name"] = record.name;
    return json;
}

std::optional<ReadJson> parse(std::span<const std::uint8_t> text) {
    // The last argument turns parse exceptions off; bad text then yields a discarded value, which
    // is tested next.
    ReadJson json = ReadJson::parse(text.begin(), text.end(), nullptr, false);
    if (json.is_discarded()) {
        return std::nullopt;
    }
    return json;
}

// The pointer refers into the given object and is valid only while that lives. Null covers both a
// missing member and one that is not a string.
const std::string* readString(const ReadJson& object, const char* name) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return nullptr;
    }
    return &it->get_ref<const std::string&>();
}

std::optional<Bytes> readBase64(const ReadJson& object, const char* name) {
    const std::string* text = readString(object, name);
    if (text == nullptr) {
        return std::nullopt;
    }
    return vesk::util::base64_decode(*text);
}

std::optional<IdentityRecord> readIdentity(const ReadJson& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    auto certDer = readBase64(json, "certDer");
    auto keyPkcs8 = readBase64(json, "keyPkcs8");
    const std::string* spki = readString(json, "spki");
    // All three members are required; a partly readable identity counts as unreadable.
    if (!certDer || !keyPkcs8 || spki == nullptr) {
        return std::nullopt;
    }
    return IdentityRecord{std::move(*certDer), std::move(*keyPkcs8), *spki};
}

std::optional<PairedDeviceRecord> readPairedDevice(const ReadJson& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const std::string* spki = readString(json, "spki");
    const std::string* name = readString(json, "name");
    if (spki == nullptr || name == nullptr) {
        return std::nullopt;
    }
    return PairedDeviceRecord{*spki, *name};
}

}  // namespace

std::string encodeJson(const IdentityRecord& record) {
    // dump() throws when a string is not valid UTF-8, and the error is passed on to the caller.
    return toJson(record).dump();
}

std::string encodeJson(const PairedDeviceRecord& record) {
    return toJson(record).dump();
}

std::string encodeJson(const std::vector<PairedDeviceRecord>& records) {
    // Starts as an explicit array, so that no records give [] and not null.
    Json json = Json::array();
    for (const PairedDeviceRecord& record : records) {
        json.push_back(toJson(record));
    }
    return json.dump();
}

template <>
std::optional<IdentityRecord> decodeJson(std::span<const std::uint8_t> json) {
    // The parsed value stays alive in this variable while the reader uses pointers into it.
    const auto parsed = parse(json);
    return parsed ? readIdentity(*parsed) : std::nullopt;
}

template <>
std::optional<PairedDeviceRecord> decodeJson(std::span<const std::uint8_t> json) {
    const auto parsed = parse(json);
    return parsed ? readPairedDevice(*parsed) : std::nullopt;
}

template <>
std::optional<std::vector<PairedDeviceRecord>> decodeJson(std::span<const std::uint8_t> json) {
    const auto parsed = parse(json);
    if (!parsed || !parsed->is_array()) {
        return std::nullopt;
    }
    std::vector<PairedDeviceRecord> records;
    records.reserve(parsed->size());
    for (const ReadJson& element : *parsed) {
        auto record = readPairedDevice(element);
        if (!record) {
            // One bad element refuses the whole list, so the caller never gets a shortened list
            // that looks complete.
            return std::nullopt;
        }
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace veskcore
