// Polls, votes, stickers, forwarding and call signalling between clients, every call through the
// bridge against the test service.
#include "delivery_fixture.hpp"

#include <set>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app::testing {
namespace {

// Unix time in whole seconds at which the manual clocks start; identifiers count milliseconds, so
// they are compared with kStart * 1000.
constexpr std::int64_t kStart = 1'800'000'000;

// Gives the tests two ways to look at what arrived: sync() followed by history() or call_events()
// shows what the client made of it, while contents() shows what was sent. An item read by one is
// acknowledged or consumed and is not there for the other.
class Extras : public DeliveryTest {
 public:
  struct Direct {
    Client* alice;
    Client* bob;
    std::string id;
  };
  // Alice starts a conversation with Bob; Bob's synchronisation joins it, and he accepts it
  // unless told otherwise.
  Direct direct(Core::Options alice_options = {}, Core::Options bob_options = {}, bool accept = true) {
    return start(registered("alice", alice_options), registered("bob", bob_options), accept);
  }
  // Bob must synchronise before he can accept, since that is how he learns of the conversation.
  // With `accept` false it stays a request.
  Direct start(Client& alice, Client& bob, bool accept = true) {
    Direct d{&alice, &bob, {}};
    d.id = call(alice, "start_conversation", {{"identifier", username_of(bob)}}).get<std::string>();
    sync(bob);
    if (accept) call(bob, "accept_conversation", {{"id", d.id}});
    // Drops the events raised by the setup, so that a later call_events() holds only what the test
    // caused.
    bob.app().take();
    return d;
  }
  // Expects success, but still returns the value after a failure. Tests that want a refusal use
  // invoke() directly.
  static Json call(Client& c, const std::string& command, Json args = Json::object()) {
    auto r = c.invoke(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.value;
    return r.value;
  }
  static Json sync(Client& c) { return call(c, "sync_messages"); }
  // The JSON of each content the inbox brings (read straight from the service).
  std::vector<Json> contents(Client& c) {
    // Envelopes are turned back into JSON so that a test can compare whole objects, which also
    // proves that no further field was sent. Reading here bypasses sync_messages, so these
    // contents do not enter the client's history.
    std::vector<Json> out;
    for (const auto& e : envelopes_from_inbox(c)) out.push_back(Json::parse(json::to_text(e.content)));
    return out;
  }
  // Returns a copy taken under the lock, in stored order, so back() is the latest message. An
  // unknown conversation gives an empty list.
  static std::vector<core::StoredMessage> history(Client& c, const std::string& id) {
    auto held = c.core().local_state.try_lock();
    EXPECT_TRUE(held && **held);
    auto& conversations = (**held)->store.conversations;
    auto it = conversations.find(*Uuid::parse(id));
    return it == conversations.end() ? std::vector<core::StoredMessage>{} : it->second.messages;
  }
  // Counts from the last time the service's request log was cleared, so tests compare it with an
  // earlier count.
  std::size_t deliveries() { return requests_to("POST", "/v1/deliver"); }
  // The call events the client's app received since it was last asked.
  static std::vector<Json> call_events(Client& c) {
    std::vector<Json> out;
    // Taking the events empties the queue: other kinds are discarded here, and a second call
    // returns only newer ones.
    for (auto& e : c.app().take())
      if (e.name == "call") out.push_back(e.payload);
    return out;
  }
};

TEST_F(Extras, APollReachesThePeerTrimmedAndVotesAreKeptAsThePollAdmits) {
  auto d = direct();
  call(*d.alice, "create_poll",
       {{"id", d.id}, {"question", " Pizza ? "}, {"options", {"  oui ", "", "non", "   ", "peut-être", "non"}}, {"multiple", false}});
  sync(*d.bob);
  auto at_bob = history(*d.bob, d.id);
  ASSERT_EQ(at_bob.size(), 1u);
  ASSERT_TRUE(at_bob[0].poll);
  EXPECT_EQ(at_bob[0].body, "Pizza ?");
  // Six options went in: the two blank ones are dropped, the others trimmed, and the repeated
  // "non" stays, which leaves positions 0 to 3.
  EXPECT_EQ(at_bob[0].poll->options, (std::vector<std::string>{"oui", "non", "peut-être", "non"}));
  EXPECT_FALSE(at_bob[0].poll->multiple);
  const std::string poll = at_bob[0].id.to_string();

  // A single-choice poll keeps the lowest admitted position; the vote itself goes out unchanged.
  call(*d.bob, "vote", {{"id", d.id}, {"target", poll}, {"choices", {3, 1, 3}}});
  // Takes the vote out of Alice's inbox before her client can synchronise it, which is why Bob
  // votes again below.
  auto sent = contents(*d.alice);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (Json{{"t", "vote"}, {"target", poll}, {"choices", {3, 1, 3}}}));
  // The poll is the only message in the history, so it sits at index 0; at() throws if it is
  // missing.
  auto votes = [&](Client& c) { return history(c, d.id).at(0).poll->votes; };
  // Positions 3 and 1 both exist among the four options. A single-choice poll keeps one, the
  // lowest, so {3, 1, 3} is stored as {1}.
  EXPECT_EQ(votes(*d.bob), (std::map<std::string, Bytes>{{d.bob->account_id(), Bytes{1}}}));

