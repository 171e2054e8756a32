/*
 * Checks the JSON exchanged with the service about conversations: inbox items, call tokens, group
 * roles, request bodies and conversation details. Replies are read from literal text and compared
 * by value or error message, while requests are built as values and compared with their exact
 * output. An inbox reply is read item by item, so a bad entry costs only itself, and the ids to
 * acknowledge are gathered separately from the items kept. Several tests turn on the difference
 * between a key left out, a null and an empty value.
 */
#include <gtest/gtest.h>

#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/requests.hpp"

namespace quorvelle::core {
namespace {

constexpr const char* kA = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kB = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The payload goes in as given, so callers can pass text that is not base64url. The id must stay
// the first key after the brace, because one test inserts another key at index 1. The conversation
// id is fixed to kB, even for items whose own id is kB.
std::string item(std::string_view id, std::string_view payload) {
  return std::string(R"({"id":")") + std::string(id) + R"(","conversation_id":")" + kB +
         R"(","kind":"welcome","payload":")" + std::string(payload) + R"(","created_at":1700000000})";
}

TEST(InboxItem, PayloadMayExceedTheUsualByteFieldLimit) {
  // A welcome for a large group is bigger than 49,152 bytes.
  const std::size_t big = 200'000;
  auto r = json::from_text<InboxItem>(item(kA, base64url_encode(Bytes(big, 7))));
  ASSERT_TRUE(r) << r.error().message;
  // Rounds n * 4 / 3 up, the unpadded base64 length of n bytes: 1 byte gives 6 / 3 = 2 characters,
  // 2 bytes give 10 / 3 = 3, and 3 bytes give 14 / 3 = 4.
  EXPECT_EQ(r->payload.size(), big);
  // ...but not without bound.
  const std::size_t max_chars = (kMaxInboxPayload * 4 + 2) / 3;
  // A run of "A" decodes to zero bits throughout, so any length that base64 allows is valid text
  // and the size alone decides.
  auto at_bound = json::from_text<InboxItem>(item(kA, std::string(max_chars, 'A')));
  ASSERT_TRUE(at_bound) << at_bound.error().message;
  EXPECT_EQ(at_bound->payload.size(), kMaxInboxPayload);
  EXPECT_EQ(json::from_text<InboxItem>(item(kA, std::string(max_chars + 1, 'A'))).error().message,
            "donnée binaire trop longue");
  EXPECT_EQ(json::from_text<InboxItem>(item(kA, "AQ==")).error().message, "base64url invalide");
}

TEST(InboxReply, OneBadItemIsDroppedAloneAndStillAcknowledged) {
  // Six entries: the first and last are good, the four between them each fail in a different way.
  // Inserting a second "kind" right after the opening brace gives the fifth its duplicate key.
  const std::string reply = "[" + item(kA, "AQID") + "," +
                            // a payload that is not base64url: dropped, but its id is known
                            item(kB, "a+b") + "," +
                            // no id at all: dropped, nothing to acknowledge
                            R"({"kind":"x"},)" +
                            // array form, bad created_at
                            R"([")" + std::string(kB) + R"(",")" + kA + R"(","system","",1.5],)" +
                            // a field given twice: dropped alone, not the whole reply
                            item(kA, "AQID").insert(1, R"("kind":"system",)") + "," + item(kB, "") + "]";
  auto batch = read_inbox_reply(reply);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->items.size(), 2u);
  EXPECT_EQ(batch->items[0].payload, (Bytes{1, 2, 3}));
  EXPECT_TRUE(batch->items[1].payload.empty());
  EXPECT_EQ(batch->dropped, 4u);
  std::vector<std::string> acked;
  for (const auto& id : batch->ack_ids) acked.push_back(id.to_string());
  // One id for each entry whose id could be read, kept or dropped, in reply order. The third entry
  // has none, so six entries give five ids. Acknowledging bad entries matters, since an unreadable
  // one could otherwise be delivered again.
  EXPECT_EQ(acked, (std::vector<std::string>{kA, kB, kB, kA, kB}));

  EXPECT_TRUE(read_inbox_reply("[]")->items.empty());
  // Tolerance covers single entries only. A reply that is not a list, or whose JSON breaks off,
  // fails as a whole and gives no batch to acknowledge.
  EXPECT_EQ(read_inbox_reply(R"({"items":[]})").error().message, "invalid type: map, expected a sequence");
  EXPECT_FALSE(read_inbox_reply("[1,"));
}

TEST(InboxReply, AWellFormedReplyKeepsEveryItemInOrder) {
  // Object and array forms side by side, and an item repeated by the service: all kept, in order,
  // each acknowledged once per appearance.
  const std::string reply = "[" + item(kB, "AQID") + "," + R"([")" + std::string(kA) + R"(",")" + kB +
                            R"(","system","BA",1700000001],)" + item(kB, "AQID") + "]";
  auto batch = read_inbox_reply(reply);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->items.size(), 3u);
  EXPECT_EQ(batch->items[1].id.to_string(), kA);
  EXPECT_EQ(batch->items[1].kind, "system");
  // "BA" is 1 then 0 in base64, that is 000001 000000, whose first eight bits are 4.
  EXPECT_EQ(batch->items[1].payload, (Bytes{4}));
  EXPECT_EQ(batch->items[1].created_at, 1700000001);
  EXPECT_EQ(batch->items[2].payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(batch->dropped, 0u);
  std::vector<std::string> acked;
  for (const auto& id : batch->ack_ids) acked.push_back(id.to_string());
  // The repeated id appears twice, so nothing is merged on the way; a caller that wants each item
  // once must look for repeats itself.
  EXPECT_EQ(acked, (std::vector<std::string>{kB, kA, kB}));
}

