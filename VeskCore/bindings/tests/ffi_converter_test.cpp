// The app side of the interface's byte encoding, through buffers made and released by the real
// core.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <veskcore/internal_error.hpp>
#include <veskcore/records.hpp>
#include <veskcore/vesk_error.hpp>

#include "ffi_converter.hpp"
#include "tests/hex.hpp"

namespace veskcore {
namespace {

using test::hex;

// Pins the interface's byte layout against fixed hexadecimal texts and checks how reading copes
// with bad input. Two tables drive most of it: one pairs a value with its expected bytes and a
// check that reads them back, the other pairs malformed bytes with the error they must raise.
// Small templates wrap the typed converter calls in std::function, so one table can hold many
// value types and one loop can run them. The remaining tests cover length-free texts, the equality
// and hashing of records, and the texts of the two error types.
template <class T>
Bytes written(const T& value) {
    const auto writer = FfiConverter::write(value);
    return Bytes(writer.view().begin(), writer.view().end());
}

// T appears only in the return type, so callers must name it. The buffer goes straight into lift
// and is not released here, unlike a lowered one, which the caller releases.
template <class T>
T liftedFrom(const Bytes& bytes) {
    return FfiConverter::lift<T>(foreignBufferFromBytes(bytes));
}

// Holds no value of the encoded type: the bytes are computed when the table is built, and the type
// survives only inside readsBack.
struct EncodingCase {
    std::string name;
    Bytes written;
    Bytes expected;
    // Whether the value comes back from the expected bytes, read in place and lifted from a
    // buffer of the core.
    std::function<bool(const Bytes&)> readsBack;
};

template <class T>
EncodingCase encoding(std::string name, const T& value, std::string_view expected) {
    // The lambda captures the value by copy because it runs after the temporary passed to this
    // function is gone.
    return {std::move(name), written(value), hex(expected), [value](const Bytes& bytes) {
                return FfiConverter::read<T>(bytes) == value && liftedFrom<T>(bytes) == value;
            }};
}

TEST(FfiConverter, WritesEveryKindOfValueAsTheInterfaceLaysItOut) {
    using MC = MediaCommandRecord;
    using IE = InputEventRecord;
    // Present and absent optionals alternate, so a missing tag or a swapped member shifts the
    // bytes that follow. In the expected text "lp" is 01 00000002 6C70 and the absent member after
    // it is a lone 00.
    const SessionRecord session{
        "s",          "claude", "T",          "p", SessionStateRecord::waitingApproval, 1, 2, "lp",
        std::nullopt, "act",    std::nullopt, 3};
    // The last member is a plain Bool, without an optional tag: its true is one byte 01, while the
    // volume before it is 01 3F000000. An empty record is therefore ten absent tags and one false
    // byte, eleven zeros in all.
    const MediaStateRecord paused{PlaybackRecord::paused, "t",  std::nullopt, std::nullopt,
                                  std::nullopt,           1.5,  std::nullopt, 1,
                                  std::nullopt,           0.5f, true};
    // Eight different bytes in the integer expose a wrong byte order, which a small number such as
    // 1 would show less clearly.
    const ApprovalRecord approval{
        "i", "s", "t", "T", "d", 0x0102030405060708, {{"q", "h", {{"a", "b"}}, true}}};
    // Numbers are big-endian, counts and case tags take four bytes, and tags start at 1. The port
    // is the narrow one: 8080 is 1F90, two bytes.
    const std::vector<EncodingCase> cases = {
        encoding("set volume is the sixth case", MC{MC::SetVolume{0.5f}}, "00000006 3F000000"),
        encoding("toggle mute is the seventh", MC{MC::ToggleMute{}}, "00000007"),
        encoding("right double click", IE{IE::Click{true, 2}}, "00000003 01 02"),
        encoding("key with modifiers", IE{IE::Key{"k", {"cmd"}}},
                 "00000006 00000001 6B 00000001 00000003 636D64"),
        encoding("history item of the user", HistoryItemRecord{true, "hi"}, "01 00000002 6869"),
        encoding("media state, nothing known", MediaStateRecord{},
                 "00 00 00 00 00 00 00 00 00 00 00"),
        encoding("media state, paused", paused,
                 "01 00000002 01 00000001 74 00 00 00 01 3FF8000000000000 00 01 0000000000000001 "
                 "00 01 3F000000 01"),
        encoding("no sessions", std::vector<SessionRecord>{}, "00000000"),
        encoding("session", session,
                 "00000001 73 00000006 636C61756465 00000001 54 00000001 70 00000002 "
                 "0000000000000001 0000000000000002 01 00000002 6C70 00 01 00000003 616374 00 "
                 "00000003"),
        encoding("approval with a question", approval,
                 "00000001 69 00000001 73 00000001 74 00000001 54 00000001 64 0102030405060708 "
                 "00000001 00000001 71 00000001 68 00000001 00000001 61 00000001 62 01"),
        encoding("empty text inside a buffer", std::string(), "00000000"),
        encoding("optional text", std::optional<std::string>("abc"), "01 00000003 616263"),
        encoding("no optional text", std::optional<std::string>(), "00"),
        encoding("answers", std::map<std::string, std::string>{{"a", "b"}},
                 "00000001 00000001 61 00000001 62"),
        encoding("no answers", std::map<std::string, std::string>{}, "00000000"),
        encoding("outcome", ApprovalOutcomeRecord::answeredElsewhere, "00000003"),
        encoding("hooks state", ClaudeHooksState::outdated, "00000003"),
        encoding("identity", IdentityRecord{{1, 2}, {3}, "p"},
                 "00000002 0102 00000001 03 00000001 70"),
        encoding("metrics", Metrics{1.0f, {0.5f}, 7, 8},
                 "3F800000 00000001 3F000000 0000000000000007 0000000000000008"),
        encoding("mirror frame", MirrorFrameRecord{{0xFF}, 1.0, 2.0, 0, 0, 0, 0, 0, 3},
                 "00000001 FF 3FF0000000000000 4000000000000000 0000000000000000 "
                 "0000000000000000 0000000000000000 0000000000000000 0000000000000000 00000003"),
        encoding("pairing code", PairingQr{"i", "s", {"h"}, 8080, "t"},
                 "00000001 69 00000001 73 00000001 00000001 68 1F90 00000001 74"),
        encoding("paired devices", std::vector<PairedDeviceRecord>{{"s", "n"}},
                 "00000001 00000001 73 00000001 6E"),
        encoding("artwork", std::optional<Bytes>(Bytes{0xFF, 0xD8}), "01 00000002 FFD8"),
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written, c.expected);
        // Reads the expected bytes, not the written ones, so a mistake shared by writer and reader
        // cannot cancel itself out.
        EXPECT_TRUE(c.readsBack(c.expected));
    }
}

// Leniency ends at optional tags, where 02 is an error. The expected text is split into two
// literals because a "b" directly after \xBD would be taken as another hexadecimal digit.
TEST(FfiConverter, ReadsWhatTheWriterNeverWritesLeniently) {
    // Any non-zero Bool byte is true.
    EXPECT_EQ(liftedFrom<HistoryItemRecord>(hex("02 00000000")), (HistoryItemRecord{true, ""}));
    // Each ill-formed sequence becomes U+FFFD.
    EXPECT_EQ(liftedFrom<std::string>(hex("00000003 61 FF 62")),
              "a\xEF\xBF\xBD"
              "b");
}

struct FailureCase {
    std::string name;
    std::function<void(const Bytes&)> lift;
    Bytes bytes;
    InternalError::Kind kind;
    std::string text;
};

// Discards the lifted value, since only the exception matters, and gives every type the same
// signature for the table.
template <class T>
std::function<void(const Bytes&)> lifting() {
    return [](const Bytes& bytes) { liftedFrom<T>(bytes); };
}

TEST(FfiConverter, MalformedBuffersFailWithTheBindingsOwnErrors) {
    using K = InternalError::Kind;
    const std::string enumCase = "Raw enum value doesn't match any cases";
    const std::string overflow =
        "Reading the requested value would read past the end of the buffer";
    // Each input breaks one rule. For example, 00000005 6162 promises five bytes of text and holds
    // two, and 01 00000000 00 is a complete history item with one byte left over. FFFFFFFF is -1
    // as a signed count and must fail, not yield an empty list.
    const std::vector<FailureCase> cases = {
        {"outcome tag 0", lifting<ApprovalOutcomeRecord>(), hex("00000000"), K::unexpectedEnumCase,
         enumCase},
        {"outcome tag 5", lifting<ApprovalOutcomeRecord>(), hex("00000005"), K::unexpectedEnumCase,
         enumCase},
        {"input event tag 7", lifting<InputEventRecord>(), hex("00000007"), K::unexpectedEnumCase,
         enumCase},
        // The start time that should follow is missing: the tag fails first.
        {"session state tag 4", lifting<SessionRecord>(),
         hex("00000001 73 00000001 74 00000001 54 00000001 70 00000004"), K::unexpectedEnumCase,
         enumCase},
        {"optional tag 2", lifting<std::optional<std::string>>(), hex("02"),
         K::unexpectedOptionalTag, "Unexpected optional tag; should be 0 or 1"},
        {"a byte after the value", lifting<HistoryItemRecord>(), hex("01 00000000 00"),
         K::incompleteData, "The buffer still has data after lifting its containing value"},
        {"text cut short", lifting<std::string>(), hex("00000005 6162"), K::bufferOverflow,
         overflow},
        {"negative count", lifting<std::vector<SessionRecord>>(), hex("FFFFFFFF"),
         K::bufferOverflow, overflow},
        {"empty buffer", lifting<PairedDeviceRecord>(), Bytes{}, K::bufferOverflow, overflow},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.lift(c.bytes);
            // Reached only when nothing was thrown. It is a non-fatal failure, so the remaining
            // cases still run.
            ADD_FAILURE() << "lifted";
        } catch (const InternalError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.message(), c.text);
        }
    }
}