  // Repeating the same choice replaces the vote rather than toggling it off, and this time it
  // reaches Alice through synchronisation.
  call(*d.bob, "vote", {{"id", d.id}, {"target", poll}, {"choices", {3, 1, 3}}});
  sync(*d.alice);
  EXPECT_EQ(votes(*d.alice), (std::map<std::string, Bytes>{{d.bob->account_id(), Bytes{1}}}));

  // An empty choice withdraws the vote on both sides.
  call(*d.bob, "vote", {{"id", d.id}, {"target", poll}, {"choices", Json::array()}});
  sync(*d.alice);
  // The voter's entry is removed altogether; it is not kept with an empty list.
  EXPECT_TRUE(votes(*d.bob).empty());
  EXPECT_TRUE(votes(*d.alice).empty());
}

// Each limit is tried on both sides where it has an edge: the last accepted value must cause one
// delivery, the first refused value none.
TEST_F(Extras, ContentsOutsideTheLimitsAreRefusedAndNothingIsDelivered) {
  auto d = direct();
  // No message has this id. The vote with ten choices is still accepted, so the check at sending
  // concerns the shape of the vote and not whether its poll is held.
  const std::string target = Uuid::parse("01890000-0000-7000-8000-000000000001")->to_string();
  auto options = [](int n) {
    Json out = Json::array();
    for (int i = 0; i < n; ++i) out.push_back("choix " + std::to_string(i));
    return out;
  };
  auto poll = [&](Json question, Json opts) {
    return std::pair{std::string("create_poll"), Json{{"id", d.id}, {"question", question}, {"options", opts}, {"multiple", false}}};
  };
  auto vote = [&](Json choices) { return std::pair{std::string("vote"), Json{{"id", d.id}, {"target", target}, {"choices", choices}}}; };
  auto sticker = [&](std::string id, std::string fallback) {
    return std::pair{std::string("send_sticker"), Json{{"id", d.id}, {"sticker", id}, {"fallback", fallback}}};
  };
  struct Case {
    const char* what;
    std::pair<std::string, Json> command;
    bool passes;
  };
  // Lengths of text count characters, not bytes: sixteen "é" take 32 bytes in UTF-8 and still pass
  // as a fallback of 16. The blank question fails although its three spaces are within the length.
  // Ten choices pass with values 0 to 9, while a lone 10 or an eleventh choice fails.
  const std::vector<Case> cases = {
      {"one option", poll("Q", options(1)), false},
      {"eleven options", poll("Q", options(11)), false},
      {"ten options", poll("Q", options(10)), true},
      {"question of 201 characters", poll(std::string(201, 'q'), options(2)), false},
      {"question of 200 characters", poll(std::string(200, 'q'), options(2)), true},
      {"blank question", poll("   ", options(2)), false},
      {"eleven choices", vote(Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0})), false},
      {"a choice of 10", vote(Json::array({10})), false},
      {"ten choices up to 9", vote(Json::array({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})), true},
      {"sticker with a capital", sticker("Chat-1", "chat"), false},
      {"sticker with a space", sticker("chat 1", "chat"), false},
      {"sticker of 41 bytes", sticker(std::string(41, 'a'), "chat"), false},
      {"sticker of 40 bytes", sticker(std::string(40, 'a'), "chat"), true},
      {"empty fallback", sticker("chat", ""), false},
      {"fallback of 17 characters", sticker("chat", std::string(17, 'f')), false},
      {"fallback of 16 characters", sticker("chat", "éééééééééééééééé"), true},
  };
  for (const auto& c : cases) {
    // Measured anew for each case, because the cases share one conversation and the accepted ones
    // add to the count.
    const std::size_t before = deliveries();
    auto r = d.alice->invoke(c.command.first, c.command.second);
    if (c.passes) {
      EXPECT_TRUE(r.ok) << c.what << ": " << r.value;
      EXPECT_EQ(deliveries(), before + 1) << c.what;
    } else {
      EXPECT_EQ(r.code(), "invalid_input") << c.what;
      EXPECT_EQ(r.message(), "message invalide") << c.what;
      EXPECT_EQ(deliveries(), before) << c.what << ": nothing is delivered";
    }
  }
}

