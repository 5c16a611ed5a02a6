/*
 * Pins the byte format of the codec and the ways reading can fail. Encoding cases compare a
 * value's encoded bytes with literal hexadecimal, then decode the literal in both modes and
 * compare the result with the value. Reading cases run one input through strict and lenient
 * decoding and compare the exact failure texts, where an empty text stands for success. The type
 * of each value is hidden behind a std::function, so that one table can hold records,
 * enumerations, optionals and collections. Further tests check replacement text, an oversized
 * count and repeated map keys.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <vesk_ffi/codec.hpp>
#include <vesk_ffi/records.hpp>

namespace vesk_ffi {
namespace {

// Skips whatever is not a hexadecimal digit, so spaces can group fields in the tables. Digits pair
// up across spaces, and an odd last digit is dropped silently, so a literal needs an even number
// of them.
Bytes hex(std::string_view text) {
    Bytes out;
    // Holds the first digit of a pair; -1 means none is waiting, since 0 is a real digit.
    int high = -1;
    for (const char c : text) {
        // The cast is needed because the character functions are undefined for most negative
        // values, which a plain char can have.
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            continue;
        }
        // Letters of either case work: F becomes f, and its distance from a, which is 5, plus 10
        // gives 15.
        const int v = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

// Copies the bytes out, because encoding passes a temporary writer that is destroyed, and its
// memory freed, when the statement ends.
Bytes bytes_of(const Writer& w) {
    return Bytes(w.view().begin(), w.view().end());
}

// One row of the encoding table. The value itself is kept only inside reads_back, so rows of
// different types can share this struct.
struct EncodingCase {
    std::string name;
    Bytes written;
    Bytes expected;
    // Whether both readers give the value back from the expected bytes.
    std::function<bool(std::span<const std::uint8_t>)> reads_back;
};

template <class T>
EncodingCase encoding(std::string name, T value, std::string_view expected) {
    // The value is captured by copy, as the check runs later, when this function's parameter no
    // longer exists.
    return {std::move(name), bytes_of(encode(value)), hex(expected),
            [value](std::span<const std::uint8_t> b) {
                return decode<T>(b, ReadMode::strict) == value &&
                       decode<T>(b, ReadMode::lenient) == value;
            }};
}

TEST(Encoding, EveryRecordAndEnumerationHasItsBytes) {
    using MC = MediaCommandRecord;
    using IE = InputEventRecord;
    // Mixes fields that are set with ones left empty, so that a misplaced field or a missing
    // presence byte shifts the bytes and shows up.
    MediaStateRecord playing;
    playing.playback = PlaybackRecord::Paused;
    playing.title = "t";
    playing.duration_s = 1.5;
    playing.elapsed_at_ms = 1;
    playing.volume = 0.5f;
    playing.muted = true;
    // Fields follow each other in order with no names or padding. Texts, byte runs and lists start
    // with a 4-byte count, optionals with a byte of 0 or 1, and enumerations with a 4-byte number
    // counted from 1. So SetVolume with 0.5 is 00000006, its case, then 3F000000, the float. The
    // bytes are spelled out because a round trip alone would miss an error made alike in writing
    // and reading.
    const std::vector<EncodingCase> cases = {
        encoding("option", ApprovalOptionRecord{"a", "b"}, "00000001 61 00000001 62"),
        encoding("question", ApprovalQuestionRecord{"q", "h", {{"a", "b"}}, true},
                 "00000001 71 00000001 68 00000001 00000001 61 00000001 62 01"),
        encoding("approval", ApprovalRecord{"i", "s", "t", "T", "d", 0x0102030405060708, {}},
                 "00000001 69 00000001 73 00000001 74 00000001 54 00000001 64 "
                 "0102030405060708 00000000"),
        encoding("history item of the user", HistoryItemRecord{true, "hi"}, "01 00000002 6869"),
        encoding("history item of the assistant", HistoryItemRecord{false, ""}, "00 00000000"),
        encoding("identity", IdentityRecord{{1, 2}, {3}, "p"},
                 "00000002 0102 00000001 03 00000001 70"),
        encoding("media state, nothing known", MediaStateRecord{},
                 "00 00 00 00 00 00 00 00 00 00 00"),
        encoding("media state", playing,
                 "01 00000002  01 00000001 74  00 00 00  01 3FF8000000000000  00 "
                 "01 0000000000000001  00  01 3F000000  01"),
        encoding("metrics", Metrics{0.5f, {1.0f}, 2, 3},
                 "3F000000 00000001 3F800000 0000000000000002 0000000000000003"),
        encoding("mirror frame", MirrorFrameRecord{{9}, 1, 2, 3, 4, 5, 6, 7, 8},
                 "00000001 09 3FF0000000000000 4000000000000000 4008000000000000 "
                 "4010000000000000 4014000000000000 4018000000000000 401C000000000000 "
                 "00000008"),
        encoding("paired device", PairedDeviceRecord{"s", "n"}, "00000001 73 00000001 6E"),
        encoding("pairing code", PairingQr{"i", "s", {"h"}, 0x1234, "t"},
                 "00000001 69 00000001 73 00000001 00000001 68 1234 00000001 74"),
        encoding("session",
                 SessionRecord{"a", "b", "c", "d", SessionStateRecord::WaitingApproval, 1, 2, "p",
                               std::nullopt, std::nullopt, std::nullopt, 7},
                 "00000001 61 00000001 62 00000001 63 00000001 64 00000002 "
                 "0000000000000001 0000000000000002 01 00000001 70 00 00 00 00000007"),
        encoding("no sessions", std::vector<SessionRecord>{}, "00000000"),
        encoding("allowed", ApprovalOutcomeRecord::Allowed, "00000001"),
        encoding("denied", ApprovalOutcomeRecord::Denied, "00000002"),
        encoding("answered elsewhere", ApprovalOutcomeRecord::AnsweredElsewhere, "00000003"),
        encoding("expired", ApprovalOutcomeRecord::Expired, "00000004"),
        encoding("not installed", ClaudeHooksState::NotInstalled, "00000001"),
        encoding("installed", ClaudeHooksState::Installed, "00000002"),
        encoding("outdated", ClaudeHooksState::Outdated, "00000003"),
        encoding("playing", PlaybackRecord::Playing, "00000001"),
        encoding("stopped", PlaybackRecord::Stopped, "00000003"),
        encoding("working", SessionStateRecord::Working, "00000001"),
        encoding("idle", SessionStateRecord::Idle, "00000003"),
        encoding("play-pause", MC{MC::PlayPause{}}, "00000001"),
        encoding("next", MC{MC::Next{}}, "00000002"),
        encoding("previous", MC{MC::Previous{}}, "00000003"),
        encoding("volume up", MC{MC::VolumeUp{}}, "00000004"),
        encoding("volume down", MC{MC::VolumeDown{}}, "00000005"),
        encoding("set volume 0.5", MC{MC::SetVolume{0.5f}}, "00000006 3F000000"),
        encoding("toggle mute", MC{MC::ToggleMute{}}, "00000007"),
        encoding("move", IE{IE::Move{1, -1}}, "00000001 3FF0000000000000 BFF0000000000000"),
        encoding("right button down", IE{IE::Button{true, true}}, "00000002 01 01"),
        encoding("left click twice", IE{IE::Click{false, 2}}, "00000003 00 02"),
        encoding("right click twice", IE{IE::Click{true, 2}}, "00000003 01 02"),
        encoding("scroll", IE{IE::Scroll{0, 2}}, "00000004 0000000000000000 4000000000000000"),
        encoding("text", IE{IE::Text{"x"}}, "00000005 00000001 78"),
        encoding("key", IE{IE::Key{"a", {"cmd"}}}, "00000006 00000001 61 00000001 00000003 636D64"),
        encoding("invalid", VeskError::invalid("HOME is not set"),
                 "00000001 0000000F 484F4D45206973206E6F7420736574"),
        encoding("network", VeskError::network("x"), "00000002 00000001 78"),
        encoding("no text", std::optional<std::string>(), "00"),
        encoding("a text", std::optional<std::string>("abc"), "01 00000003 616263"),
        encoding("no picture", std::optional<Bytes>(), "00"),
        encoding("an empty picture", std::optional<Bytes>(Bytes{}), "01 00000000"),
        encoding("answers", std::map<std::string, std::string>{{"a", "b"}},
                 "00000001 00000001 61 00000001 62"),
        encoding("names", std::vector<std::string>{"a", ""}, "00000002 00000001 61 00000000"),
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written, c.expected);
        // Reads the expected bytes, not the written ones, so that a mistake in writing can neither
        // hide nor cause one in reading.
        EXPECT_TRUE(c.reads_back(c.expected));
    }
}

struct ReadCase {
    std::string name;
    Bytes bytes;
    std::function<void(std::span<const std::uint8_t>, ReadMode)> read;
    std::string strict;   // the core's failure
    std::string lenient;  // the app's failure, empty when the app reads the bytes
};

// Wraps decoding of a type in a uniform signature. The value is discarded because these cases only
// look at whether and how reading throws.
template <class T>
std::function<void(std::span<const std::uint8_t>, ReadMode)> reads() {
    return [](std::span<const std::uint8_t> b, ReadMode mode) { (void)decode<T>(b, mode); };
}

// Turns the outcome into text that can be compared: the message of a ReadError, or an empty string
// when reading succeeds. Another kind of exception is not caught here and so fails the test.
std::string failure(const ReadCase& c, ReadMode mode) {
    try {
        c.read(c.bytes, mode);
    } catch (const ReadError& e) {
        return e.what();
    }
    return {};
}

TEST(Reading, TheCoreRefusesWhatTheAppReadsOrFailsDifferently) {
    const std::string overflow =
        "Reading the requested value would read past the end of the buffer";
    const std::string bad_case = "Raw enum value doesn't match any cases";
    // Strict messages give details where lenient ones are fixed. In the surrogate row, ED does not
    // allow A0 after it, so the bad run is 1 byte long and begins at index 1, after the letter a.
    // In the row with three of four bytes, F0 9F 98 is a good start that 78 breaks, so the run is
    // 3 bytes. The count FFFFFFFF is -1, which lenient mode reports as an overflow.
    const std::vector<ReadCase> cases = {
        {"bool byte of 2", hex("02 00000000"), reads<HistoryItemRecord>(),
         "unexpected byte for Boolean", ""},
        {"outcome tag 0", hex("00000000"), reads<ApprovalOutcomeRecord>(),
         "Invalid ApprovalOutcomeRecord enum value: 0", bad_case},
        {"outcome tag 5", hex("00000005"), reads<ApprovalOutcomeRecord>(),
         "Invalid ApprovalOutcomeRecord enum value: 5", bad_case},
        // The start time after the bad tag is missing: the tag fails first.
        {"session state tag 4", hex("00000000 00000000 00000000 00000000 00000004"),
         reads<SessionRecord>(), "Invalid SessionStateRecord enum value: 4", bad_case},
        {"input event tag 7", hex("00000007"), reads<InputEventRecord>(),
         "Invalid InputEventRecord enum value: 7", bad_case},
        {"media command tag 0", hex("00000000"), reads<MediaCommandRecord>(),
         "Invalid MediaCommandRecord enum value: 0", bad_case},
        {"playback tag 4", hex("01 00000004"), reads<MediaStateRecord>(),
         "Invalid PlaybackRecord enum value: 4", bad_case},
        {"optional tag 2", hex("02"), reads<std::optional<std::string>>(),
         "unexpected tag byte for Option", "Unexpected optional tag; should be 0 or 1"},
        {"a byte after the value", hex("00 01"), reads<std::optional<std::string>>(),
         "junk data left in buffer after lifting (count: 1)",
         "The buffer still has data after lifting its containing value"},
        {"a string cut short", hex("00000003 6162"), reads<std::string>(),
         "not enough bytes remaining in buffer (2 < 3)", overflow},
        {"a length cut short", hex("0000"), reads<std::string>(),
         "not enough bytes remaining in buffer (2 < 4)", overflow},
        {"a negative count", hex("FFFFFFFF"), reads<std::vector<std::string>>(),
         "negative length or count in buffer (-1)", overflow},
        {"the byte FF", hex("00000001 FF"), reads<std::string>(),
         "invalid utf-8 sequence of 1 bytes from index 0", ""},
        {"a surrogate", hex("00000004 61 EDA080"), reads<std::string>(),
         "invalid utf-8 sequence of 1 bytes from index 1", ""},
        {"three of four bytes, then x", hex("00000004 F09F9878"), reads<std::string>(),
         "invalid utf-8 sequence of 3 bytes from index 0", ""},
        {"text ending inside a character", hex("00000003 61E282"), reads<std::string>(),
         "incomplete utf-8 byte sequence from index 1", ""},
        {"an unknown error case", hex("00000003 00000000"), reads<VeskError>(),
         "Invalid VeskError enum value: 3", bad_case},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(c, ReadMode::strict), c.strict);
        EXPECT_EQ(failure(c, ReadMode::lenient), c.lenient);
    }
}

TEST(Reading, TheAppReadsBadBytesAsReplacementsAndAnyNonZeroBoolAsTrue) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
    };
    // Each ill-formed run becomes a single U+FFFD, the bytes EF BF BD. The cut E2 82 is one run
    // and gives one mark, while neither C0 nor 80 can start a character, so they give two. The
    // first literal is split because b is a hexadecimal digit and would be read as part of the
    // escape before it.
    const Case cases[] = {
        {"FF", hex("00000003 61 FF 62"),
         "a\xEF\xBF\xBD"
         "b"},
        {"cut at the end", hex("00000003 61 E282"), "a\xEF\xBF\xBD"},
        {"three of four, then x", hex("00000004 F09F9878"), "\xEF\xBF\xBDx"},
        {"two bad lead bytes", hex("00000002 C0 80"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode<std::string>(c.bytes, ReadMode::lenient), c.text);
    }
    // The four zero bytes are an empty text that completes the record; without them reading would
    // throw before user could be checked.
    EXPECT_TRUE(decode<HistoryItemRecord>(hex("02 00000000"), ReadMode::lenient).user);
}

TEST(Reading, AHugeAnnouncedCountCannotReserveMemory) {
    // 2^31 - 1 elements announced, none present: the reader fails on the first element instead
    // of reserving room for all of them.
    EXPECT_THROW((void)decode<std::vector<SessionRecord>>(hex("7FFFFFFF"), ReadMode::strict),
                 ReadError);
}

TEST(Encoding, RepeatedMapKeysKeepTheLaterValue) {
    // Two entries are announced, q to a and then q to b. The second replaces the first without an
    // error, even in strict mode, and one entry remains.
    const auto answers = decode<std::map<std::string, std::string>>(
        hex("00000002 00000001 71 00000001 61 00000001 71 00000001 62"), ReadMode::strict);
    EXPECT_EQ(answers, (std::map<std::string, std::string>{{"q", "b"}}));
}

}  // namespace
}  // namespace vesk_ffi