TEST(FfiConverter, DirectTextsAreRawUtf8WithoutALength) {
    // All three bytes are text here; the same content inside a buffer would start with the count
    // 00000003.
    EXPECT_EQ(FfiConverter::liftString(foreignBufferFromBytes(hex("61 FF 62"))),
              "a\xEF\xBF\xBD"
              "b");
    // No data pointer and an empty buffer from the core must both give an empty text.
    EXPECT_EQ(FfiConverter::liftString(ForeignBuffer{0, 0, nullptr}), "");
    EXPECT_EQ(FfiConverter::liftString(foreignBufferFromBytes(Bytes{})), "");

    const ForeignBuffer lowered = FfiConverter::lowerString("h\xC3\xA9");
    EXPECT_EQ(Bytes(lowered.data, lowered.data + lowered.len), hex("68 C3A9"));
    // Lowering leaves the buffer to the caller. The release must follow the comparison, which
    // copies from its data.
    deallocateForeignBuffer(lowered);
    EXPECT_EQ(FfiConverter::lowerString("").len, 0u);
}

TEST(Records, EqualityAndHashingAreMemberWise) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const MirrorFrameRecord withNan{{}, nan, 1, 0, 0, 0, 0, 0, 0};
    // Members compare as floating-point numbers, so a record holding NaN differs even from itself;
    // comparing raw bytes would call it equal.
    EXPECT_NE(withNan, withNan);

    MediaStateRecord positive{};
    positive.volume = 0.0f;
    MediaStateRecord negative{};
    negative.volume = -0.0f;
    // Zero and negative zero are equal although their bits differ, so their hashes must agree too,
    // or unordered containers would treat equal records as different keys.
    EXPECT_EQ(positive, negative);
    EXPECT_EQ(std::hash<MediaStateRecord>{}(positive), std::hash<MediaStateRecord>{}(negative));

    MediaStateRecord absent{};
    // A known volume of zero is not the same as an unknown volume.
    EXPECT_NE(positive, absent);
    // Neither case carries data, so only the case itself can tell them apart.
    EXPECT_NE(MediaCommandRecord{MediaCommandRecord::Next{}},
              MediaCommandRecord{MediaCommandRecord::Previous{}});
    const MediaCommandRecord half{MediaCommandRecord::SetVolume{0.5f}};
    EXPECT_EQ(
        std::hash<MediaCommandRecord>{}(half),
        std::hash<MediaCommandRecord>{}(MediaCommandRecord{MediaCommandRecord::SetVolume{0.5f}}));
}