// Compares what is sent once a delay is set: polls and stickers must carry it as "expires_in", a
// vote must not.
TEST_F(Extras, PollsAndStickersCarryTheDelayAndVotesNever) {
  auto d = direct();
  call(*d.alice, "set_disappearing", {{"id", d.id}, {"seconds", 3600}});
  // Clears the change of delay from Bob's inbox, so that the next reading holds exactly the two
  // polls and the sticker.
  contents(*d.bob);
  call(*d.alice, "create_poll", {{"id", d.id}, {"question", "Q"}, {"options", {"a", "b"}}, {"multiple", false}});
  call(*d.alice, "create_poll", {{"id", d.id}, {"question", "Q2"}, {"options", {"a", "b"}}, {"multiple", true}});
  call(*d.alice, "send_sticker", {{"id", d.id}, {"sticker", "chat-1"}, {"fallback", " Chat "}});
  // Read before the vote is cast, since the vote and the reply need the identifier of the first
  // poll.
  auto sent = contents(*d.bob);
  ASSERT_EQ(sent.size(), 3u);
  call(*d.alice, "vote", {{"id", d.id}, {"target", sent[0]["id"]}, {"choices", {0}}});
  call(*d.alice, "send_sticker", {{"id", d.id}, {"sticker", "chat-2"}, {"fallback", "x"}, {"replyTo", sent[0]["id"]}});
  for (const auto& s : contents(*d.bob)) sent.push_back(s);
  ASSERT_EQ(sent.size(), 5u);

  EXPECT_EQ(sent[0]["expires_in"], 3600);
  // A false "multiple" is left out of the JSON instead of being written; the second poll shows
  // that true is written.
  EXPECT_FALSE(sent[0].contains("multiple"));
  EXPECT_EQ(sent[1]["multiple"], true);
  // Unlike a poll's question, the fallback keeps its surrounding spaces.
  EXPECT_EQ(sent[2], (Json{{"t", "sticker"}, {"id", sent[2]["id"]}, {"sticker", "chat-1"}, {"fallback", " Chat "}, {"expires_in", 3600}}));
  // Equality of the whole object shows that a vote has neither an "expires_in" nor an "id" of its
  // own.
  EXPECT_EQ(sent[3], (Json{{"t", "vote"}, {"target", sent[0]["id"]}, {"choices", {0}}}));
  EXPECT_EQ(sent[4]["reply_to"], sent[0]["id"]);
  std::set<std::string> ids;
  // Index 3 is the vote, which has no identifier to check.
  for (int i : {0, 1, 2, 4}) {
    auto id = Uuid::parse(sent[i]["id"].get<std::string>());
    ASSERT_TRUE(id);
    // The version digit follows eight hex digits, a hyphen, four digits and another hyphen: 8 + 1
    // + 4 + 1 = 14.
    EXPECT_EQ(id->to_string()[14], '7') << "version-7 identifiers";
    ids.insert(sent[i]["id"]);
  }
  EXPECT_EQ(ids.size(), 4u);
}