TEST(CallToken, ExtraKeysDroppedWhenWrittenBack) {
  // The keys come in a different order from the one written, and "room" is unknown. The output
  // shows a fixed order and no trace of the extra key.
  auto t = json::from_text<CallToken>(R"({"identity":"i","url":"wss://m","token":"tok","room":"r"})");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(json::to_text(*t), R"({"url":"wss://m","token":"tok","identity":"i"})");
  EXPECT_EQ(json::from_text<CallToken>(R"({"url":"u","token":"t"})").error().message, "missing field `identity`");
  EXPECT_EQ(json::from_text<ConversationCreated>("[]").error().message,
            "invalid length 0, expected struct ConversationCreated with 1 element");
}

TEST(Enumerations, RolesAndStates) {
  // A variant may be given as a plain string or as an object whose one key is the name and whose
  // value is null. Names are case-sensitive, and a bare null is not a role.
  EXPECT_EQ(*json::from_text<GroupRole>(R"({"admin":null})"), GroupRole::admin);
  EXPECT_EQ(json::from_text<GroupRole>(R"("Admin")").error().message,
            "unknown variant `Admin`, expected one of `owner`, `admin`, `member`");
  EXPECT_FALSE(json::from_text<GroupRole>("null"));
  EXPECT_EQ(*json::from_text<MembershipState>(R"("declined")"), MembershipState::declined);
}

TEST(RequestBodies, EveryKeyWrittenNullsIncluded) {
  // Given in upper case but expected as kA below, so this also covers lower-case output.
  const Uuid a = *Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  const Uuid b = *Uuid::parse(kB);
  // An absent welcome is written as null. The commit bytes fb ff become "-_8", which uses both
  // characters that set base64url apart from the standard alphabet, without padding.
  GroupCommit removal{group_change::RemoveMember{"acc"}, -3, Bytes{0xfb, 0xff}, std::nullopt, {}, Bytes{1}};
  EXPECT_EQ(json::to_text(removal),
            R"({"change":{"type":"remove_member","account_id":"acc"},"epoch":-3,"commit":"-_8","welcome":null,)"
            R"("welcome_devices":[],"delivery_token_hash":"AQ"})");
  // The empty commit comes out as "", not null: empty bytes and no bytes are different values on
  // the wire.
  GroupCommit add{group_change::AddMembers{{"x", "y"}}, 4, Bytes{}, Bytes{2}, {a, b}, Bytes{}};
  EXPECT_EQ(json::to_text(add), std::string(R"({"change":{"type":"add_members","account_ids":["x","y"]},"epoch":4,)") +
                                    R"("commit":"","welcome":"Ag","welcome_devices":[")" + kA + R"(",")" + kB +
                                    R"("],"delivery_token_hash":""})");
  EXPECT_EQ(json::to_text(GroupChange{group_change::None{}}), R"({"type":"none"})");
  EXPECT_EQ(json::to_text(GroupChange{group_change::AddMyDevices{}}), R"({"type":"add_my_devices"})");

  DeliverRequest once{a, Bytes{1}, Bytes{2}, std::nullopt};
  EXPECT_EQ(json::to_text(once), std::string(R"({"conversation_id":")") + kA +
                                     R"(","delivery_token":"AQ","payload":"Ag","ttl_secs":null})");
  once.ttl_secs = 86400;
  // The closing brace in the searched text also pins the number as the last key, with nothing
  // after it.
  EXPECT_NE(json::to_text(once).find(R"("ttl_secs":86400})"), std::string::npos);

  // The repeated id is written twice, so a batch's ids can be passed on as they were collected.
  EXPECT_EQ(json::to_text(InboxAck{{a, b, a}}), std::string(R"({"ids":[")") + kA + R"(",")" + kB + R"(",")" + kA + R"("]})");
  EXPECT_EQ(json::to_text(SetRoleRequest{"acc", GroupRole::owner}), R"({"account_id":"acc","role":"owner"})");
  EXPECT_EQ(json::to_text(CallTokenRequest{b}), std::string(R"({"call_id":")") + kB + R"("})");
  StartConversationRequest start{"peer", Bytes{1}, Bytes{2}, Bytes{3}, {b}};
  EXPECT_EQ(json::to_text(start), std::string(R"({"peer_account_id":"peer","mls_group_id":"AQ",)") +
                                      R"("delivery_token_hash":"Ag","welcome":"Aw","welcome_devices":[")" + kB + R"("]})");
}

}  // namespace
}  // namespace quorvelle::core