TEST(VeskError, DescribesItselfWithItsCaseAndQuotedMessage) {
    const VeskError home = VeskError::invalid("HOME is not set");
    EXPECT_EQ(home.message(), "HOME is not set");
    // The description carries the module prefix, and what() returns the same text; plainText
    // leaves the prefix out.
    EXPECT_EQ(home.description(), R"(VeskCore.VeskError.Invalid(message: "HOME is not set"))");
    EXPECT_EQ(home.plainText(), R"(Invalid(message: "HOME is not set"))");
    EXPECT_STREQ(home.what(), home.description().c_str());

    const VeskError odd = VeskError::network("say \"hi\"\n\\ it's\x01");
    EXPECT_EQ(odd.description(),
              R"(VeskCore.VeskError.Network(message: "say \"hi\"\n\\ it\'s\u{1}"))");

    // The same message under a different case is a different error.
    EXPECT_NE(VeskError::invalid("x"), VeskError::network("x"));
    EXPECT_EQ(std::hash<VeskError>{}(home),
              std::hash<VeskError>{}(VeskError::invalid("HOME is not set")));
}

// A case without data is described by its bare name, one with data also shows its quoted message.
// For a core panic, message() is the given text unchanged.
TEST(InternalError, NamesItsCaseForTheCoreAndExplainsItselfToPeople) {
    const InternalError stale = InternalError::unexpectedStaleHandle();
    EXPECT_EQ(stale.plainDescription(), "unexpectedStaleHandle");
    EXPECT_EQ(stale.message(), "The object in the handle map has been dropped already");
    EXPECT_EQ(InternalError::corePanic("boom").message(), "boom");
    EXPECT_EQ(InternalError::corePanic("boom").plainDescription(), R"(corePanic(message: "boom"))");
}

}  // namespace
}  // namespace veskcore