// --- forwarding -------------------------------------------------------------------------------

class Forwarding : public Extras {
 public:
  // A photo message of Alice's, as the send path records one (its blob is never fetched here).
  static core::content::Attachment photo(Client& alice) {
    // Only the message id differs from call to call. The attachment is the same each time, so a
    // test can build it again to compare with what arrived.
    core::content::Attachment a;
    a.id = alice.core().new_message_id();
    a.attachment.kind = core::AttachmentKind::image;
    a.attachment.blob.id = *Uuid::parse("0190a000-0000-7000-8000-0000000000aa");
    a.attachment.blob.key = Bytes(32, 0x11);
    a.attachment.blob.digest = Bytes(32, 0x22);
    a.attachment.blob.size = 1234;
    a.attachment.name = "plage.jpg";
    a.attachment.mime = "image/jpeg";
    a.attachment.width = 640;
    a.attachment.height = 480;
    a.caption = "la plage";
    return a;
  }
  // Goes to the Core directly with a ready-made content, so no file has to be uploaded first. A
  // failed assertion leaves this helper only, not the calling test.
  static void send(Client& c, const std::string& id, core::Content content) {
    auto r = core::block_on(runtime(), c.core().send_content(*Uuid::parse(id), std::move(content)));
    ASSERT_TRUE(r) << r.error().message;
  }
};

// Forwards a reply and a photo to another conversation, then a text back into its own. The copies
// must have new identifiers, no link to the message replied to, and the delay of the conversation
// they go to.
TEST_F(Forwarding, TextsAndFilesGoOutAsNewForwardedCopies) {
  auto d = direct();
  // Carol shares a second conversation with Alice; its delay is the one that counts.
  Client& carol = registered("carol");
  const std::string other = call(*d.alice, "start_conversation", {{"identifier", username_of(carol)}}).get<std::string>();
  sync(carol);
  call(carol, "accept_conversation", {{"id", other}});
  // The two delays differ (60 and 86400 seconds) so that the value in a copy tells which
  // conversation it was taken from.
  call(*d.alice, "set_disappearing", {{"id", d.id}, {"seconds", 60}});
  call(*d.alice, "set_disappearing", {{"id", other}, {"seconds", 86400}});
  // Empties Carol's inbox of the change of delay, leaving just the forwarded copies to be counted.
  contents(carol);

  call(*d.bob, "send_message", {{"id", d.id}, {"body", "premier"}});
  sync(*d.alice);
  const Uuid first = history(*d.alice, d.id).back().id;
  call(*d.bob, "send_message", {{"id", d.id}, {"body", "une réponse"}, {"replyTo", first.to_string()}});
  sync(*d.alice);
  const Uuid reply = history(*d.alice, d.id).back().id;
  send(*d.alice, d.id, photo(*d.alice));
  const Uuid photo_id = history(*d.alice, d.id).back().id;

  // From here the log covers the forwards alone, which the search for blob requests below relies
  // on.
  service().clear_requests();
  call(*d.alice, "forward_message", {{"from", d.id}, {"message", reply.to_string()}, {"to", other}});
  call(*d.alice, "forward_message", {{"from", d.id}, {"message", photo_id.to_string()}, {"to", other}});
  auto at_carol = contents(carol);
  ASSERT_EQ(at_carol.size(), 2u);
  // The original was a reply, yet the exact comparison admits no "reply_to" in the copy.
  EXPECT_EQ(at_carol[0], (Json{{"t", "text"}, {"id", at_carol[0]["id"]}, {"body", "une réponse"}, {"forwarded", true}, {"expires_in", 86400}}));
  EXPECT_NE(at_carol[0]["id"], reply.to_string());

  const Json stored = Json::parse(json::to_text(photo(*d.alice).attachment));
  EXPECT_EQ(at_carol[1]["t"], "attachment");
  EXPECT_EQ(at_carol[1]["attachment"], stored) << "the same blob, key, digest and description";
  EXPECT_EQ(at_carol[1]["caption"], "la plage");
  EXPECT_EQ(at_carol[1]["forwarded"], true);
  EXPECT_EQ(at_carol[1]["expires_in"], 86400);
  EXPECT_FALSE(at_carol[1].contains("reply_to"));
  EXPECT_NE(at_carol[1]["id"], photo_id.to_string());
  // Searching backwards from position 0 can match only at the start, so npos means the target does
  // not begin with "/v1/blobs": the file is neither fetched nor uploaded again.
  for (const auto& r : service().requests().get<std::vector<Json>>())
    EXPECT_EQ(r["target"].get<std::string>().rfind("/v1/blobs", 0), std::string::npos) << r["target"];

  // Into the conversation it came from: a new copy there, with that conversation's delay.
  call(*d.alice, "forward_message", {{"from", d.id}, {"message", first.to_string()}, {"to", d.id}});
  // Bob's inbox also holds the earlier change of delay and the photo, so the forwarded copy is
  // looked for at the end.
  auto at_bob = contents(*d.bob);
  ASSERT_FALSE(at_bob.empty());
  EXPECT_EQ(at_bob.back()["body"], "premier");
  EXPECT_EQ(at_bob.back()["forwarded"], true);
  EXPECT_EQ(at_bob.back()["expires_in"], 60);
  EXPECT_EQ(history(*d.alice, d.id).back().forwarded, true);
}

