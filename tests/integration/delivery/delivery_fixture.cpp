/*
 * Builds the accounts, linked devices and MLS groups that delivery tests start from, and reads
 * inboxes straight from the service. Commands go through a client's bridge, while group work takes
 * the MLS state of that client's Core under its lock and persists it after a change. Order
 * matters: an account is registered before a device is linked to it, a group is filed before
 * members are added, and the added clients then join from the welcome in their inbox. Reading an
 * inbox also acknowledges it, so each item is there for one reader only.
 */
#include "delivery_fixture.hpp"

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app::testing {

namespace {
// Shared by registration and login, so a further device can sign in to an account made earlier.
constexpr const char* kPassword = "un mot de passe assez long";
}

// The username is kept under the client's address, which is how linked_device and username_of find
// it again. A failed registration marks the test as failed but does not stop it.
Client& DeliveryTest::registered(const std::string& stem, Core::Options options) {
  Client& c = new_client(std::move(options));
  const std::string username = fresh_username(stem);
  auto r = c.invoke("register", {{"username", username}, {"password", kPassword}});
  EXPECT_TRUE(r.ok) << r.value;
  usernames_[&c] = username;
  return c;
}

// Login alone is not enough for encryption: the new device asks for a code, the first one approves
// it, and a single poll must then report "ready". `first` must itself come from registered() or
// from here, otherwise the username lookup throws.
Client& DeliveryTest::linked_device(Client& first, Core::Options options) {
  Client& c = new_client(std::move(options));
  auto signed_in = c.invoke("login", {{"identifier", usernames_.at(&first)}, {"password", kPassword}});
  EXPECT_TRUE(signed_in.ok) << signed_in.value;
  auto started = c.invoke("link_start");
  EXPECT_TRUE(started.ok) << started.value;
  auto approved = first.invoke("link_approve", {{"code", started.value["code"]}});
  EXPECT_TRUE(approved.ok) << approved.value;
  auto ready = c.invoke("link_poll");
  EXPECT_EQ(ready.value["e2ee"], "ready") << ready.value;
  usernames_[&c] = usernames_.at(&first);
  return c;
}

// The group id goes out through `group_id` and the conversation id is returned. The lock is only
// tried, so nothing else may hold the MLS state at this moment.
Uuid DeliveryTest::file_group(Client& owner, Bytes& group_id) {
  auto state = owner.core().mls_state.try_lock();
  EXPECT_TRUE(state && **state);
  group_id = (***state).create_group().value();
  auto token = (***state).delivery_token(group_id).value();
  // Only the hash of the delivery token is filed; the token itself does not appear in the body.
  const Bytes hash =
      core::delivery_token_hash(std::span<const std::uint8_t, core::kDeliveryTokenBytes>(token.data(), token.size()));
  const auto epoch = (***state).epoch(group_id).value();
  // Saved before the service hears of the group, so that a filed conversation has its local group
  // on record.
  EXPECT_TRUE(owner.core().persist_mls_state(**state));
  Json body{{"kind", "group"},
            {"mls_group_id", base64url_encode(group_id)},
            {"epoch", epoch},
            {"delivery_token_hash", base64url_encode(hash)},
            {"members", Json::array({{{"account_id", owner.account_id()}, {"role", "owner"}}})}};
  auto filed = call_service("POST", "/_test/conversations", body);
  EXPECT_EQ(filed.first, 200u) << filed.second;
  return *Uuid::parse(filed.second["id"].get<std::string>());
}

core::ClientResult<void> DeliveryTest::add(Client& owner, const Bytes& group_id, const Uuid& conversation,
                                           const std::vector<Client*>& accounts) {
  std::vector<std::string> ids;
  for (Client* c : accounts) ids.push_back(c->account_id());
  return add_accounts(owner, group_id, conversation, std::move(ids));
}

// Claims key packages for the accounts, then commits the addition, stopping at the first error.
// Capturing by reference works because block_on returns only once the coroutine has its result.
core::ClientResult<void> DeliveryTest::add_accounts(Client& owner, const Bytes& group_id, const Uuid& conversation,
                                                    std::vector<std::string> ids) {
  Core& core = owner.core();
  return core::block_on(runtime(), [&]() -> core::Task<core::ClientResult<void>> {
    auto api = core.api();
    // Held across both the claim and the commit, so the group cannot change between them.
    auto state = co_await core.mls_state.lock();
    auto claiming = core::claim_member_key_packages(api->get(), ids);
    auto claimed = co_await std::move(claiming);
    if (!claimed) co_return std::unexpected(claimed.error());
    auto committing = core::commit_add_members(api->get(), **state, group_id, conversation,
                                               core::group_change::AddMembers{ids}, std::move(*claimed),
                                               core.state_writer());
    co_return co_await std::move(committing);
  }());
}

DeliveryTest::Pair DeliveryTest::alice_alone_and_bob() {
  Pair p{&registered("alice"), &registered("bob"), {}, {}};
  p.conversation = file_group(*p.alice, p.group);
  return p;
}

DeliveryTest::Pair DeliveryTest::alice_and_bob() {
  Pair p = alice_alone_and_bob();
  auto added = add(*p.alice, p.group, p.conversation, {p.bob});
  EXPECT_TRUE(added) << (added ? "" : added.error().message());
  EXPECT_EQ(join_from_inbox(*p.bob), 1u);
  return p;
}

std::vector<Json> DeliveryTest::commits_sent() {
  std::vector<Json> out;
  for (const auto& r : service().requests())
    if (r["method"] == "POST" && r["target"].get<std::string>().ends_with("/commit"))
      out.push_back(Json::parse(r["body"].get<std::string>()));
  return out;
}

// Items are acknowledged only after they parse; a reply that does not parse yields an empty list
// and leaves them waiting. An empty inbox sends no acknowledgement.
std::vector<core::InboxItem> DeliveryTest::take_inbox(Client& c) {
  auto [status, items] = call_service("GET", "/v1/inbox", nullptr, c.access_token());
  EXPECT_EQ(status, 200u) << items;
  auto parsed = json::from_text<std::vector<core::InboxItem>>(items.dump());
  EXPECT_TRUE(parsed) << items;
  if (!parsed) return {};
  Json ids = Json::array();
  for (const auto& item : *parsed) ids.push_back(item.id.to_string());
  if (!ids.empty()) {
    EXPECT_EQ(call_service("POST", "/v1/inbox/ack", {{"ids", ids}}, c.access_token()).first / 100, 2u);
  }
  return std::move(*parsed);
}

// Items other than welcomes are acknowledged by take_inbox and then skipped here, so messages
// waiting beside a welcome are lost to later readers.
std::size_t DeliveryTest::join_from_inbox(Client& c) {
  std::size_t joined = 0;
  auto state = c.core().mls_state.try_lock();
  EXPECT_TRUE(state && **state);
  for (const auto& item : take_inbox(c)) {
    if (item.kind != "welcome") continue;
    auto id = (***state).join_from_welcome(item.payload);
    EXPECT_TRUE(id) << (id ? "" : id.error().text());
    if (id) ++joined;
  }
  EXPECT_TRUE(c.core().persist_mls_state(**state));
  return joined;
}

// Each item goes through the MLS state, including those that yield no message, such as welcomes.
// Items that cannot be opened are passed over without failing the test.
std::vector<core::Envelope> DeliveryTest::envelopes_from_inbox(Client& c) {
  std::vector<core::Envelope> out;
  auto items = take_inbox(c);
  auto state = c.core().mls_state.try_lock();
  EXPECT_TRUE(state && **state);
  for (const auto& item : items) {
    auto outcome = (***state).open_inbox_item(item);
    if (!outcome) continue;
    if (auto* message = std::get_if<core::InboxOutcome::Message>(&outcome->value)) out.push_back(message->envelope);
  }
  // Opening items changes the MLS state, hence the save even when no envelope came out.
  EXPECT_TRUE(c.core().persist_mls_state(**state));
  return out;
}

std::vector<std::string> DeliveryTest::texts_from_inbox(Client& c) {
  std::vector<std::string> out;
  for (const auto& envelope : envelopes_from_inbox(c))
    if (auto* t = std::get_if<core::content::Text>(&envelope.content)) out.push_back(t->body);
  return out;
}

core::Content DeliveryTest::text(const std::string& body) {
  core::content::Text t;
  t.id = Uuid::v7(system_clock(), system_random());
  t.body = body;
  return t;
}

CommandResult<void> DeliveryTest::send_text(Client& c, const Uuid& conversation, const std::string& body) {
  return core::block_on(runtime(), c.core().send_content(conversation, text(body)));
}

// Returns -1 together with a test failure when the conversation is not listed.
std::int64_t DeliveryTest::service_epoch(Client& c, const Uuid& conversation) {
  auto [status, list] = call_service("GET", "/v1/conversations", nullptr, c.access_token());
  EXPECT_EQ(status, 200u);
  for (const auto& conv : list)
    if (conv["id"] == conversation.to_string()) return conv["epoch"].get<std::int64_t>();
  ADD_FAILURE() << "conversation not listed";
  return -1;
}

// Zero covers a busy or absent state and an unknown group, but it is also the first epoch of an
// MLS group, so it proves nothing alone.
std::uint64_t DeliveryTest::local_epoch(Client& c, const Bytes& group_id) {
  auto state = c.core().mls_state.try_lock();
  if (!state || !**state) return 0;
  return (***state).epoch(group_id).value_or(0);
}

}  // namespace quorvelle::app::testing
