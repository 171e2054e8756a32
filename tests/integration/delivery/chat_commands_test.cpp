// The conversation and message commands between two clients, every call through the bridge.
#include "delivery_fixture.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include "chat/conversation_cache.hpp"
#include "quorvelle/json/json.hpp"
#include "secure/local_files.hpp"

namespace quorvelle::app::testing {
namespace {

// Runs the conversation and message commands between registered clients and checks the command's
// answer, the requests the test service logged, and the contents or local store at either end. A
// client's sent content reaches the other through the service's inbox, and each reading of an
// inbox brings what arrived since the reading before. Tests that count requests clear the log just
// before the step they measure. The store and the MLS state are looked at directly under
// `try_lock`, which works because no command is running at that moment.
class Chat : public DeliveryTest {
 public:
  // The pointers own nothing; they are taken from the references that `registered` returns.
  struct Direct {
    Client* alice;
    Client* bob;
    Uuid id;
  };
  // Alice starts a conversation with Bob, who joins from his welcome and accepts it.
  Direct direct() {
    Direct d{&registered("alice"), &registered("bob"), {}};
    // The spaces around the username are deliberate: the start succeeds only if the command trims
    // its identifier.
    auto started = d.alice->invoke("start_conversation", {{"identifier", " " + username_of(*d.bob) + " "}});
    EXPECT_TRUE(started.ok) << started.value;
    d.id = *Uuid::parse(started.value.get<std::string>());
    // Bob has to join before the tests go on, since without the group's keys he could not open
    // what Alice sends.
    EXPECT_EQ(join_from_inbox(*d.bob), 1u);
    auto accepted = d.bob->invoke("accept_conversation", {{"id", d.id.to_string()}});
    EXPECT_TRUE(accepted.ok) << accepted.value;
    return d;
  }
  // The JSON of each content the inbox brings.
  std::vector<Json> contents(Client& c) {
    std::vector<Json> out;
    // Going through text and back gives the field names as they are serialised, so a test can tell
    // a field that is absent from one that is null.
    for (const auto& e : envelopes_from_inbox(c)) out.push_back(Json::parse(json::to_text(e.content)));
    return out;
  }
  // Uses EXPECT because the fatal ASSERT macros need a function returning void; after a failure
  // the test goes on with the error value.
  static Json call(Client& c, const std::string& command, Json args) {
    auto r = c.invoke(command, std::move(args));
    EXPECT_TRUE(r.ok) << command << ": " << r.value;
    return r.value;
  }
  // The reference points into the live store and outlasts the lock taken here, so later commands
  // show through it. Bind it to a plain `auto` to keep a snapshot. `at` throws when the store has
  // no entry for the conversation.
  static const core::Conversation& history(Client& c, const Uuid& id) {
    auto held = c.core().local_state.try_lock();
    EXPECT_TRUE(held && **held);
    return (**held)->store.conversations.at(id);
  }
};

TEST_F(Chat, ADirectConversationCarriesExactlyItsContentsBothWays) {
  auto d = direct();
  const std::string id = d.id.to_string();
  EXPECT_TRUE(call(*d.alice, "send_message", {{"id", id}, {"body", "  bonjour Bob  "}}).is_null());
  auto at_bob = contents(*d.bob);
  ASSERT_EQ(at_bob.size(), 1u);
  EXPECT_EQ(at_bob[0]["t"], "text");
  EXPECT_EQ(at_bob[0]["body"], "bonjour Bob");
  // Options that were not given are left out of the content altogether; a null or false value
  // would fail here.
  for (const char* absent : {"reply_to", "forwarded", "expires_in"}) EXPECT_FALSE(at_bob[0].contains(absent)) << absent;
  const std::string first = at_bob[0]["id"];

  // The argument is spelled `replyTo` and arrives as the content field `reply_to`. An explicit
  // `forwarded: false` has to act like no argument, which is why the field must be absent at
  // Alice's end.
  call(*d.bob, "send_message", {{"id", id}, {"body", "salut"}, {"replyTo", first}, {"forwarded", false}});
  call(*d.bob, "send_message", {{"id", id}, {"body", "transféré"}, {"forwarded", true}});
  auto at_alice = contents(*d.alice);
  ASSERT_EQ(at_alice.size(), 2u);
  EXPECT_EQ(at_alice[0]["reply_to"], first);
  EXPECT_FALSE(at_alice[0].contains("forwarded"));
  EXPECT_EQ(at_alice[1]["forwarded"], true);

  call(*d.alice, "set_disappearing", {{"id", id}, {"seconds", 86400}});
  call(*d.alice, "send_message", {{"id", id}, {"body", "éphémère"}});
  at_bob = contents(*d.bob);
  ASSERT_EQ(at_bob.size(), 2u);
  // The change of setting is itself a content and arrives ahead of the text. Comparing the whole
  // object also rules out extra fields.
  EXPECT_EQ(at_bob[0], (Json{{"t", "disappearing"}, {"seconds", 86400}}));
  // The send call named no lifetime: the 86400 comes from the setting Alice's store kept.
  EXPECT_EQ(at_bob[1]["expires_in"], 86400);
  call(*d.alice, "set_disappearing", {{"id", id}, {"seconds", nullptr}});
  // Switching off is sent as an explicit null, unlike the options of a text, because leaving
  // `seconds` out would not say what changed.
  EXPECT_EQ(contents(*d.bob), std::vector<Json>{(Json{{"t", "disappearing"}, {"seconds", nullptr}})});
  EXPECT_FALSE(history(*d.alice, d.id).disappearing.has_value());
}

TEST_F(Chat, StartingAConversation) {
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  // Linked before the conversation starts, so the group must take in this second device of Alice's
  // as well.
  Client& alice2 = linked_device(alice);
  service().clear_requests();
  auto started = alice.invoke("start_conversation", {{"identifier", username_of(bob)}});
  ASSERT_TRUE(started.ok) << started.value;
  auto registration = service().requests_to("POST", "/v1/conversations");
  ASSERT_EQ(registration.size(), 1u);
  Json body = Json::parse(registration[0]["body"].get<std::string>());
  const std::string bob_device(bob.store().get(entry::device)->view());
  const std::string alice2_device(alice2.store().get(entry::device)->view());
  // Three devices are involved, but the one creating the group already holds its state and needs
  // no welcome. JSON arrays compare in order, so a swapped pair would fail too.
  EXPECT_EQ(body["welcome_devices"], (Json::array({bob_device, alice2_device}))) << "the peer's devices first, never this one";
  EXPECT_EQ(body["peer_account_id"], bob.account_id());

  // A repeat finds it: only the lookup and the list.
  service().clear_requests();
  auto again = alice.invoke("start_conversation", {{"identifier", username_of(bob)}});
  EXPECT_EQ(again.value, started.value);
  auto seen = service().requests();
  // The exact count shows that the repeat neither claims keys nor registers a second conversation.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["target"], "/v1/users/" + username_of(bob));
  EXPECT_EQ(seen[1]["target"], "/v1/conversations");

  struct Case {
    std::string identifier;
    std::string message;
    bool asks;  // whether anything reaches the service
  };
  // The inner space and the leading "@" are refused on form alone, before any request. Alice's own
  // username is well formed, so it is refused only after the service has been asked.
  const std::vector<Case> refused = {
      {"bob smith", "identifiant invalide", false},
      {"@" + username_of(bob), "identifiant invalide", false},
      {username_of(alice), "Tu ne peux pas t'écrire à toi-même.", true},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.identifier);
    service().clear_requests();
    auto r = alice.invoke("start_conversation", {{"identifier", c.identifier}});
    EXPECT_EQ(r.message(), c.message);
    EXPECT_EQ(service().requests().empty(), !c.asks);
    EXPECT_TRUE(service().requests_to("POST", "/v1/conversations").empty());
  }
}

TEST_F(Chat, AGroupWithThePeerIsNotADirectConversationAndAPeerWithoutPackagesGetsNone) {
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  Client& carol = registered("carol");
  // Has the same two members that a direct conversation would have, so a search for an existing
  // one that compared members and ignored `kind` would wrongly return this id.
  Json group{{"kind", "group"}, {"mls_group_id", base64url_encode(Bytes(16, 0x31))}, {"epoch", 1},
             {"members", Json::array({{{"account_id", alice.account_id()}}, {{"account_id", bob.account_id()}}})}};
  auto filed = call_service("POST", "/_test/conversations", group);
  auto started = alice.invoke("start_conversation", {{"identifier", username_of(bob)}});
  ASSERT_TRUE(started.ok) << started.value;
  EXPECT_NE(started.value, filed.second["id"]);

  // Uses up Carol's key packages. The loop ends at the first refusal or empty claim; the 100
  // rounds are just an upper bound.
  for (int i = 0; i < 100; ++i) {
    auto [status, claimed] = call_service("POST", "/v1/users/" + carol.account_id() + "/keys/claim", nullptr,
                                          bob.access_token());
    if (status != 200 || claimed["key_packages"].empty()) break;
  }
  std::size_t groups_before = 0;
  {
    // The block gives the lock back before the next command, which may need the MLS state itself.
    auto state = alice.core().mls_state.try_lock();
    groups_before = (***state).group_ids().size();
  }
  auto none = alice.invoke("start_conversation", {{"identifier", username_of(carol)}});
  EXPECT_EQ(none.message(), "Ce contact n'a pas encore d'appareil prêt pour le chiffrement.");
  auto state = alice.core().mls_state.try_lock();
  // The refusal has to come before the group is created, or a group belonging to no conversation
  // would stay in the state.
  EXPECT_EQ((***state).group_ids().size(), groups_before) << "no group made";
}

TEST_F(Chat, ARegistrationRefusedWithTheTokenIsRepeatedOnce) {
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  const Json refusal{{"method", "POST"}, {"path", "/v1/conversations"}, {"status", 401},
                     {"body", R"({"code":"unauthorized","message":"Jeton expiré."})"}};
  // One entry is used up per request, so the first attempt and its repeat both get the 401.
  service().script(Json::array({refusal, refusal}));
  service().clear_requests();
  auto r = alice.invoke("start_conversation", {{"identifier", username_of(bob)}});
  EXPECT_EQ(r.message(), "Jeton expiré.");
  EXPECT_EQ(service().requests_to("POST", "/v1/conversations").size(), 2u);
  // The sequence is POST, refresh, POST, then the error goes to the caller. A retry on every 401
  // would show more than one refresh.
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 1u);
}