// Covers a deleted text, an unknown message, an unknown source conversation, and two kinds of
// content that are held but not forwardable.
TEST_F(Forwarding, WhatCannotBeForwardedSendsNothing) {
  auto d = direct();
  call(*d.alice, "send_message", {{"id", d.id}, {"body", "à effacer"}});
  const Uuid text = history(*d.alice, d.id).back().id;
  call(*d.alice, "delete_message", {{"id", d.id}, {"target", text.to_string()}});
  call(*d.alice, "create_poll", {{"id", d.id}, {"question", "Q"}, {"options", {"a", "b"}}, {"multiple", false}});
  const Uuid poll = history(*d.alice, d.id).back().id;
  call(*d.alice, "send_sticker", {{"id", d.id}, {"sticker", "chat"}, {"fallback", "chat"}});
  const Uuid sticker = history(*d.alice, d.id).back().id;
  // Serves both as a message id and as a conversation id that Alice does not have.
  const std::string unknown = Uuid::parse("0190a000-0000-7000-8000-0000000000bb")->to_string();

  struct Case {
    std::string from, message, text;
  };
  // The third case names an existing poll under an unknown conversation and gets "introuvable",
  // not "ne peut pas être transféré": the message is looked up within its source conversation
  // before its kind matters.
  const std::vector<Case> cases = {
      {d.id, text.to_string(), "Message introuvable."},
      {d.id, unknown, "Message introuvable."},
      {unknown, poll.to_string(), "Message introuvable."},
      {d.id, poll.to_string(), "Ce message ne peut pas être transféré."},
      {d.id, sticker.to_string(), "Ce message ne peut pas être transféré."},
  };
  for (const auto& c : cases) {
    const std::size_t before = deliveries();
    auto r = d.alice->invoke("forward_message", {{"from", c.from}, {"message", c.message}, {"to", d.id}});
    EXPECT_EQ(r.code(), "invalid_input") << c.message;
    EXPECT_EQ(r.message(), c.text) << c.message;
    EXPECT_EQ(deliveries(), before);
  }
}

// --- calls ------------------------------------------------------------------------------------

class Calls : public Extras {
 public:
  // Separate clocks let Bob's time move on while Alice's stands still, which is how a ring grows
  // old on arrival.
  ManualClock alice_clock{kStart};
  ManualClock bob_clock{kStart};
  // The options hold the clock's address, so setting the clock later changes the time the running
  // client sees.
  static Core::Options with(ManualClock& clock) {
    Core::Options o;
    o.clock = &clock;
    return o;
  }
  // The first 48 bits of a version-7 identifier are Unix milliseconds: eight hex digits, a hyphen
  // to skip, then four more. For example, 01a3185c-5000-7... gives 0x01a3185c5000 = 1800000000000,
  // which is kStart * 1000.
  static std::int64_t uuid_millis(const std::string& id) {
    std::string hex = id.substr(0, 8) + id.substr(9, 4);
    return std::stoll(hex, nullptr, 16);
  }
};

