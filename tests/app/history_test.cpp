/*
 * Feeds lists of steps, each one content arriving at a device, to apply_content_to_history and
 * checks the conversation that results. Each list is applied plainly and with a HistoryIndex kept
 * across the steps, and both results must be equal as JSON. A table of scenarios fixes the rules
 * one by one; later tests start from a disordered history, or replay the same steps in every
 * possible order to show that devices end up agreeing. The last test searches a history built the
 * same way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "chat/history.hpp"

namespace quorvelle::app {
namespace {

using namespace quorvelle::core;

// `first` sets the leading byte, which decides a bytewise comparison: id(1, 0x80) sorts after
// id(2) although its last byte is smaller.
Uuid id(std::uint8_t n, std::uint8_t first = 0) {
  std::array<std::uint8_t, 16> b{};
  b[0] = first;
  b[15] = n;
  return Uuid(b);
}

// One content arriving at a device: who sent it, whether it is ours, what the envelope claims,
// the reference time it is applied with, and the device's clock at that moment.
struct Step {
  std::string author;
  Content content;
  // The three times are equal by default, so steps that set none create messages of the same
  // second, which their identifiers then order.
  std::int64_t sent_at = 1000;
  std::int64_t reference = 1000;
  std::int64_t now = 1000;
  bool mine = false;
};

// Plain, each content scanning the history as the send path applies it, or with one index kept
// through all the steps as an inbox batch applies them; both must give the same history.
enum class Applied { plain, indexed };

// `start` is a copy: it is changed in place and returned, and the caller's conversation stays as
// it was. That lets a test apply several lists to one starting history.
Conversation apply_all(const std::vector<Step>& steps, Conversation start = {}, Applied how = Applied::plain) {
  ManualClock clock;
  std::optional<HistoryIndex> index;
  // Built once, from the history as it stands before the first step, then passed to each step.
  if (how == Applied::indexed) index.emplace(start);
  for (const auto& s : steps) {
    // The clock is set before each step, because expiry and the limit on future times depend on
    // the moment of arrival.
    clock.set_unix(s.now);
    apply_content_to_history(start, s.author, s.mine, Envelope{1, s.sent_at, s.content}, s.reference, clock,
                             index ? &*index : nullptr);
  }
  // Comes after the last step and before the history is handed back, so callers see the finished
  // state.
  if (index) index->finish();
  return start;
}

content::Text text(std::uint8_t n, std::string body = "b") { return content::Text{id(n), std::move(body)}; }

// Three options, so valid choices are 0, 1 and 2; the vote scenarios rely on this.
content::Poll poll(std::uint8_t n, bool multiple) {
  return content::Poll{id(n), "Q ?", {"a", "b", "c"}, multiple, std::nullopt};
}

Attachment file(std::string name) {
  return Attachment{AttachmentKind::file, BlobRef{id(99), Bytes(32), Bytes(32), 5}, std::move(name), "text/plain"};
}

// Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. The
// reference points into `c`, which must outlive its use.
const StoredMessage& only(const Conversation& c) {
  EXPECT_EQ(c.messages.size(), 1u);
  return c.messages.front();
}

struct Scenario {
  const char* name;
  std::vector<Step> steps;
  // Runs on the plain result alone; the indexed one is compared with it as a whole.
  std::function<void(const Conversation&)> check;
};

TEST(History, RulesEveryDeviceAgreesOn) {
  // The sent_at cases below all fit min(sent_at, max(reference, now)). A claim of 8200 with
  // reference 900 and clock 1000 gives 1000; reference 1500 gives 1500; reference 99999 gives
  // 8200, the claim itself. A claim of 500 is below both and stays.
  const std::vector<Scenario> scenarios = {
      {"the same id twice keeps the first message",
       {{"bob", text(1, "first")}, {"bob", text(1, "second")}, {"me", text(1, "echo"), 1000, 1000, 1000, true}},
       [](const Conversation& c) { EXPECT_EQ(only(c).body, "first"); }},
      {"a sent_at from the past is kept",
       {{"bob", text(1), 500, 900, 1000}},
       [](const Conversation& c) { EXPECT_EQ(only(c).sent_at, 500); }},
      {"a future sent_at takes the receipt time, at least our clock",
       {{"bob", text(1), 1000 + 7200, 900, 1000}},
       [](const Conversation& c) { EXPECT_EQ(only(c).sent_at, 1000); }},
      {"a future sent_at takes a receipt time later than our clock",
       {{"bob", text(1), 1000 + 7200, 1500, 1000}},
       [](const Conversation& c) { EXPECT_EQ(only(c).sent_at, 1500); }},
      {"a future sent_at is never exceeded",
       {{"bob", text(1), 1000 + 7200, 99999, 1000}},
       [](const Conversation& c) { EXPECT_EQ(only(c).sent_at, 8200); }},
      {"our own future message takes our clock",
       {{"me", text(1), 5000, 1000, 1000, true}},
       [](const Conversation& c) {
         // Claimed 5000 with reference and clock both at 1000: being ours does not exempt a
         // message from the limit.
         EXPECT_EQ(only(c).sent_at, 1000);
         EXPECT_TRUE(only(c).mine);
       }},
      {"an edit by someone else changes nothing",
       {{"bob", text(1, "vrai")}, {"eve", content::Edit{id(1), "faux"}}},
       [](const Conversation& c) {
         EXPECT_EQ(only(c).body, "vrai");
         EXPECT_FALSE(only(c).edited);
       }},
      {"the author edits any time, also an attachment's caption",
       {{"bob", content::Attachment{id(1), file("a.txt"), "légende"}}, {"bob", content::Edit{id(1), "nouvelle"}, 1000, 1000, 900000}},
       [](const Conversation& c) {
         // The edit arrives with the clock at 900000 and still applies: there is no time limit. On
         // a message with a file it replaces the caption and leaves the file.
         EXPECT_EQ(only(c).body, "nouvelle");
         EXPECT_TRUE(only(c).edited);
         EXPECT_TRUE(only(c).attachment);
       }},
      {"no edit of a poll, a sticker or a deleted message",
       {{"bob", poll(1, false)},
        {"bob", content::Sticker{id(2), "chat", "🐱"}},
        {"bob", text(3, "x")},
        {"bob", content::Delete{id(3)}},
        {"bob", content::Edit{id(1), "e"}},
        {"bob", content::Edit{id(2), "e"}},
        {"bob", content::Edit{id(3), "e"}}},
       [](const Conversation& c) {
         // A poll's body is its question and a sticker's its emoji, so a wrongly accepted edit
         // would show in the body as "e". The third edit follows the delete and must not bring
         // text back.
         ASSERT_EQ(c.messages.size(), 3u);
         EXPECT_EQ(c.messages[0].body, "Q ?");
         EXPECT_EQ(c.messages[1].body, "🐱");
         EXPECT_EQ(c.messages[2].body, "");
         for (const auto& m : c.messages) EXPECT_FALSE(m.edited);
       }},
      {"a delete by someone else leaves the message but unpins it",
       {{"bob", text(1, "reste")}, {"bob", content::Pin{id(1), true}}, {"eve", content::Delete{id(1)}}},
       [](const Conversation& c) {
         // The sender is checked for the deletion but not for the pin: eve's delete takes the pin
         // away although the message stays.
         EXPECT_FALSE(only(c).deleted);
         EXPECT_EQ(only(c).body, "reste");
         EXPECT_TRUE(c.pinned.empty());
       }},
      {"the author's delete leaves an empty tombstone",
       {{"bob", content::Attachment{id(1), file("a.txt"), "c", id(7), true}},
        {"eve", content::Reaction{id(1), "👍", false}},
        {"bob", content::Edit{id(1), "c2"}},
        {"bob", content::Delete{id(1)}},
        {"eve", content::Reaction{id(1), "❤", false}}},
       [](const Conversation& c) {
         // What goes is the content: body, file and reactions. What stays is the frame: reply
         // target, forwarded mark and the edited mark from the edit before the delete. The heart
         // that arrives afterwards is ignored, otherwise the tombstone would gain a reaction.
         const auto& m = only(c);
         EXPECT_TRUE(m.deleted);
         EXPECT_EQ(m.body, "");
         EXPECT_TRUE(m.reactions.empty());
         EXPECT_FALSE(m.attachment);
         EXPECT_EQ(m.reply_to, id(7));
         EXPECT_TRUE(m.forwarded);
         EXPECT_TRUE(m.edited);
       }},
      {"reactions: once per author and emoji, latest last, empty lists removed",
       {{"bob", text(1)},
        {"ann", content::Reaction{id(1), "👍", false}},
        {"eve", content::Reaction{id(1), "👍", false}},
        {"ann", content::Reaction{id(1), "👍", false}},
        {"ann", content::Reaction{id(1), "❤", false}},
        {"eve", content::Reaction{id(1), "😀", false}},
        {"eve", content::Reaction{id(1), "😀", true}},
        {"eve", content::Reaction{id(9), "👍", false}}},
       [](const Conversation& c) {
         // The thumb list goes from ann to ann, eve; ann's repeat moves her to the end, giving
         // eve, ann. The third emoji is added and removed by eve, and its key must vanish with its
         // last name. The reaction to message 9, which does not exist, leaves nothing.
         EXPECT_EQ(only(c).reactions, (std::map<std::string, std::vector<std::string>>{
                                          {"👍", {"eve", "ann"}}, {"❤", {"ann"}}}));
       }},
      {"our own read marker is ignored",
       {{"bob", text(1)}, {"me", content::Read{id(1)}, 1000, 1000, 1000, true}},
       [](const Conversation& c) {
         // Both fields are checked, since a marker from another account would set both.
         EXPECT_FALSE(c.peer_read_up_to);
         EXPECT_TRUE(c.read_by.empty());
       }},
      {"others' read markers may name anything and move back",
       {{"bob", content::Read{id(5)}}, {"ann", content::Read{id(3)}}, {"bob", content::Read{id(2)}}},
       [](const Conversation& c) {
         // No message exists here, yet the markers are stored. bob goes from 5 back to 2, so the
         // latest arrival wins, not the highest; peer_read_up_to follows it whoever sent it.
         EXPECT_EQ(c.peer_read_up_to, id(2));
         EXPECT_EQ(c.read_by, (std::map<std::string, Uuid>{{"bob", id(2)}, {"ann", id(3)}}));
       }},
      {"expiry counts from insertion, not from sent_at",
       {{"bob", content::Disappearing{60}}, {"bob", text(1), 100, 100, 2000}},
       [](const Conversation& c) { EXPECT_EQ(only(c).expires_at, 2060); }},
      {"a message's own delay beats the conversation's; old messages keep theirs",
       {{"bob", content::Disappearing{60}},
        {"bob", content::Text{id(1), "a", std::nullopt, false, 5}, 1000, 1000, 3000},
        {"bob", content::Disappearing{std::nullopt}},
        {"bob", text(2), 1001, 1001, 3000}},
       [](const Conversation& c) {
         // Message 1 arrives at 3000 with its own delay of 5, giving 3005 and not 3060. The
         // conversation's delay is then switched off, which leaves that expiry in place and gives
         // message 2 none.
         ASSERT_EQ(c.messages.size(), 2u);
         EXPECT_EQ(c.messages[0].expires_at, 3005);
         EXPECT_FALSE(c.messages[1].expires_at);
         EXPECT_FALSE(c.disappearing);
       }},
      {"votes: out of range dropped, sorted, unique, one when not multiple",
       {{"bob", poll(1, false)},
        {"bob", poll(2, true)},
        {"bob", poll(3, true)},
        {"ann", content::Vote{id(1), {3, 1, 1, 9}}},
        {"ann", content::Vote{id(2), {3, 1, 1, 9}}},
        {"ann", content::Vote{id(3), {2, 0, 2}}},
        {"eve", content::Vote{id(3), {1}}},
        {"eve", content::Vote{id(3), {9}}},
        {"eve", content::Vote{id(1), {2, 0}}}},
       [](const Conversation& c) {
         ASSERT_EQ(c.messages.size(), 3u);
         // Choices are filtered and sorted before being cut to one: ann's 3, 1, 1, 9 leaves 1, and
         // eve's 2, 0 becomes 0, 2 and then 0, not the 2 she listed first.
         EXPECT_EQ(c.messages[0].poll->votes, (std::map<std::string, Bytes>{{"ann", {1}}, {"eve", {0}}}));
         EXPECT_EQ(c.messages[1].poll->votes, (std::map<std::string, Bytes>{{"ann", {1}}}));
         // eve first votes 1, then 9. The second vote has no valid choice left and removes her
         // entry rather than keeping the earlier vote or an empty list.
         EXPECT_EQ(c.messages[2].poll->votes, (std::map<std::string, Bytes>{{"ann", {0, 2}}}));
       }},
      {"pins: unknown messages only unpinned, a repin moves to the end",
       {{"bob", text(1)},
        {"bob", text(2)},
        {"bob", content::Pin{id(1), true}},
        {"bob", content::Pin{id(2), true}},
        {"bob", content::Pin{id(1), true}},
        {"bob", content::Pin{id(9), true}}},
       [](const Conversation& c) { EXPECT_EQ(c.pinned, (std::vector<Uuid>{id(2), id(1)})); }},
      {"group information is trimmed, a blank description dropped",
       {{"eve", content::GroupInfo{"  Équipe\u3000", " \t", std::nullopt}}},
       [](const Conversation& c) {
         // The ideographic space is trimmed too, and a description made only of blanks is stored
         // as absent, not as empty text.
         ASSERT_TRUE(c.group);
         EXPECT_EQ(c.group->name, "Équipe");
         EXPECT_FALSE(c.group->description);
       }},
      {"history order: sent_at, then identifier bytes",
       {{"bob", text(2, "b"), 50}, {"bob", text(1, "c"), 60}, {"bob", content::Text{id(1, 0x80), "a"}, 50}, {"bob", text(3), 40}},
       [](const Conversation& c) {
         // Time comes first: 40, 50, 50, 60, which puts id(1) last despite its small identifier.
         // The two at 50 are ordered by leading byte, 0 before 0x80.
         ASSERT_EQ(c.messages.size(), 4u);
         EXPECT_EQ(c.messages[0].id, id(3));
         EXPECT_EQ(c.messages[1].id, id(2));
         EXPECT_EQ(c.messages[2].id, id(1, 0x80));
         EXPECT_EQ(c.messages[3].id, id(1));
       }},
      {"typing, calls and profiles leave the history alone",
       {{"bob", content::Typing{true}},
        {"bob", content::Call{id(1), call_action::End{}}},
        {"bob", content::Profile{}}},
       [](const Conversation& c) { EXPECT_EQ(c, Conversation{}); }},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.name);
    const auto plain = apply_all(s.steps);
    s.check(plain);
    // Comparing the JSON covers the whole conversation, including fields that `check` does not
    // look at.
    EXPECT_EQ(json::to_text(apply_all(s.steps, {}, Applied::indexed)), json::to_text(plain));
  }
}

TEST(History, AnIndexedBatchChangesAHistoryAsPlainStepsDo) {
  // A history as an older version may have left it: out of order, with one id stored twice.
  Conversation loaded;
  // The stored order is 3, 1, 2, 1, so neither the times nor the identifiers are sorted when the
  // batch begins.
  for (auto [n, at] : {std::pair{3, 30}, {1, 10}, {2, 20}, {1, 15}}) {
    StoredMessage m;
    m.id = id(static_cast<std::uint8_t>(n));
    m.author = "bob";
    m.body = "old " + std::to_string(at);
    m.sent_at = at;
    loaded.messages.push_back(m);
  }
  const std::vector<Step> batch = {
      {"bob", text(9, "last"), 100},                 // sorts last
      {"bob", text(8, "middle"), 25},                // between stored messages
      {"bob", text(9, "again"), 100},                // a repeated item
      {"bob", content::Edit{id(1), "edited"}},       // the first of the twice-stored id
      {"bob", content::Reaction{id(8), "👍", false}},  // a message of this batch, after a shift
      {"bob", text(7, "later"), 200},
      {"bob", content::Delete{id(3)}},
      {"bob", content::Pin{id(7), true}},
  };
  // The second round starts empty, so the edit of 1 and the delete of 3 name messages that do not
  // exist; both ways of applying must treat them alike.
  for (const Conversation& start : {loaded, Conversation{}}) {
    const auto plain = apply_all(batch, start);
    EXPECT_EQ(json::to_text(apply_all(batch, start, Applied::indexed)), json::to_text(plain));
    // Holds for the disordered start as well: after the batch the old messages are in order too.
    EXPECT_TRUE(std::is_sorted(plain.messages.begin(), plain.messages.end(), history_before));
  }
}

// Every order in which `steps` can arrive gives the same conversation as the first order. The
// one exception is `peer_read_up_to`, which follows the latest mark to arrive whoever sent it;
// each account's own mark (`read_by`) agrees.
std::string agreed_state(Conversation c) {
  // `c` is a copy, so clearing the field does not touch the caller's conversation.
  c.peer_read_up_to.reset();
  return json::to_text(c);
}

// Costs one full replay per permutation, so keep the lists short: seven steps already mean 5040
// replays.
void expect_every_order_agrees(const std::vector<Step>& steps, const Conversation& start = {}) {
  std::vector<std::size_t> order(steps.size());
  // Positions are permuted rather than steps, because next_permutation needs an ordering, which
  // numbers have. It must start from the ascending order, or the loop would end before visiting
  // all of them.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::string first = agreed_state(apply_all(steps, start));
  EXPECT_EQ(agreed_state(apply_all(steps, start, Applied::indexed)), first);
  std::size_t orders = 0;
  do {
    std::vector<Step> arrived;
    for (auto i : order) arrived.push_back(steps[i]);
    // Arrival orders alternate between the two ways of applying, so both are covered without
    // replaying each order twice.
    const std::string other =
        agreed_state(apply_all(arrived, start, orders % 2 == 0 ? Applied::plain : Applied::indexed));
    ++orders;
    if (other != first) {
      // Stops at the first disagreement, which keeps one fault from printing thousands of long
      // conversations.
      ADD_FAILURE() << "order " << orders << " gives " << other << "\ninstead of " << first;
      return;
    }
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(History, TwoDevicesApplyingInDifferentOrdersAgree) {
  // Creations, some at the same second, one arriving twice (an echo), and read marks of two
  // accounts: whatever order two devices receive them in, their histories end equal.
  const std::vector<Step> creations = {
      {"bob", text(4, "d"), 300},
      {"ann", text(2, "b"), 200},
      {"bob", poll(1, true), 100},
      {"ann", content::Attachment{id(5, 0xff), file("x.pdf")}, 200},
      {"ann", text(2, "b"), 200},
      {"eve", content::Read{id(4)}},
      {"ann", content::Read{id(2)}},
  };
  // Each account sends only one read mark here: two marks from the same account follow arrival and
  // would not agree across orders.
  expect_every_order_agrees(creations);
  auto c = apply_all(creations);
  // Five creations give four messages, because the repeated id(2) adds nothing. id(2) and id(5,
  // 0xff) share the time 200 and are ordered by their leading byte.
  ASSERT_EQ(c.messages.size(), 4u);
  EXPECT_EQ(c.messages[0].id, id(1));
  EXPECT_EQ(c.messages[1].id, id(2));
  EXPECT_EQ(c.messages[2].id, id(5, 0xff));
  EXPECT_EQ(c.read_by, (std::map<std::string, Uuid>{{"eve", id(4)}, {"ann", id(2)}}));

  // Votes of several accounts and reactions of one account with several emojis, on messages
  // both devices hold.
  const Conversation held = apply_all({{"bob", poll(1, true), 100}, {"bob", text(2), 100}});
  // Each account votes once and no emoji is used by two accounts: a later vote replaces an earlier
  // one, and names under one emoji are listed by arrival. bob's 9, 2 is reduced to 2 in whichever
  // order it comes.
  expect_every_order_agrees({{"ann", content::Vote{id(1), {2, 0}}},
                             {"eve", content::Vote{id(1), {1}}},
                             {"bob", content::Vote{id(1), {9, 2}}},
                             {"ann", content::Reaction{id(2), "👍", false}},
                             {"ann", content::Reaction{id(2), "❤", false}},
                             {"bob", content::Pin{id(2), true}}},
                            held);
}

TEST(History, SearchInConversation) {
  auto c = apply_all({{"bob", text(1, "Réunion DEMAIN")},
                      {"bob", content::Attachment{id(2), file("Demain.pdf")}},
                      {"bob", text(3, "demain")},
                      {"bob", content::Delete{id(3)}},
                      {"bob", text(4, "autre")}});
  // The hits are pointers into `c`, so they are turned into identifiers while it is alive.
  auto ids = [](const std::vector<const StoredMessage*>& hits) {
    std::vector<Uuid> out;
    for (const auto* m : hits) out.push_back(m->id);
    return out;
  };
  // Message 1 matches whatever the case, message 2 through its file name, and message 3 is left
  // out as deleted.
  EXPECT_EQ(ids(search_in_conversation(c, "demain")), (std::vector<Uuid>{id(1), id(2)}));
  // Case is ignored for accented letters as well: É in the query finds é in the body.
  EXPECT_EQ(ids(search_in_conversation(c, "RÉUNION")), (std::vector<Uuid>{id(1)}));
  // An empty query returns each message that is not deleted, in history order.
  EXPECT_EQ(ids(search_in_conversation(c, "")), (std::vector<Uuid>{id(1), id(2), id(4)}));
}

}  // namespace
}  // namespace quorvelle::app
