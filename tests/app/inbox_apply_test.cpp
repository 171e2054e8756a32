/*
 * Tests how a batch of inbox outcomes changes a Store and which notices come back in InboxResults.
 * Small builders make outcomes from a sender, a content and a conversation; apply() runs them
 * against a new starting_store() and the cache from snapshot(), on a clock fixed at kNow, and
 * hands back the results together with the changed store. Tests that need a seeded store or an
 * altered cache call apply_inbox_results themselves, and call events are also built directly with
 * build_call_event. unchanged() compares against a newly built starting store, so starting_store()
 * has to give equal values on each call.
 */
#include <gtest/gtest.h>

#include <functional>

#include "chat/inbox_apply.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app {
namespace {

using namespace quorvelle::core;

const std::string kMe(32, 'm');
const std::string kBob(32, 'b');
const std::string kOwner(32, 'o');
const std::string kAdmin(32, 'a');
const std::string kStranger(32, 's');
// Clocks and envelopes in these tests count from this one value, so an age is an exact difference
// and no result depends on the real time.
constexpr std::int64_t kNow = 1'700'000'000;

// Puts n in the last byte and first in the first: id(1, 0xd0) is d0, fourteen zero bytes, then 01.
// The first byte keeps the families apart, so a message id(1) cannot equal the conversation id(1,
// 0xd0).
Uuid id(std::uint8_t n, std::uint8_t first = 0) {
  std::array<std::uint8_t, 16> b{};
  b[0] = first;
  b[15] = n;
  return Uuid(b);
}
const Uuid kDirect = id(1, 0xd0);
const Uuid kGroup = id(2, 0xd0);
// Absent from both snapshot() and starting_store(), so using it shows whether an outcome creates a
// conversation, is refused or merely touches it.
const Uuid kUnknown = id(3, 0xd0);

// Only the envelope's time follows sent_at; the outcome's other time stays kNow, so an older
// sent_at ages the message alone. The content is taken by value, which lets a test pass one const
// content several times.
InboxOutcome message(const std::string& sender, Content content, const Uuid& conversation = kDirect,
                     std::int64_t sent_at = kNow) {
  return {InboxOutcome::Message{MemberIdentity{sender, "device", {}}, Envelope{1, sent_at, std::move(content)},
                                conversation, kNow, {}}};
}
InboxOutcome system(SystemNotice notice, const Uuid& conversation) {
  return {InboxOutcome::System{std::move(notice), conversation}};
}

// Equal n gives equal references and different n gives different ones, so a test can check a
// stored image by rebuilding it, as blob(7) does for the group's avatar.
BlobRef blob(std::uint8_t n) { return BlobRef{id(n, 0xb0), Bytes(32, n), Bytes(32, n), 10}; }
Attachment attachment(AttachmentKind kind, std::string name) {
  return Attachment{kind, blob(9), std::move(name), "application/octet-stream"};
}

// Both conversations get the same four members and roles, whatever their kind. An owner refused in
// the direct conversation is therefore refused for the conversation's kind, not for lack of a
// role. kStranger must stay out of this list, since one case relies on it.
ConversationInfo conversation_info(const Uuid& conversation, std::string kind) {
  ConversationInfo info;
  info.id = conversation;
  info.kind = std::move(kind);
  for (auto [account, role] : {std::pair{kOwner, GroupRole::owner}, std::pair{kAdmin, GroupRole::admin},
                               std::pair{kBob, GroupRole::member}, std::pair{kMe, GroupRole::member}}) {
    GroupMember m;
    m.profile.account_id = account;
    m.role = role;
    info.members.push_back(std::move(m));
  }
  return info;
}

// The cache holds the direct conversation and the group; the store knows both, each with one text
// of Bob's to edit, react to and read.
std::map<Uuid, ConversationInfo> snapshot() {
  // Built anew on each call, so a test may alter its copy, as the request test does with my_state.
  return {{kDirect, conversation_info(kDirect, "direct")}, {kGroup, conversation_info(kGroup, "group")}};
}
Store starting_store() {
  Store s;
  for (const auto& c : {kDirect, kGroup}) {
    StoredMessage m;
    // The same message id is used in both conversations, so a message is identified only together
    // with its conversation; find() takes both for that reason.
    m.id = id(50);
    m.author = kBob;
    m.body = "before";
    m.sent_at = kNow - 100;
    s.conversations[c].messages.push_back(m);
  }
  return s;
}

// What the apply may change: histories, others' profiles and our own.
bool unchanged(const Store& s) {
  // Equality covers these three parts only, so a new kind of change counts once it is compared
  // here. The starting store has no profiles, so a test that seeds some compares the conversations
  // alone instead.
  const Store start = starting_store();
  return s.conversations == start.conversations && s.profiles == start.profiles && s.my_profile == start.my_profile;
}

struct Applied {
  InboxResults results;
  Store store;
};
// The store is placed in the returned value first and then changed there by apply_inbox_results,
// so both halves describe the same run. Each call starts afresh, which keeps the table rows
// independent of each other and of their order.
Applied apply(const std::vector<InboxOutcome>& outcomes) {
  ManualClock clock(kNow);
  Applied a{{}, starting_store()};
  a.results = apply_inbox_results(outcomes, kMe, snapshot(), a.store, clock);
  return a;
}

// n counts pieces, not bytes: repeat("é", 120) is 240 bytes long.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Gives null both for a missing conversation and for a missing message, so callers assert before
// they dereference. The pointer leads into the given store and lasts only as long as that store's
// message list stays untouched.
const StoredMessage* find(const Store& s, const Uuid& conversation, const Uuid& message) {
  auto c = s.conversations.find(conversation);
  if (c == s.conversations.end()) return nullptr;
  for (const auto& m : c->second.messages)
    if (m.id == message) return &m;
  return nullptr;
}

struct Case {
  const char* name;
  std::vector<InboxOutcome> outcomes;
  std::function<void(const Applied&)> check;
};

TEST(InboxApply, MessagesChangeTheStoreAndGiveTheirNotices) {
  // Characters of two and four bytes reveal a cut made by bytes. The first 200 characters are all
  // 120 é and 80 of the 130 emoji, 240 + 320 = 560 bytes, whereas 200 bytes would end after only
  // 100 é.
  const std::string long_text = repeat("é", 120) + repeat("😀", 130);  // 250 characters, 760 bytes
  const std::vector<Case> cases = {
      {"a long text from another account previews its first 200 characters",
       {message(kBob, content::Text{id(1), long_text})},
       [&](const Applied& a) {
         ASSERT_EQ(a.results.arrived.size(), 1u);
         EXPECT_EQ(a.results.arrived[0].body, repeat("é", 120) + repeat("😀", 80));
         EXPECT_EQ(a.results.arrived[0].author, kBob);
         EXPECT_EQ(a.results.arrived[0].conversation_id, kDirect);
         EXPECT_EQ(a.results.arrived[0].attachment, std::nullopt);
         const auto* m = find(a.store, kDirect, id(1));
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(m->body, long_text);  // the history keeps it whole
         EXPECT_FALSE(m->mine);
         EXPECT_EQ(a.results.touched, std::vector<Uuid>{kDirect});
       }},
      {"a text from one of our own devices is ours and does not arrive",
       {message(kMe, content::Text{id(1), "from my laptop"})},
       [](const Applied& a) {
         // The sender equals the account apply() passes as our own, so the text enters the history
         // as ours and raises no arrival, yet the conversation still counts as touched.
         EXPECT_TRUE(a.results.arrived.empty());
         const auto* m = find(a.store, kDirect, id(1));
         ASSERT_NE(m, nullptr);
         EXPECT_TRUE(m->mine);
         EXPECT_EQ(m->author, kMe);
         EXPECT_EQ(a.results.touched, std::vector<Uuid>{kDirect});
       }},
      {"an attachment without caption previews its file name and kind, with one its caption",
       {message(kBob, content::Attachment{id(1), attachment(AttachmentKind::image, "photo.jpg")}),
        message(kBob, content::Attachment{id(2), attachment(AttachmentKind::voice, "memo.ogg"), "écoute ça"})},
       [](const Applied& a) {
         ASSERT_EQ(a.results.arrived.size(), 2u);
         EXPECT_EQ(a.results.arrived[0].body, "photo.jpg");
         EXPECT_EQ(a.results.arrived[0].attachment, AttachmentKind::image);
         EXPECT_EQ(a.results.arrived[1].body, "écoute ça");
         EXPECT_EQ(a.results.arrived[1].attachment, AttachmentKind::voice);
         ASSERT_NE(find(a.store, kDirect, id(2)), nullptr);
         ASSERT_TRUE(find(a.store, kDirect, id(2))->attachment);
         // touched gets one entry per outcome and keeps duplicates, so two messages in one
         // conversation list it twice. The outer parentheses stop the preprocessor from splitting
         // the braced list at its comma.
         EXPECT_EQ(a.results.touched, (std::vector<Uuid>{kDirect, kDirect}));
       }},
      {"an edit, a reaction and a read are recorded without a notice",
       {message(kBob, content::Edit{id(50), "after"}), message(kBob, content::Reaction{id(50), "👍", false}),
        message(kBob, content::Read{id(50)})},
       [](const Applied& a) {
         // All three contents name id(50), the text starting_store() credits to Bob, so the edit
         // comes from the message's own author.
         EXPECT_TRUE(a.results.arrived.empty());
         const auto* m = find(a.store, kDirect, id(50));
         ASSERT_NE(m, nullptr);
         EXPECT_EQ(m->body, "after");
         EXPECT_TRUE(m->edited);
         // Reactions are keyed by emoji, each with the accounts that used it; at() throws when the
         // emoji is absent, which fails the test as well.
         EXPECT_EQ(m->reactions.at("👍"), std::vector<std::string>{kBob});
         EXPECT_EQ(a.store.conversations.at(kDirect).peer_read_up_to, id(50));
         EXPECT_EQ(a.results.touched, (std::vector<Uuid>{kDirect, kDirect, kDirect}));
       }},
      {"a sticker and a poll preview their fallback and question",
       {message(kBob, content::Sticker{id(1), "cat", "[chat]"}),
        message(kBob, content::Poll{id(2), "Quand ?", {"lundi", "mardi"}})},
       [](const Applied& a) {
         ASSERT_EQ(a.results.arrived.size(), 2u);
         EXPECT_EQ(a.results.arrived[0].body, "[chat]");
         EXPECT_EQ(a.results.arrived[1].body, "Quand ?");
       }},
      {"a message for a conversation the store does not hold creates it",
       {message(kBob, content::Text{id(1), "hello"}, kUnknown)},
       [](const Applied& a) {
         ASSERT_TRUE(a.store.conversations.contains(kUnknown));
         const auto& c = a.store.conversations.at(kUnknown);
         ASSERT_EQ(c.messages.size(), 1u);
         EXPECT_EQ(c.messages[0].body, "hello");
         // The created conversation holds the message and nothing else: no pins, no group
         // information and no disappearing setting.
         EXPECT_TRUE(c.pinned.empty());
         EXPECT_EQ(c.group, std::nullopt);
         EXPECT_EQ(c.disappearing, std::nullopt);
         EXPECT_EQ(a.results.touched, std::vector<Uuid>{kUnknown});
         EXPECT_EQ(a.results.arrived.size(), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An ASSERT that fails inside a check leaves only that lambda, so the remaining cases still
    // run; the trace names the one that failed.
    c.check(apply(c.outcomes));
  }
}

TEST(InboxApply, GroupInformationOnlyFromAnOwnerOrAdminOfACachedGroup) {
  const content::GroupInfo info{"Les voisins", "rue des Lilas", blob(7)};
  struct GroupCase {
    const char* name;
    std::string sender;
    Uuid conversation;
    bool accepted;
  };
  // The owner appears three times with only the conversation changed: accepted in kGroup, refused
  // in kDirect because its kind is "direct", and refused in kUnknown because snapshot() has no
  // members to look up.
  const GroupCase cases[] = {
      {"a plain member", kBob, kGroup, false},
      {"an account not among the members", kStranger, kGroup, false},
      {"an admin", kAdmin, kGroup, true},
      {"the owner", kOwner, kGroup, true},
      {"the owner, in a conversation that is not a group", kOwner, kDirect, false},
      {"the owner, in a conversation the cache does not hold", kOwner, kUnknown, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = apply({message(c.sender, info, c.conversation)});
    if (c.accepted) {
      // group is optional and read through just below, so it is asserted first. Unlike in the
      // lambdas above, a failed ASSERT here ends the whole test and the later rows do not run.
      ASSERT_TRUE(a.store.conversations.at(c.conversation).group);
      EXPECT_EQ(a.store.conversations.at(c.conversation).group->name, "Les voisins");
      EXPECT_EQ(a.store.conversations.at(c.conversation).group->avatar, blob(7));
      EXPECT_EQ(a.results.touched, std::vector<Uuid>{c.conversation});
    } else {
      EXPECT_TRUE(unchanged(a.store));  // nothing changed, not even an empty conversation
      EXPECT_TRUE(a.results.touched.empty());
    }
    // Holds for accepted rows too: new group information touches the conversation but does not
    // arrive as a message.
    EXPECT_TRUE(a.results.arrived.empty());
  }
}

TEST(InboxApply, ProfileImagesGoToTheSendersRecordOrToOurOwn) {
  Store store = starting_store();
  // Both records start with images so that replacing can be told from merging: our own blob(3)
  // must vanish when a profile holding only blob(5) comes in.
  store.profiles[kBob] = Profile{blob(1), blob(2)};
  store.my_profile = Profile{blob(3), std::nullopt};
  ManualClock clock(kNow);
  auto results = apply_inbox_results(
      {message(kBob, content::Profile{blob(4), std::nullopt}), message(kMe, content::Profile{std::nullopt, blob(5)}),
       message(kStranger, content::Profile{blob(6), blob(8)}, kGroup)},
      kMe, snapshot(), store, clock);
  EXPECT_EQ(store.profiles.at(kBob), (Profile{blob(4), std::nullopt}));  // replaced whole: the banner goes
  EXPECT_EQ(store.my_profile, (Profile{std::nullopt, blob(5)}));
  EXPECT_EQ(store.profiles.at(kStranger), (Profile{blob(6), blob(8)}));
  EXPECT_FALSE(store.profiles.contains(kMe));
  // Each profile message touches the conversation it came through, even though no history there
  // changes.
  EXPECT_EQ(results.touched, (std::vector<Uuid>{kDirect, kDirect, kGroup}));
  EXPECT_TRUE(results.arrived.empty());
  EXPECT_EQ(store.conversations, starting_store().conversations);  // no history entry
}

TEST(InboxApply, TypingAndCallsAreEventsOnlyInArrivalOrder) {
  // The ring is sent between typing signals to show that each list keeps its own order: outcomes
  // one, three and four go to typing, and the second goes to calls.
  const content::Call ring{id(70), call_action::Ring{Bytes(32, 0xfb), true}};
  auto a = apply({message(kBob, content::Typing{true}), message(kMe, ring), message(kBob, content::Typing{false}, kGroup),
                  message(kMe, content::Typing{true})});
  ASSERT_EQ(a.results.typing.size(), 3u);
  EXPECT_EQ(a.results.typing[0].author, kBob);
  EXPECT_TRUE(a.results.typing[0].active);
  EXPECT_EQ(a.results.typing[0].conversation_id, kDirect);
  EXPECT_EQ(a.results.typing[1].conversation_id, kGroup);
  EXPECT_FALSE(a.results.typing[1].active);
  EXPECT_EQ(a.results.typing[2].author, kMe);  // our other devices' signals too
  ASSERT_EQ(a.results.calls.size(), 1u);
  EXPECT_TRUE(a.results.calls[0].mine);
  EXPECT_EQ(a.results.calls[0].sender, kMe);
  EXPECT_EQ(a.results.calls[0].call_id, id(70));
  EXPECT_TRUE(a.results.touched.empty());
  EXPECT_TRUE(a.results.arrived.empty());
  EXPECT_TRUE(unchanged(a.store));
}

TEST(InboxApply, SystemNoticesJoinsAndCommitsTouchTheirConversation) {
  auto a = apply({system(system_notice::Left{kBob}, kGroup), system(system_notice::RosterChanged{}, kDirect),
                  {InboxOutcome::Joined{kUnknown, {}}}, {InboxOutcome::Commit{{}, {}, kGroup, {}}}});
  EXPECT_EQ(a.results.left, std::vector<LeftNotice>{(LeftNotice{kBob, kGroup})});
  // Entries follow the order of the outcomes, with kGroup listed for both the notice and the
  // commit. Joining touches kUnknown without creating it in the store, whereas a text sent there
  // does create it.
  EXPECT_EQ(a.results.touched, (std::vector<Uuid>{kGroup, kDirect, kUnknown, kGroup}));
  EXPECT_TRUE(unchanged(a.store));
}

TEST(InboxApply, RingsAgeOnTheInjectedClock) {
  const Bytes key(32, 0xfb);
  struct RingCase {
    const char* name;
    std::int64_t age;
    const char* action;
  };
  // The limit is inclusive: a ring sent at kNow - 60 still rings and one sent at kNow - 61 is
  // missed. A sender whose clock runs ahead gives a negative age, which counts as fresh.
  const RingCase cases[] = {
      {"sent 60 s ago", 60, "ring"},
      {"sent 61 s ago", 61, "missed"},
      {"sent an hour ago", 3600, "missed"},
      {"sent 5 s ahead of our clock", -5, "ring"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(kNow);
    auto e = build_call_event(kDirect, kBob, false, id(70), call_action::Ring{key, true}, kNow - c.age, clock);
    EXPECT_EQ(e.action, c.action);
    EXPECT_EQ(e.key, key);  // a missed ring still carries its key and video flag
    EXPECT_EQ(e.video, true);
    EXPECT_EQ(e.participant, std::nullopt);
    // Through apply, with the envelope's sent_at.
    auto a = apply({message(kBob, content::Call{id(70), call_action::Ring{key, false}}, kDirect, kNow - c.age)});
    ASSERT_EQ(a.results.calls.size(), 1u);
    EXPECT_EQ(a.results.calls[0].action, c.action);
  }
}

TEST(InboxApply, NothingRingsInARequestNotYetAccepted) {
  const Bytes key(32, 0xfb);
  for (auto state : {MembershipState::request, MembershipState::declined, MembershipState::active}) {
    SCOPED_TRACE(json::to_text(state));
    auto conversations = snapshot();
    // Only the direct conversation's state changes, and all three call messages are sent there.
    conversations.at(kDirect).my_state = state;
    ManualClock clock(kNow);
    Store store = starting_store();
    // A fresh ring, one old enough to be missed, and a later signal of the same call.
    auto results = apply_inbox_results({message(kBob, content::Call{id(70), call_action::Ring{key, false}}),
                                        message(kBob, content::Call{id(71), call_action::Ring{key, true}}, kDirect, kNow - 3600),
                                        message(kBob, content::Call{id(70), call_action::End{}})},
                                       kMe, conversations, store, clock);
    std::vector<std::string> actions;
    for (const auto& c : results.calls) actions.push_back(c.action);
    // Outside the active state both rings are dropped, the missed one included, but the end of
    // call id(70) still comes through. Whoever reads these events must accept an end for a call
    // whose ring was never reported.
    if (state == MembershipState::active)
      EXPECT_EQ(actions, (std::vector<std::string>{"ring", "missed", "end"}));
    else
      EXPECT_EQ(actions, std::vector<std::string>{"end"});
    EXPECT_TRUE(unchanged(store));
  }
}

TEST(InboxApply, CallEventsAsTheInterfaceReadsThem) {
  ManualClock clock(kNow);
  Bytes key(32);
  // The bytes run from f8 to ff, wrap to 00 and finish at 17. The leading six bits are 111110, or
  // 62, which the standard alphabet writes as "+" and base64url as "-", so the choice of alphabet
  // shows in the text.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xf8 + i);
  auto ring = json::to_value(build_call_event(kDirect, kBob, false, id(70), call_action::Ring{key, false}, kNow, clock));
  const std::string text = ring["key"].get<std::string>();
  // 32 bytes make ten groups of three and one of two: eleven groups of four characters, 44 in all,
  // the last padded with a single "=".
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(text.back(), '=');
  EXPECT_EQ(base64_decode(text), key);
  EXPECT_NE(text.find_first_of("+/"), std::string::npos);  // the standard alphabet, not base64url
  EXPECT_EQ(ring["video"], false);
  EXPECT_TRUE(ring["participant"].is_null());

  auto join = json::to_value(build_call_event(kDirect, kMe, true, id(70), call_action::Join{"p1"}, kNow, clock));
  EXPECT_EQ(join["action"], "join");
  EXPECT_EQ(join["participant"], "p1");
  EXPECT_TRUE(join["key"].is_null());
  EXPECT_TRUE(join["video"].is_null());
  EXPECT_EQ(join["mine"], true);
  // The first pair spells out its type so that the list's element type can be deduced; the other
  // pairs convert to it.
  for (const auto& [action, name] : {std::pair<CallAction, const char*>{call_action::Decline{}, "decline"},
                                     {call_action::Leave{}, "leave"}, {call_action::End{}, "end"}}) {
    // Sent an hour ago on purpose: at that age a ring would turn into "missed", while these
    // actions keep their names.
    auto e = json::to_value(build_call_event(kDirect, kBob, false, id(70), action, kNow - 3600, clock));
    EXPECT_EQ(e["action"], name);
    EXPECT_TRUE(e["key"].is_null());
    EXPECT_TRUE(e["video"].is_null());
    EXPECT_TRUE(e["participant"].is_null());
  }
}

}  // namespace
}  // namespace quorvelle::app