TEST_F(Chat, AcceptingSharesTheProfileOnlyWhenThereIsAnImageAndDecliningSendsOnePost) {
  Client& alice = registered("alice");
  Client& bob = registered("bob");
  Client& carol = registered("carol");
  auto id_with = [&](Client& from, Client& to) {
    auto r = from.invoke("start_conversation", {{"identifier", username_of(to)}});
    EXPECT_TRUE(r.ok) << r.value;
    return r.value.get<std::string>();
  };
  const std::string with_bob = id_with(alice, bob);
  EXPECT_EQ(join_from_inbox(bob), 1u);
  service().clear_requests();
  ASSERT_TRUE(bob.invoke("accept_conversation", {{"id", with_bob}}).ok);
  auto seen = service().requests();
  // Bob has no avatar, so the acceptance and a new list are the whole traffic, with no delivery.
  ASSERT_EQ(seen.size(), 2u) << seen;
  EXPECT_EQ(seen[0]["target"], "/v1/conversations/" + with_bob + "/accept");
  EXPECT_EQ(seen[1]["target"], "/v1/conversations");

  // With an avatar, one "profile" delivery follows; without an MLS state it fails quietly.
  const std::string with_carol = id_with(alice, carol);
  EXPECT_EQ(join_from_inbox(carol), 1u);
  {
    // Writes a made-up image reference straight into the store: the test needs the avatar to be
    // set, not the image to exist.
    auto held = carol.core().local_state.try_lock();
    core::Store scratch;
    auto store = carol.core().account_store(**held, carol.account_id(), scratch);
    ASSERT_TRUE(store);
    (*store)->my_profile.avatar = core::BlobRef{Uuid::v4(system_random()), Bytes(32, 1), Bytes(32, 2), 100};
  }
  service().clear_requests();
  ASSERT_TRUE(carol.invoke("accept_conversation", {{"id", with_carol}}).ok);
  EXPECT_EQ(service().requests_to("POST", "/v1/deliver").size(), 1u);
  auto profile = contents(alice);
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0]["t"], "profile");

  // Dave never joins from his inbox, and his MLS state is then removed, so declining has to work
  // from the conversation id alone.
  Client& dave = registered("dave");
  const std::string with_dave = id_with(alice, dave);
  { **dave.core().mls_state.try_lock() = std::nullopt; }
  service().clear_requests();
  EXPECT_TRUE(dave.invoke("decline_conversation", {{"id", with_dave}}).ok);
  ASSERT_EQ(service().requests().size(), 1u) << "one POST and nothing else";
  EXPECT_EQ(service().requests()[0]["target"], "/v1/conversations/" + with_dave + "/decline");
  auto listed = call_service("GET", "/v1/conversations", nullptr, dave.access_token()).second;
  EXPECT_EQ(listed[0]["my_state"], "declined");
  service().clear_requests();
  // Declining is not final: the same conversation is accepted afterwards.
  EXPECT_TRUE(dave.invoke("accept_conversation", {{"id", with_dave}}).ok) << "sharing fails without a state; accepted all the same";
  EXPECT_TRUE(service().requests_to("POST", "/v1/deliver").empty());
}