// Follows rings from Alice to Bob and to her own second device, checking identifiers, keys and the
// age at which a ring becomes a missed call.
TEST_F(Calls, ARingCarriesAFreshKeyThatOnlyThePeersSee) {
  Client& alice = registered("alice", with(alice_clock));
  Client& alice_laptop = linked_device(alice);
  auto d = start(alice, registered("bob", with(bob_clock)));
  sync(alice_laptop);
  // Empties the laptop's events so that the count at the end covers the rings alone.
  alice_laptop.app().take();

  auto first = call(*d.alice, "call_start", {{"conversation", d.id}, {"video", true}});
  auto second = call(*d.alice, "call_start", {{"conversation", d.id}, {"video", false}});
  const std::string id1 = first["call_id"], id2 = second["call_id"];
  // Alice's clock does not move between the calls, so both identifiers share their milliseconds
  // and the order must come from the digits after them. Comparing as text works because the hex
  // digits have fixed places.
  EXPECT_LT(id1, id2) << "increasing within one millisecond";
  for (const auto& id : {id1, id2}) {
    EXPECT_EQ(id[14], '7');
    EXPECT_EQ(uuid_millis(id), kStart * 1000);
  }
  for (const auto& reply : {first, second}) {
    const std::string key = reply["key"];
    // Base64 writes 32 bytes as eleven groups of four characters, 44 in all; the last group holds
    // two bytes and so ends in a single "=".
    EXPECT_EQ(key.size(), 44u);
    EXPECT_EQ(key.back(), '=');
    EXPECT_EQ(base64_decode(key).value_or(Bytes{}).size(), 32u);
  }
  EXPECT_NE(first["key"], second["key"]);
  // Looks for the first key's text in the body of each delivery; it must reach Bob only inside the
  // encrypted message.
  for (const auto& r : service().requests_to("POST", "/v1/deliver"))
    EXPECT_EQ(r["body"].get<std::string>().find(first["key"].get<std::string>()), std::string::npos) << "never in the clear";

  // Bob's clock is 60 s later: the first ring still rings; a second later both are missed.
  bob_clock.set_unix(kStart + 60);
  sync(*d.bob);
  auto events = call_events(*d.bob);
  // Both rings were sent at kStart and are exactly 60 seconds old for Bob, which still counts as
  // ringing.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], (Json{{"conversation_id", d.id}, {"sender", d.alice->account_id()}, {"mine", false}, {"call_id", id1},
                             {"action", "ring"}, {"key", first["key"]}, {"video", true}, {"participant", nullptr}}));
  EXPECT_EQ(events[1]["key"], second["key"]);
  EXPECT_EQ(events[1]["video"], false);

  call(*d.alice, "call_start", {{"conversation", d.id}, {"video", true}});
  // Alice's clock still reads kStart, so her third ring is 61 seconds old here, one second over
  // the limit, and is reported as missed.
  bob_clock.set_unix(kStart + 61);
  sync(*d.bob);
  events = call_events(*d.bob);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "missed");
  EXPECT_EQ(events[0]["video"], true);
  // A missed call still carries its key.
  EXPECT_EQ(events[0]["key"].get<std::string>().size(), 44u);

  // Alice's other device hears her own rings.
  sync(alice_laptop);
  events = call_events(alice_laptop);
  // All three rings arrive, marked as her own. The laptop was linked without a manual clock, so
  // their action, which depends on age, is not checked.
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e["mine"], true);
  EXPECT_EQ(events[0]["key"], first["key"]);
}

