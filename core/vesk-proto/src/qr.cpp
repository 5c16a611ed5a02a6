/*
 * Maps QrPayload to JSON and back through the codec, which works from the field table given here.
 * Reading adds one check the table cannot express: the payload's version must equal VERSION.
 */
#include <vesk/proto/codec.hpp>
#include <vesk/proto/qr.hpp>

#include <tuple>

namespace vesk::proto::codec {

// The specialization must come before encode and decode are first instantiated for QrPayload
// below.
template <>
struct RecordInfo<QrPayload> {
    static constexpr std::string_view expecting = "struct QrPayload";
    static constexpr auto fields =
        std::make_tuple(field("v", &QrPayload::v), field("instance", &QrPayload::instance),
                        field("spki", &QrPayload::spki), field("hosts", &QrPayload::hosts),
                        field("port", &QrPayload::port), field("token", &QrPayload::token));
};

}  // namespace vesk::proto::codec

namespace vesk::proto {

std::string QrPayload::to_json() const {
    return codec::encode(*this);
}

vesk::expected<QrPayload, ProtoError> QrPayload::from_json(std::string_view text) {
    auto payload = codec::decode<QrPayload>(text);
    if (!payload)
        return vesk::unexpected(ProtoError::json(payload.error().message()));
    // The version is looked at only once the whole payload has been read.
    if (payload->v != VERSION)
        return vesk::unexpected(ProtoError::unsupported_qr_version(payload->v));
    // Moves the payload out; a plain *payload is an lvalue and would be copied.
    return std::move(*payload);
}

}  // namespace vesk::proto
