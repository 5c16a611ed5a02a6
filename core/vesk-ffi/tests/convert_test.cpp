/*
 * Checks the conversions between the core's protocol types and the records that cross the
 * interface. to_record turns a core value into a record and from_record turns it back, for the
 * types that travel both ways. The tests compare single fields, whole records and round trips,
 * since a round trip alone would miss a mistake made the same way in both directions. The
 * conversions are plain functions of their argument, so no app or fixture is needed.
 */
#include <gtest/gtest.h>

#include <vesk/proto/messages.hpp>

#include "convert.hpp"

namespace vesk_ffi {
namespace {

namespace proto = vesk::proto;

TEST(Conversions, ApprovalRequestsKeepTheOrderOfQuestionsAndOptions) {
    proto::ApprovalRequest request{
        "0123456789abcdef", "s", "AskUserQuestion", "Title", "Detail", 99, {}};
    for (const char* q : {"first", "second"}) {
        // The last field is true just for "second", so the two questions differ in their
        // multi-select flag as well as in their text.
        proto::ApprovalQuestion question{q, "H", {}, q[0] == 's'};
        for (const char* o : {"x", "y", "z"}) {
            // The label joins question and option, as in "secondx", so an option that lands under
            // the wrong question or in the wrong place is noticed.
            question.options.push_back({std::string(q) + o, o});
        }
        request.questions.push_back(question);
    }
    const ApprovalRecord record = to_record(request);
    ASSERT_EQ(record.questions.size(), 2u);
    EXPECT_EQ(record.questions[0].question, "first");
    EXPECT_FALSE(record.questions[0].multi_select);
    EXPECT_TRUE(record.questions[1].multi_select);
    EXPECT_EQ(
        record.questions[1].options,
        (std::vector<ApprovalOptionRecord>{{"secondx", "x"}, {"secondy", "y"}, {"secondz", "z"}}));
    EXPECT_EQ(record.expires_at_ms, 99u);
    EXPECT_EQ(record.tool_name, "AskUserQuestion");
}

TEST(Conversions, FlagsAndVariantsMapByPosition) {
    // The role shrinks to one flag: true for the user, false for the assistant.
    EXPECT_TRUE(to_record(proto::HistoryItem{proto::HistoryRole::user, "q"}).user);
    EXPECT_FALSE(to_record(proto::HistoryItem{proto::HistoryRole::assistant, "a"}).user);

    const std::pair<proto::ApprovalOutcome, ApprovalOutcomeRecord> outcomes[] = {
        {proto::ApprovalOutcome::allowed, ApprovalOutcomeRecord::Allowed},
        {proto::ApprovalOutcome::denied, ApprovalOutcomeRecord::Denied},
        {proto::ApprovalOutcome::answered_elsewhere, ApprovalOutcomeRecord::AnsweredElsewhere},
        {proto::ApprovalOutcome::expired, ApprovalOutcomeRecord::Expired},
    };
    for (const auto& [from, to] : outcomes) {
        EXPECT_EQ(to_record(from), to);
    }

    using vesk::agent::claude::ClaudeHooksState;
    // The using declaration above makes the short name mean the core's enum in this scope, so the
    // record's enum of the same name has to be qualified.
    EXPECT_EQ(to_record(ClaudeHooksState::NotInstalled), vesk_ffi::ClaudeHooksState::NotInstalled);
    EXPECT_EQ(to_record(ClaudeHooksState::Installed), vesk_ffi::ClaudeHooksState::Installed);
    EXPECT_EQ(to_record(ClaudeHooksState::Outdated), vesk_ffi::ClaudeHooksState::Outdated);
}

TEST(Conversions, InputEventsAndMediaCommandsGoBothWays) {
    using E = proto::InputEvent;
    const proto::InputEvent events[] = {
        {E::Move{1.5, -2}},
        {E::Button{proto::MouseButton::left, true}},
        {E::Button{proto::MouseButton::right, false}},
        {E::Click{proto::MouseButton::right, 3}},
        {E::Scroll{0, -4}},
        {E::Text{"hi"}},
        {E::Key{"k", {"cmd", "shift"}}},
    };
    for (const auto& event : events) {
        EXPECT_EQ(from_record(to_record(event)), event);
    }
    // Swapping left and right in both directions would survive the round trip, so the flag is read
    // directly: events[1] is a left button and events[3] a right click. std::get throws if the
    // record holds another variant.
    EXPECT_FALSE(std::get<InputEventRecord::Button>(to_record(events[1]).v).right);
    EXPECT_TRUE(std::get<InputEventRecord::Click>(to_record(events[3]).v).right);

    using C = proto::MediaCommand;
    // The order matters, as the loop expects each command's place here to be its variant index in
    // the record. SetVolume is at index 5, one less than the 6 that stands for it in encoded form,
    // so moving a variant would change what the other side reads.
    const proto::MediaCommand commands[] = {
        {C::PlayPause{}},  {C::Next{}},           {C::Previous{}},   {C::VolumeUp{}},
        {C::VolumeDown{}}, {C::SetVolume{0.25f}}, {C::ToggleMute{}},
    };
    for (std::size_t i = 0; i < std::size(commands); ++i) {
        const MediaCommandRecord record = to_record(commands[i]);
        EXPECT_EQ(record.v.index(), i);
        EXPECT_EQ(from_record(record), commands[i]);
    }
}

TEST(Conversions, SessionsAndMediaStatesMoveEveryField) {
    // Neighbouring fields of the same type hold different values, so two swapped ones cannot pass.
    // The nullopt between two set texts must stay unset and shift nothing.
    const proto::AgentSession session{
        "id",   "claude", "title",  "project",    proto::SessionState::waiting_approval,
        1,      2,        "prompt", std::nullopt, "activity",
        "plan", 3};
    EXPECT_EQ(to_record(session), (SessionRecord{"id", "claude", "title", "project",
                                                 SessionStateRecord::WaitingApproval, 1, 2,
                                                 "prompt", std::nullopt, "activity", "plan", 3}));

    // The title is left unset and must arrive as nullopt, not as empty text. The fractions 3.5 and
    // 0.75 are exact in binary, so comparing them for equality is sound.
    proto::MediaState state;
    state.playback = proto::PlaybackState::stopped;
    state.artist = "a";
    state.elapsed_s = 3.5;
    state.elapsed_at_ms = 9;
    state.volume = 0.75f;
    state.muted = true;
    const MediaStateRecord record = to_record(state);
    EXPECT_EQ(record.playback, PlaybackRecord::Stopped);
    EXPECT_EQ(record.title, std::nullopt);
    EXPECT_EQ(from_record(record), state);

    EXPECT_EQ(to_record(proto::SystemMetrics{12.5f, {1, 2}, 3, 4}), (Metrics{12.5f, {1, 2}, 3, 4}));
}

}  // namespace
}  // namespace vesk_ffi