TEST_F(Chat, TypingIsDeliveredAndLeavesTheHistoryAlone) {
  auto d = direct();
  const std::string id = d.id.to_string();
  call(*d.bob, "send_message", {{"id", id}, {"body", "un"}});
  EXPECT_EQ(contents(*d.alice).size(), 1u);
  // Alice's store knows the conversation once she has sent in it.
  call(*d.alice, "send_message", {{"id", id}, {"body", "deux"}});
  // `auto` makes a copy here; a reference would compare the history with itself.
  const auto before = history(*d.alice, d.id);
  const auto file = *core::e2ee_state_path(d.alice->data_dir(), d.alice->account_id());
  const auto written = std::filesystem::last_write_time(file);
  // Leaves a gap so that a rewritten file gets a visibly later time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(call(*d.alice, "send_typing", {{"id", id}, {"active", false}}).is_null());
  // Bob has not read "deux" yet, so the typing content is the last of several.
  EXPECT_EQ(contents(*d.bob).back(), (Json{{"t", "typing"}, {"active", false}}));
  EXPECT_EQ(history(*d.alice, d.id), before);
  // Even a content kept out of the history uses up a message key of the group, so the advanced
  // state has to reach the disk.
  EXPECT_GT(std::filesystem::last_write_time(file), written) << "the MLS state is written";
}

