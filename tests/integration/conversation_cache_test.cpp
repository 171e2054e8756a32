// The conversation directory cache of a real Core against the test service: answered from
// memory when it can be, one list request when it cannot, kept when a refresh fails.
#include "chat/conversation_cache.hpp"
#include "client_fixture.hpp"
#include "quorvelle/core/records/auth.hpp"

namespace quorvelle::app::testing {
namespace {

class ConversationCache : public ClientTest {
 public:
  void SetUp() override {
    ClientTest::SetUp();
    account_ = std::string(31, 'c') + static_cast<char>('a' + counter_++);
    service().add_account({{"account_id", account_}, {"username", "cache." + account_.substr(28)}});
    auto tokens = json::from_text<core::SessionTokens>(service().issue_session(account_).dump());
    ASSERT_TRUE(tokens);
    core::block_on(runtime(), client().core().api()->get().store_session(std::move(*tokens)));
  }
  // Files a conversation of this account at the service; its id.
  Uuid file_conversation(const std::string& group) {
    auto r = service().call("POST", "/_test/conversations",
                            Json{{"kind", "group"},
                                 {"mls_group_id", base64url_encode(as_bytes(group))},
                                 {"members", {{{"account_id", account_}, {"role", "owner"}}}}}
                                .dump());
    return Uuid::parse(Json::parse(r.body)["id"].get<std::string>()).value();
  }
  [[nodiscard]] std::expected<Bytes, CommandError> group_of(const Uuid& id) {
    return core::block_on(runtime(), conversation_group_id(client().core(), id));
  }
  std::size_t list_requests() { return requests_to("GET", "/v1/conversations"); }

  std::string account_;
  static inline int counter_ = 0;
};

TEST_F(ConversationCache, LooksUpFromMemoryAndRefreshesAtMostOnce) {
  Uuid first = file_conversation("group-one");
  auto found = group_of(first);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(as_text(*found), "group-one");
  EXPECT_EQ(list_requests(), 1u);

  // Answered from the cache, even once the service no longer lists it.
  service().call("DELETE", "/_test/conversations/" + first.to_string());
  EXPECT_EQ(as_text(group_of(first).value()), "group-one");
  EXPECT_EQ(list_requests(), 1u);

  // Unknown here and at the service: one refresh, then not found; the cache holds the new list.
  Uuid absent = Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b").value();
  auto missing = group_of(absent);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CommandError::invalid_input("Conversation introuvable."));
  EXPECT_EQ(list_requests(), 2u);
  auto gone = group_of(first);
  ASSERT_FALSE(gone);  // the fresh (empty) list replaced the old content
  EXPECT_EQ(list_requests(), 3u);
}

TEST_F(ConversationCache, ALaterRecordOfTheSameIdWinsAndLockingEmptiesTheCache) {
  Uuid id = file_conversation("first");
  std::string token = service().issue_session(account_)["access_token"];
  auto listed = service().call("GET", "/v1/conversations", "", token);
  Json list = Json::parse(listed.body);
  ASSERT_EQ(list.size(), 1u);
  Json later = list[0];
  later["mls_group_id"] = base64url_encode(as_bytes(std::string("later")));
  list.push_back(later);
  service().script({{"method", "GET"}, {"path", "/v1/conversations"}, {"status", 200}, {"body", list.dump()}});
  auto refreshed = core::block_on(runtime(), refresh_conversations(client().core()));
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_EQ(refreshed->size(), 2u);  // the list as the service sent it
  EXPECT_EQ(as_text(group_of(id).value()), "later");

  core::block_on(runtime(), client().core().wipe_memory());
  auto cache = client().core().conversation_cache.try_lock();  // nothing else runs now
  ASSERT_TRUE(cache);
  EXPECT_TRUE((**cache).empty());
}

TEST_F(ConversationCache, AFailedRefreshKeepsWhatWasCached) {
  Uuid id = file_conversation("kept");
  ASSERT_TRUE(core::block_on(runtime(), refresh_conversations(client().core())));
  // curl sends a request again once when a kept-alive connection turns out closed: drop both.
  Json drop = {{"method", "GET"}, {"path", "/v1/conversations"}, {"drop", true}};
  service().script(Json::array({drop, drop}));
  auto failed = core::block_on(runtime(), refresh_conversations(client().core()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "network");
  EXPECT_EQ(failed.error().message, "serveur injoignable");
  EXPECT_EQ(as_text(group_of(id).value()), "kept");

  service().script({{"method", "GET"}, {"path", "/v1/conversations"}, {"status", 200}, {"body", ""}});
  auto empty_body = core::block_on(runtime(), refresh_conversations(client().core()));
  ASSERT_FALSE(empty_body);
  EXPECT_EQ(empty_body.error().code, "protocol");

  // Signed out: "non connecté", nothing sent.
  core::block_on(runtime(), client().core().api()->get().store_session(std::nullopt));
  service().clear_requests();
  auto signed_out = core::block_on(runtime(), refresh_conversations(client().core()));
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code, "unauthorized");
  EXPECT_EQ(list_requests(), 0u);
}

}  // namespace
}  // namespace quorvelle::app::testing