// The key is created by the caller's client, so a reply that contained it after a failed send
// would describe a call nobody was told about.
TEST_F(Calls, AFailingSendGivesNoKey) {
  auto d = direct();
  const std::size_t before = deliveries();
  auto unknown = d.alice->invoke("call_start", {{"conversation", "0190a000-0000-7000-8000-0000000000cc"}, {"video", false}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_FALSE(unknown.value.contains("key"));
  // Makes the service answer the next delivery with status 500.
  ASSERT_EQ(call_service("POST", "/_test/script", {{"method", "POST"}, {"path", "/v1/deliver"}, {"status", 500},
                                                   {"body", Json{{"error", {{"code", "internal"}, {"message", "x"}}}}.dump()}}).first / 100, 2u);
  auto refused = d.alice->invoke("call_start", {{"conversation", d.id}, {"video", false}});
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.value.contains("key"));
  EXPECT_FALSE(refused.value.contains("call_id"));
  call_service("DELETE", "/_test/script");
  // The unknown conversation is refused before any delivery, and the 500 is not retried, which
  // leaves one request in total.
  EXPECT_EQ(deliveries(), before + 1) << "only the refused delivery";
}

TEST_F(Calls, SignalsGoOutAsTheActionSays) {
  auto d = direct();
  const std::string call_id = call(*d.alice, "call_start", {{"conversation", d.id}, {"video", false}})["call_id"];
  // Clears the ring from Bob's inbox before the signals are tried.
  contents(*d.bob);

  const std::size_t before = deliveries();
  // Joining needs a participant; without one the command has its own error message, distinct from
  // the one for a malformed name.
  auto no_one = d.bob->invoke("call_signal", {{"conversation", d.id}, {"callId", call_id}, {"signal", "join"}});
  EXPECT_EQ(no_one.code(), "invalid_input");
  EXPECT_EQ(no_one.message(), "Identité d'appel manquante.");
  // "bob-1" is refused for its hyphen, while "Bob42" is accepted below.
  auto hyphen = d.bob->invoke("call_signal", {{"conversation", d.id}, {"callId", call_id}, {"signal", "join"}, {"participant", "bob-1"}});
  EXPECT_EQ(hyphen.message(), "message invalide");
  auto unknown = d.bob->invoke("call_signal", {{"conversation", d.id}, {"callId", call_id}, {"signal", "hold"}});
  EXPECT_FALSE(unknown.ok);
  // None of the three refused signals reached the delivery endpoint.
  EXPECT_EQ(deliveries(), before);

  call(*d.bob, "call_signal", {{"conversation", d.id}, {"callId", call_id}, {"signal", "join"}, {"participant", "Bob42"}});
  call(*d.bob, "call_signal", {{"conversation", d.id}, {"callId", call_id}, {"signal", "leave"}, {"participant", "Bob42"}});
  call(*d.bob, "call_signal", {{"conversation", d.id}, {"callId", call_id}, {"signal", "end"}});
  auto at_alice = contents(*d.alice);
  ASSERT_EQ(at_alice.size(), 3u);
  EXPECT_EQ(at_alice[0], (Json{{"t", "call"}, {"call_id", call_id}, {"action", {{"a", "join"}, {"participant", "Bob42"}}}}));
  // The participant given with "leave" is dropped before sending; only "join" carries one.
  EXPECT_EQ(at_alice[1], (Json{{"t", "call"}, {"call_id", call_id}, {"action", {{"a", "leave"}}}}));
  EXPECT_EQ(at_alice[2]["action"], (Json{{"a", "end"}}));

  // Through synchronisation the leave arrives without a participant.
  call(*d.bob, "call_signal", {{"conversation", d.id}, {"callId", call_id}, {"signal", "leave"}, {"participant", "Bob42"}});
  // Removes events left from before. The "leave" is sent a second time because contents() already
  // took the first one out of the inbox.
  d.alice->app().take();
  sync(*d.alice);
  auto events = call_events(*d.alice);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["action"], "leave");
  EXPECT_EQ(events[0]["participant"], nullptr);
  // Fields that do not apply to the action are present in the event with a null value.
  EXPECT_EQ(events[0]["key"], nullptr);
}