TEST_F(Chat, MessageCommandEdgeCases) {
  ManualClock fixed(1'800'000'000);
  Core::Options options;
  // The stopped clock goes to Alice alone, since it is her two texts that must share a
  // millisecond.
  options.clock = &fixed;
  Direct d{&registered("alice", options), &registered("bob"), {}};
  d.id = *Uuid::parse(d.alice->invoke("start_conversation", {{"identifier", username_of(*d.bob)}}).value.get<std::string>());
  EXPECT_EQ(join_from_inbox(*d.bob), 1u);
  const std::string id = d.id.to_string();
  Client& alice = *d.alice;
  Client& bob = *d.bob;

  // A blank body fails and keeps the draft; a sent text removes it.
  {
    auto held = alice.core().local_state.try_lock();
    core::Store scratch;
    (*alice.core().account_store(**held, alice.account_id(), scratch))->drafts[d.id] = "brouillon";
  }
  auto blank = alice.invoke("send_message", {{"id", id}, {"body", "   "}});
  EXPECT_EQ(blank.message(), "message invalide");
  {
    auto held = alice.core().local_state.try_lock();
    EXPECT_EQ((**held)->store.drafts.count(d.id), 1u);
  }
  // Two texts in one millisecond of a clock that does not move get increasing identifiers.
  call(alice, "send_message", {{"id", id}, {"body", "premier"}});
  call(alice, "send_message", {{"id", id}, {"body", "second"}});
  {
    auto held = alice.core().local_state.try_lock();
    EXPECT_EQ((**held)->store.drafts.count(d.id), 0u);
  }
  const auto& mine = history(alice, d.id).messages;
  ASSERT_EQ(mine.size(), 2u);
  // The time cannot tell the two apart, so the order has to come from the rest of the identifier.
  EXPECT_LT(mine[0].id, mine[1].id);
  auto at_bob = contents(bob);
  ASSERT_EQ(at_bob.size(), 2u);

  // Bob answers; Alice's own message is then the newest again.
  call(bob, "send_message", {{"id", id}, {"body", "réponse"}});
  auto from_bob = contents(alice);  // opened, not applied: synchronisation applies them
  ASSERT_EQ(from_bob.size(), 1u);
  const Uuid bobs = *Uuid::parse(from_bob[0]["id"].get<std::string>());
  {
    // Puts Bob's answer in by hand between Alice's two texts, under the identifier he really sent,
    // so that the later targets name a message both sides know.
    auto held = alice.core().local_state.try_lock();
    core::StoredMessage m;
    m.id = bobs;
    m.author = bob.account_id();
    m.body = "réponse";
    m.sent_at = 1'800'000'000;
    (**held)->store.conversations.at(d.id).messages.insert((**held)->store.conversations.at(d.id).messages.begin() + 1, m);
  }
  service().clear_requests();
  call(alice, "mark_read", {{"id", id}, {"receipt", false}});
  // `mine` is a live reference and now reads "premier", "réponse", "second", so `back()` is
  // Alice's own "second". With `receipt` false the marker moves and nothing is sent.
  EXPECT_EQ(history(alice, d.id).my_read_up_to, mine.back().id) << "the newest, whoever wrote it";
  EXPECT_TRUE(service().requests_to("POST", "/v1/deliver").empty());
  call(alice, "mark_read", {{"id", id}, {"receipt", true}});
  // The receipt names "réponse" and not "second": a peer is told about the newest of the peer's
  // own messages, while the local marker covers both sides.
  EXPECT_EQ(contents(bob), std::vector<Json>{(Json{{"t", "read"}, {"up_to", bobs.to_string()}})});

  // An edit of Bob's message goes out but changes nothing here; react, pin and delete apply.
  call(alice, "edit_message", {{"id", id}, {"target", bobs.to_string()}, {"body", "  modifié  "}});
  EXPECT_EQ(contents(bob), std::vector<Json>{(Json{{"t", "edit"}, {"target", bobs.to_string()}, {"body", "modifié"}})});
  // Index 1 is Bob's message; its text stays because Alice is not its author.
  EXPECT_EQ(history(alice, d.id).messages[1].body, "réponse");
  call(alice, "react", {{"id", id}, {"target", bobs.to_string()}, {"emoji", "👍"}, {"remove", false}});
  call(alice, "pin_message", {{"id", id}, {"target", bobs.to_string()}, {"pinned", true}});
  call(alice, "delete_message", {{"id", id}, {"target", mine[0].id.to_string()}});
  const auto& after = history(alice, d.id);
  EXPECT_FALSE(after.messages[1].reactions.empty());
  EXPECT_EQ(after.pinned, std::vector<Uuid>{bobs});
  // A deleted message is flagged and keeps its place, so the indexes used here still hold.
  EXPECT_TRUE(after.messages[0].deleted);
  // One content each for the reaction, the pin and the deletion.
  EXPECT_EQ(contents(bob).size(), 3u);

  // Only own messages: nothing to acknowledge. An unknown conversation: an empty entry, saved.
  Client& carol = registered("carol");
  const std::string only_mine = carol.invoke("start_conversation", {{"identifier", username_of(bob)}}).value;
  EXPECT_EQ(join_from_inbox(bob), 1u);
  call(carol, "send_message", {{"id", only_mine}, {"body", "seule"}});
  service().clear_requests();
  call(carol, "mark_read", {{"id", only_mine}, {"receipt", true}});
  EXPECT_TRUE(service().requests_to("POST", "/v1/deliver").empty());
  const Uuid unknown = Uuid::v4(system_random());
  call(carol, "mark_read", {{"id", unknown.to_string()}, {"receipt", true}});
  EXPECT_TRUE(service().requests_to("POST", "/v1/deliver").empty());
  // Loads from disk with Carol's own state key, because a look at the running client would not
  // show that the entry was saved.
  auto restarted = core::Store::load(carol.data_dir(), carol.account_id(),
                                     *load_or_create_state_key(carol.store()));
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->conversations.count(unknown), 1u);

  // Signed out: mark_read answers null, a text is refused by the send path; no file written.
  Client& nobody = new_client();
  EXPECT_TRUE(call(nobody, "mark_read", {{"id", unknown.to_string()}, {"receipt", true}}).is_null());
  EXPECT_EQ(nobody.invoke("send_message", {{"id", unknown.to_string()}, {"body", "x"}}).message(), "Non connecté.");
  // A missing directory and an empty one are both accepted; what counts is that no file was left.
  EXPECT_TRUE(!std::filesystem::exists(nobody.data_dir()) || std::filesystem::is_empty(nobody.data_dir()));
}

