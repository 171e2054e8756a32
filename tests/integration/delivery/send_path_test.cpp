// The send path and the group changes between real clients: sealed for the group, delivered with
// its token through the test service, opened by the other members.
#include "delivery_fixture.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "quorvelle/base/texts.hpp"

namespace quorvelle::app::testing {
namespace {

class SendPath : public DeliveryTest {
 public:
  Pair pair() { return alice_and_bob(); }
  std::vector<Json> deliveries() {
    std::vector<Json> out;
    for (const auto& r : service().requests_to("POST", "/v1/deliver")) out.push_back(Json::parse(r["body"].get<std::string>()));
    return out;
  }
  static void set_delay(Client& c, const Uuid& conversation, std::optional<std::uint32_t> seconds) {
    auto held = c.core().local_state.try_lock();
    ASSERT_TRUE(held);
    core::Store scratch;
    auto store = c.core().account_store(**held, c.account_id(), scratch);
    ASSERT_TRUE(store);
    (*store)->conversations[conversation].disappearing = seconds;
  }
};

TEST_F(SendPath, AMemberAddedByACommitOpensWhatTheSendPathDelivers) {
  auto p = pair();
  EXPECT_EQ(service_epoch(*p.alice, p.conversation), 1);
  ASSERT_TRUE(send_text(*p.alice, p.conversation, "bonjour Bob"));
  set_delay(*p.alice, p.conversation, 3600);
  ASSERT_TRUE(send_text(*p.alice, p.conversation, "éphémère"));
  EXPECT_EQ(texts_from_inbox(*p.bob), (std::vector<std::string>{"bonjour Bob", "éphémère"}));

  auto sent = deliveries();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0]["ttl_secs"].is_null());
  EXPECT_EQ(sent[1]["ttl_secs"], 3600);
  EXPECT_EQ(sent[0]["conversation_id"], p.conversation.to_string());
  for (const auto& r : service().requests_to("POST", "/v1/deliver")) EXPECT_TRUE(r["authorization"].get<std::string>().empty());

  // Both are in Alice's history as hers, and her state file holds the used generations.
  auto held = p.alice->core().local_state.try_lock();
  ASSERT_TRUE(held && **held);
  const auto& messages = (**held)->store.conversations.at(p.conversation).messages;
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_TRUE(messages[0].mine);
  EXPECT_EQ(messages[1].body, "éphémère");
}

TEST_F(SendPath, EdgeCasesOfTheDelivery) {
  auto p = pair();
  auto history_size = [&] {
    auto held = p.alice->core().local_state.try_lock();
    if (!held || !**held) return std::size_t{0};
    auto it = (**held)->store.conversations.find(p.conversation);
    return it == (**held)->store.conversations.end() ? std::size_t{0} : it->second.messages.size();
  };

  // A typing notice goes out like any content, leaves no trace, and the state is still saved.
  service().clear_requests();
  auto typing = core::block_on(runtime(), p.alice->core().send_content(p.conversation, core::content::Typing{true}));
  ASSERT_TRUE(typing) << typing.error().message;
  EXPECT_EQ(deliveries().size(), 1u);
  EXPECT_EQ(history_size(), 0u);

  struct Case {
    std::string name;
    Json reply;
    std::string code;
    std::string message;
    bool recorded;
  };
  const std::vector<Case> cases = {
      {"401 is final", {{"status", 401}, {"body", R"({"code":"unauthorized","message":"Jeton refusé."})"}},
       "unauthorized", "Jeton refusé.", false},
      {"2xx null passes", {{"status", 200}, {"body", "null"}}, "", "", true},
      {"2xx {} is unexpected", {{"status", 200}, {"body", "{}"}}, "protocol", "réponse inattendue du serveur", false},
      {"a page that is no error body", {{"status", 502}, {"body", "<html>"}}, "unknown", "erreur 502", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().clear_requests();
    const std::size_t before = history_size();
    Json script = c.reply;
    script["method"] = "POST";
    script["path"] = "/v1/deliver";
    service().script(script);
    auto sent = send_text(*p.alice, p.conversation, c.name);
    EXPECT_EQ(deliveries().size(), 1u) << "sent once, never repeated";
    EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 0u);
    if (c.code.empty()) {
      EXPECT_TRUE(sent) << sent.error().message;
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().code, c.code);
      EXPECT_EQ(sent.error().message, c.message);
    }
    EXPECT_EQ(history_size(), before + (c.recorded ? 1 : 0));
  }
  // Bob never saw the scripted ones (the route did not run), but the generations they used are
  // skipped over: the next message still opens.
  ASSERT_TRUE(send_text(*p.alice, p.conversation, "après les refus"));
  auto texts = texts_from_inbox(*p.bob);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "après les refus");
}