TEST_F(Calls, TheTokenIsAskedForOneCallAndPassedOnAsReceived) {
  auto d = direct();
  // No ring was sent with this id; the token is requested for it all the same.
  const std::string call_id = "0190a000-0000-7000-8000-0000000000dd";
  const std::string path = "/v1/conversations/" + d.id + "/call-token";
  ASSERT_EQ(call_service("POST", "/_test/media", {{"url", "wss://media.example/rtc"}}).first / 100, 2u);
  // Leaves only the token request in the log, so it can be counted and its body compared.
  service().clear_requests();
  auto token = call(*d.alice, "call_token", {{"conversation", d.id}, {"callId", call_id}});
  auto asked = service().requests_to("POST", path);
  ASSERT_EQ(asked.size(), 1u);
  // Compared as text, so the body must hold the call id and nothing else; the conversation is
  // named by the path.
  EXPECT_EQ(asked[0]["body"], "{\"call_id\":\"" + call_id + "\"}");
  EXPECT_EQ(token["url"], "wss://media.example/rtc");
  EXPECT_FALSE(token["token"].get<std::string>().empty());
  const std::string identity = token["identity"];
  EXPECT_TRUE(!identity.empty() && identity.size() <= 32);

  // The reply is passed on unchanged, whatever it holds.
  const Json scripted = {{"url", "https://ailleurs"}, {"token", "t0k3n"}, {"identity", "X"}};
  // The expectations that follow rely on a scripted reply being used up by one request, after
  // which the service answers for itself again.
  call_service("POST", "/_test/script", {{"method", "POST"}, {"path", path}, {"status", 200}, {"body", scripted.dump()}, {"content_type", "application/json"}});
  EXPECT_EQ(call(*d.alice, "call_token", {{"conversation", d.id}, {"callId", call_id}}), scripted);
  call_service("POST", "/_test/script", {{"method", "POST"}, {"path", path}, {"status", 200}, {"body", ""}});
  // Status 200 with an empty body is no token: it is reported as a protocol error.
  auto empty = d.alice->invoke("call_token", {{"conversation", d.id}, {"callId", call_id}});
  EXPECT_EQ(empty.code(), "protocol");
  EXPECT_EQ(empty.message(), "réponse inattendue du serveur");

  // A non-member gets the service's refusal; an expired access token costs one refresh.
  Client& eve = registered("eve");
  // Eve is registered but not a member of the conversation, and the service's "forbidden" reaches
  // her caller as it is.
  auto refused = eve.invoke("call_token", {{"conversation", d.id}, {"callId", call_id}});
  EXPECT_EQ(refused.code(), "forbidden");
  call_service("POST", "/_test/sessions/expire-access");
  service().clear_requests();
  auto again = d.alice->invoke("call_token", {{"conversation", d.id}, {"callId", call_id}});
  EXPECT_TRUE(again.ok) << again.value;
  EXPECT_EQ(requests_to("POST", "/v1/auth/refresh"), 1u);
  // One request is refused for the expired token and one is repeated after the refresh, so the
  // caller sees a single success.
  EXPECT_EQ(requests_to("POST", path), 2u);
  call_service("POST", "/_test/media", {{"url", "ws://127.0.0.1:9"}});
}

// Checks that an unaccepted request stays silent on both of Bob's devices, and that accepting on
// one of them is enough for the other.
TEST_F(Calls, NothingRingsBeforeTheRequestIsAccepted) {
  Client& bob = registered("bob");
  Client& bob_laptop = linked_device(bob);
  auto d = start(registered("alice"), bob, /*accept=*/false);
  // Gives the laptop the conversation while it is still a request, so it holds that older state
  // when the phone accepts.
  sync(bob_laptop);
  call(*d.alice, "call_start", {{"conversation", d.id}, {"video", false}});
  sync(*d.bob);
  sync(bob_laptop);
  // The ring has been synchronised by now on both devices, yet raised no call event on either.
  EXPECT_TRUE(call_events(*d.bob).empty());
  EXPECT_TRUE(call_events(bob_laptop).empty());

  // Accepted on the phone: the next ring rings there, and on the laptop whose cache still held
  // the request.
  call(*d.bob, "accept_conversation", {{"id", d.id}});
  // A new call is needed: the ring that came before the acceptance was already consumed.
  const std::string id = call(*d.alice, "call_start", {{"conversation", d.id}, {"video", false}})["call_id"];
  sync(*d.bob);
  sync(bob_laptop);
  for (Client* c : {d.bob, &bob_laptop}) {
    auto events = call_events(*c);
    // Exactly one event, with the second call's id, shows that the earlier ring is not replayed
    // after the acceptance.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["call_id"], id);
    EXPECT_EQ(events[0]["action"], "ring");
  }
}

}  // namespace
}  // namespace quorvelle::app::testing