TEST_F(Chat, BothSidesGetTheSameSafetyNumber) {
  auto d = direct();
  auto mine = d.alice->invoke("safety_number", {{"id", d.id.to_string()}});
  ASSERT_TRUE(mine.ok) << mine.value;
  // Twelve groups of five make 60 characters.
  ASSERT_EQ(mine.value.size(), 12u);
  for (const auto& group : mine.value) EXPECT_EQ(group.get<std::string>().size(), 5u);
  auto theirs = d.bob->invoke("safety_number", {{"id", d.id.to_string()}});
  ASSERT_TRUE(theirs.ok) << theirs.value;
  // Each side computes the number from its own point of view, so the two agree only if the result
  // does not depend on who asks.
  EXPECT_EQ(mine.value, theirs.value);

  Bytes group;
  Uuid filed = file_group(*d.alice, group);
  // Refreshed first so that `filed` is in Alice's cached list. Its refusal then does not come from
  // a stale list, whereas the random id is unknown everywhere.
  ASSERT_TRUE(core::block_on(runtime(), refresh_conversations(d.alice->core())));
  for (const Uuid& id : {filed, Uuid::v4(system_random())}) {
    EXPECT_EQ(d.alice->invoke("safety_number", {{"id", id.to_string()}}).message(), "Conversation introuvable.");
  }
}

}  // namespace
}  // namespace quorvelle::app::testing