TEST_F(SendPath, NoGroupNoStateAndConcurrentSends) {
  auto p = pair();
  // The service lists a conversation whose group this device does not hold.
  Json body{{"kind", "group"}, {"mls_group_id", base64url_encode(Bytes(16, 0x77))}, {"epoch", 1},
            {"members", Json::array({{{"account_id", p.alice->account_id()}}})}};
  auto other = *Uuid::parse(call_service("POST", "/_test/conversations", body).second["id"].get<std::string>());
  auto unknown = send_text(*p.alice, other, "x");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "groupe inconnu");

  // Not listed at all, after one refresh.
  auto missing = send_text(*p.alice, Uuid::v4(system_random()), "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, texts::conversation_not_found);

  // Two sends at once are sealed and delivered one after the other.
  auto first = boost::asio::co_spawn(runtime().executor(), p.alice->core().send_content(p.conversation, text("un")),
                                     boost::asio::use_future);
  auto second = boost::asio::co_spawn(runtime().executor(), p.alice->core().send_content(p.conversation, text("deux")),
                                      boost::asio::use_future);
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  auto texts = texts_from_inbox(*p.bob);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"deux", "un"}));

  // Without an MLS state, after the conversation was looked up.
  { **p.alice->core().mls_state.try_lock() = std::nullopt; }
  auto not_ready = send_text(*p.alice, p.conversation, "x");
  ASSERT_FALSE(not_ready);
  EXPECT_EQ(not_ready.error().message, "Chiffrement pas prêt.");
}

// The app locks while a send waits for the MLS state: the state cannot be written, so nothing is
// delivered.
TEST_F(SendPath, ALockMidSendDeliversNothing) {
  auto p = pair();
  ASSERT_TRUE(send_text(*p.alice, p.conversation, "avant le verrouillage"));  // the conversation is cached
  ASSERT_TRUE(p.alice->store().enable_lock("123456", 0));
  service().clear_requests();
  std::future<CommandResult<void>> sending;
  {
    auto held = p.alice->core().mls_state.try_lock();
    ASSERT_TRUE(held);
    sending = boost::asio::co_spawn(runtime().executor(),
                                    p.alice->core().send_content(p.conversation, text("pendant")),
                                    boost::asio::use_future);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.alice->store().lock();
  }
  auto sent = sending.get();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code, "locked");
  EXPECT_TRUE(deliveries().empty());
}

TEST_F(SendPath, RequireSessionLeavesTheGate) {
  Client& signed_out = new_client();
  auto none = core::block_on(runtime(), signed_out.core().require_session());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "Non connecté.");
  Client& alice = registered("gate");
  auto account = core::block_on(runtime(), alice.core().require_session());
  ASSERT_TRUE(account);
  EXPECT_EQ(*account, alice.account_id());
  EXPECT_TRUE(alice.core().lock_gate().is_idle());
  EXPECT_TRUE(signed_out.core().lock_gate().is_idle());
}

}  // namespace
}  // namespace quorvelle::app::testing