namespace quorvelle::core {
namespace {

// The extra text goes between two required keys, so it must be empty or start with a comma. The
// braced upper-case id checks that other spellings of a UUID are read. The constants above are
// still in reach, since unnamed namespace blocks within one enclosing namespace are the same
// namespace.
std::string info_json(std::string_view extra) {
  return std::string(R"({"id":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","kind":"direct","mls_group_id":"AQID","epoch":-1,)") +
         R"("my_state":"active")" + std::string(extra) + R"(,"created_at":1700000000})";
}

TEST(ConversationInfo, DefaultsNullsAndRanges) {
  auto bare = json::from_text<ConversationInfo>(info_json(""));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ(bare->id.to_string(), kA);
  EXPECT_EQ(bare->epoch, -1);
  // A role left out falls back to member, while an explicit null is refused in the cases below.
  EXPECT_EQ(bare->my_role, GroupRole::member);
  EXPECT_FALSE(bare->peer);
  EXPECT_FALSE(bare->peer_state);
  EXPECT_TRUE(bare->members.empty());
  EXPECT_FALSE(bare->community_id);
  EXPECT_FALSE(bare->is_group());

  struct Case {
    std::string extra;
    std::string error;
  };
  // Null is accepted where the value is optional, as with the peer, its state and the community.
  // Role and members have a default instead, which applies when the key is missing and not when it
  // is null. An error inside a nested profile or member surfaces with its own message and fails
  // the whole conversation.
  const Case cases[] = {
      {R"(,"peer":null,"peer_state":null,"community_id":null)", ""},
      {R"(,"my_role":null)", "invalid type: null, expected enum GroupRole"},
      {R"(,"members":null)", "invalid type: null, expected a sequence"},
      {R"(,"epoch2":{"x":[1]},"peer_state":{"request":null})", ""},
      {R"(,"peer":{"account_id":"bob"})", "missing field `username`"},
      {R"(,"members":[{"profile":{"account_id":"bob","username":"bob"},"role":"Admin","state":"active"}])",
       "unknown variant `Admin`, expected one of `owner`, `admin`, `member`"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<ConversationInfo>(info_json(c.extra));
    EXPECT_EQ(r ? std::string() : r.error().message, c.error) << c.extra;
  }
  EXPECT_EQ(json::from_text<ConversationInfo>(
                R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"group","mls_group_id":"","epoch":1.0,"my_state":"active","created_at":0})")
                .error()
                .message,
            "invalid type: floating point `1.0`, expected i64");
  // 9223372036854775808 is 2^63, one more than an i64 can hold, so it has to be refused rather
  // than wrap to a negative time.
  EXPECT_EQ(json::from_text<ConversationInfo>(
                R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"group","mls_group_id":"","epoch":0,"my_state":"active","created_at":9223372036854775808})")
                .error()
                .message,
            "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(json::from_text<ConversationInfo>(R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","group","",0,"active"])")
                .error()
                .message,
            "invalid length 5, expected struct ConversationInfo with 11 elements");
  auto group = json::from_text<std::vector<ConversationInfo>>(
      R"([{"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","kind":"group","mls_group_id":"","epoch":0,"my_state":"active","created_at":0}])");
  ASSERT_TRUE(group) << group.error().message;
  EXPECT_TRUE((*group)[0].is_group());
}

TEST(GroupMember, WrittenWithTheProfileWriterAndLookedUpExactly) {
  auto m = json::from_text<GroupMember>(
      R"({"state":"request","role":{"admin":null},"profile":{"account_id":"bob","username":"b","bio":null,"extra":1}})");
  ASSERT_TRUE(m) << m.error().message;
  // Optional profile fields are written as null rather than left out, and the unknown key is gone.
  // Key order follows the writer, not the input, where "state" came first.
  EXPECT_EQ(json::to_text(*m),
            R"({"profile":{"account_id":"bob","username":"b","display_name":null,"bio":null,"status_text":null},)"
            R"("role":"admin","state":"request"})");
  EXPECT_EQ(json::from_text<GroupMember>(R"([{"account_id":"a","username":"u"},"member"])").error().message,
            "invalid length 2, expected struct GroupMember with 3 elements");

  // Sets just the account and role that the lookup depends on, and leaves the rest at its
  // defaults.
  auto member = [](std::string account, GroupRole role) {
    GroupMember g;
    g.profile.account_id = std::move(account);
    g.role = role;
    return g;
  };
  const std::vector<GroupMember> members{member("bob", GroupRole::admin), member("ann", GroupRole::owner),
                                         member("bob", GroupRole::member)};
  EXPECT_EQ(member_role({}, "bob"), std::nullopt);
  // "bob" is listed twice, as admin and later as member, and the first entry wins. Reordering the
  // list would change the answer.
  EXPECT_EQ(member_role(members, "bob"), GroupRole::admin);
  // Account ids are compared exactly, so a difference in case means no match.
  EXPECT_EQ(member_role(members, "Bob"), std::nullopt);
  EXPECT_EQ(member_role(members, "ann"), GroupRole::owner);
}

}  // namespace
}  // namespace quorvelle::core
