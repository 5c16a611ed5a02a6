/*
 * Tests how message frames are read and written over a connected pair of local sockets. A frame is
 * a four-byte big-endian length followed by that many bytes of JSON, at most 262144 of them. Some
 * tests put raw bytes on one socket and read messages from the other; others write messages and
 * compare the bytes that arrive. The coroutines go through run(), which drives the fixture's
 * io_context until it has no work left.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/use_future.hpp>

#include <vesk/proto/frame.hpp>

namespace asio = boost::asio;
namespace proto = vesk::proto;
using proto::AgentMessage;
using proto::ClientMessage;
using proto::ProtoError;
using Socket = asio::local::stream_protocol::socket;

namespace vesk::proto {
// GoogleTest finds this by argument-dependent lookup, so it has to be in ProtoError's own
// namespace. A failed comparison then shows the error's message.
void PrintTo(const ProtoError& e, std::ostream* os) {
    *os << e.message();
}
}  // namespace vesk::proto

namespace {

// Two connected sockets; what one side writes the other reads, as on a real connection.
class FrameTest : public ::testing::Test {
  protected:
    FrameTest() : near_(io_), far_(io_) { asio::local::connect_pair(near_, far_); }

    // Drives one coroutine to its end and returns its result, or rethrows what it threw. A write
    // started by send_raw counts as work too, so io_.run() returns only when that has finished as
    // well.
    template <class T>
    T run(asio::awaitable<T> task) {
        auto future = asio::co_spawn(io_, std::move(task), asio::use_future);
        // A context that ran out of work stays stopped. Without the restart a second run() in the
        // same test would return at once and future.get() would wait forever.
        io_.restart();
        io_.run();
        return future.get();
    }

    // Written while the test's task runs, so that large frames do not block on a full socket.
    void send_raw(std::string bytes) {
        // The completion handler shares ownership of the bytes, which keeps the buffer alive until
        // the asynchronous write is done.
        auto owned = std::make_shared<std::string>(std::move(bytes));
        asio::async_write(far_, asio::buffer(*owned), [owned](auto, auto) {});
    }

    // Each cast keeps the low eight bits of the shifted value, so 262145 becomes 00 04 00 01.
    static std::string prefix(std::uint32_t n) {
        return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                static_cast<char>(n)};
    }

    // A message whose JSON text is exactly `size` bytes.
    template <class Family, class Layout>
    static Family sized(std::size_t size) {
        // The empty layout gives the size of everything around the string. Each 'a' then adds
        // exactly one byte, as JSON does not escape it. The size asked for must be no smaller than
        // this overhead, or the subtraction wraps.
        const std::size_t overhead = proto::encode(Family(Layout{""})).size();
        return Family(Layout{std::string(size - overhead, 'a')});
    }

    // Declared before the sockets, so that it is built before them and destroyed after them.
    asio::io_context io_;
    Socket near_;
    Socket far_;
};

TEST_F(FrameTest, ReadsABodyOfExactlyTheLimit) {
    const AgentMessage message = sized<AgentMessage, AgentMessage::LayoutSet>(proto::MAX_FRAME);
    const std::string body = proto::encode(message);
    // Makes sure sized() hit the limit exactly; a shorter body would not test the boundary.
    ASSERT_EQ(body.size(), proto::MAX_FRAME);
    send_raw(prefix(static_cast<std::uint32_t>(body.size())) + body);
    const auto read = run(proto::read_frame<AgentMessage>(near_));
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(*read, message);
}

// The length is one above the limit but only four bytes follow. The sending side stays open, so a
// reader that tried to take the body would wait instead of failing.
TEST_F(FrameTest, RefusesAnOversizedLengthWithoutReadingTheBody) {
    send_raw(prefix(262'145) + "BODY");
    const auto read = run(proto::read_frame<ClientMessage>(near_));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), ProtoError::frame_too_large(262'145));
    EXPECT_EQ(read.error().message(), "frame of 262145 bytes exceeds the 262144 byte limit");
    // The stream is left right after the prefix.
    std::string rest(4, '\0');
    asio::read(near_, asio::buffer(rest));
    EXPECT_EQ(rest, "BODY");
}

TEST_F(FrameTest, HowAStreamEnds) {
    struct Case {
        const char* name;
        std::string bytes;
        ProtoError::Kind kind;
    };
    // Announces 100 bytes but carries ten, so the stream ends in the middle of the body.
    const std::string hundred = prefix(100) + std::string(10, 'x');
    const std::vector<Case> cases = {
        {"nothing at all", "", ProtoError::Kind::connection_closed},
        {"inside the prefix", std::string("\0\0", 2), ProtoError::Kind::connection_closed},
        {"inside the body", hundred, ProtoError::Kind::io},
        {"an empty body", prefix(0), ProtoError::Kind::json},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case closes its far end, so it needs a socket pair of its own. The few bytes fit
        // the socket buffer, which lets the blocking write finish before the reader starts.
        asio::io_context io;
        Socket near(io), far(io);
        asio::local::connect_pair(near, far);
        asio::write(far, asio::buffer(c.bytes));
        far.close();
        auto future = asio::co_spawn(io, proto::read_frame<ClientMessage>(near), asio::use_future);
        io.run();
        const auto read = future.get();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), c.kind) << read.error().message();
    }
}

// Three reads share one stream. The second frame has the length 00 00 01 00, or 256, and its body
// is taken in full before the JSON is refused, so the third read starts at a frame boundary.
TEST_F(FrameTest, DeliversAFrameThenReportsTheClose) {
    const std::string body = R"({"type":"history_request","session_id":"s"})";
    // 00 00 00 2c: the prefix is big-endian.
    send_raw(prefix(static_cast<std::uint32_t>(body.size())) + body + std::string("\0\0\1\0", 4) +
             std::string(256, ' '));
    const auto first = run(proto::read_frame<ClientMessage>(near_));
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, ClientMessage(ClientMessage::HistoryRequest{"s"}));
    const auto second = run(proto::read_frame<ClientMessage>(near_));
    ASSERT_FALSE(second);  // 256 spaces are no message...
    EXPECT_EQ(second.error().message(), "json: EOF while parsing a value at line 1 column 256");
    far_.shutdown(Socket::shutdown_send);
    const auto third = run(proto::read_frame<ClientMessage>(near_));
    ASSERT_FALSE(third);  // ...and after them the stream ends at a frame boundary
    EXPECT_EQ(third.error(), ProtoError::connection_closed());
}

TEST_F(FrameTest, BodiesMayTrailWhiteSpaceButNothingElse) {
    const std::string good = "{\"type\":\"unknown\"}\r\n ";
    const std::string bad = "{\"type\":\"unknown\"}\nx";
    // Both frames are sent together, so the first read must also stop exactly at the end of its
    // own frame for the second to be understood.
    send_raw(prefix(static_cast<std::uint32_t>(good.size())) + good +
             prefix(static_cast<std::uint32_t>(bad.size())) + bad);
    EXPECT_TRUE(run(proto::read_frame<ClientMessage>(near_)));
    const auto read = run(proto::read_frame<ClientMessage>(near_));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message(), "json: trailing characters at line 2 column 1");
}

TEST_F(FrameTest, WritesUpToTheLimitAndRefusesMoreWithoutWriting) {
    const ClientMessage largest =
        sized<ClientMessage, ClientMessage::LayoutState>(proto::MAX_FRAME);
    const ClientMessage too_large =
        sized<ClientMessage, ClientMessage::LayoutState>(proto::MAX_FRAME + 1);
    const ClientMessage small = ClientMessage::Pair{"0123456789abcdef0123456789abcdef"};

    const std::string small_text = proto::encode(small);
    std::string received;
    // The largest frame may not fit the socket buffer, so another thread has to drain the far end
    // while the write runs.
    std::thread reader([&] {
        // Room for two prefixes of four bytes and two bodies. The refused message has no share in
        // it: any byte of it on the wire would shift what follows and fail the comparison below.
        received.resize(8 + proto::MAX_FRAME + small_text.size());
        asio::read(far_, asio::buffer(received));
    });
    EXPECT_TRUE(run(proto::write_frame(near_, largest)));
    const auto refused = run(proto::write_frame(near_, too_large));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ProtoError::frame_too_large(proto::MAX_FRAME + 1));
    EXPECT_TRUE(run(proto::write_frame(near_, small)));
    // The buffer belongs to the reader thread until it is joined.
    reader.join();
    EXPECT_EQ(received, prefix(262'144) + proto::encode(largest) +
                            prefix(static_cast<std::uint32_t>(small_text.size())) + small_text);
}

// A message encoded once for many phones goes out exactly as the message itself would.
TEST_F(FrameTest, AnEncodedFrameIsTheMessagesFrame) {
    // The quotes need escaping and é takes more than one byte, so a prefix counting characters of
    // the text would be wrong.
    const AgentMessage message = AgentMessage::Error{{proto::ErrorCode::bad_message, "é \"x\""}};
    const auto frame = proto::EncodedFrame::of(message);
    ASSERT_TRUE(frame);
    const std::string text = proto::encode(message);
    EXPECT_EQ(frame->bytes(), prefix(static_cast<std::uint32_t>(text.size())) + text);
    // The frame is small enough to wait in the socket buffer until the read on the next line.
    EXPECT_TRUE(run(proto::write_frame(near_, *frame)));
    EXPECT_EQ(run(proto::read_frame<AgentMessage>(far_)), message);

    const auto too_large = proto::EncodedFrame::of(
        sized<ClientMessage, ClientMessage::LayoutState>(proto::MAX_FRAME + 1));
    ASSERT_FALSE(too_large);
    EXPECT_EQ(too_large.error(), ProtoError::frame_too_large(proto::MAX_FRAME + 1));

    // Frames gathered for one write lie end to end; one refused leaves the others as they were.
    std::string gathered;
    ASSERT_TRUE(proto::append_frame(message, gathered));
    const auto refused = proto::append_frame(
        sized<ClientMessage, ClientMessage::LayoutState>(proto::MAX_FRAME + 1), gathered);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), ProtoError::frame_too_large(proto::MAX_FRAME + 1));
    ASSERT_TRUE(proto::append_frame(message, gathered));
    // Two whole frames and nothing between them show that the refused one left not even its prefix
    // behind.
    EXPECT_EQ(gathered, frame->bytes() + frame->bytes());
}

TEST_F(FrameTest, WriteToAClosedPeerIsAnIoError) {
    far_.close();
    // The first write may still reach the socket buffer; a later one must fail.
    vesk::expected<void, ProtoError> result;
    // The result starts out as a success, which lets the loop begin; it stops at the first failed
    // write, or after 100 tries.
    for (int i = 0; i < 100 && result; ++i) {
        result = run(proto::write_frame(near_, ClientMessage(ClientMessage::Unknown{})));
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ProtoError::Kind::io);
}

}  // namespace
