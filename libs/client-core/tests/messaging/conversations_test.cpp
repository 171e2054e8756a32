#include <gtest/gtest.h>

#include "quorvelle/core/messaging/conversations.hpp"
#include "quorvelle/core/messaging/requests.hpp"

namespace quorvelle::core {
namespace {

constexpr const char* kA = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr const char* kB = "0f8fad5b-d9cb-469f-a165-70867728950e";

std::string item(std::string_view id, std::string_view payload) {
  return std::string(R"({"id":")") + std::string(id) + R"(","conversation_id":")" + kB +
         R"(","kind":"welcome","payload":")" + std::string(payload) + R"(","created_at":1700000000})";
}

TEST(InboxItem, PayloadMayExceedTheUsualByteFieldLimit) {
  // A welcome for a large group is bigger than 49,152 bytes.
  const std::size_t big = 200'000;
  auto r = json::from_text<InboxItem>(item(kA, base64url_encode(Bytes(big, 7))));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->payload.size(), big);
  // ...but not without bound.
  const std::size_t max_chars = (kMaxInboxPayload * 4 + 2) / 3;
  auto at_bound = json::from_text<InboxItem>(item(kA, std::string(max_chars, 'A')));
  ASSERT_TRUE(at_bound) << at_bound.error().message;
  EXPECT_EQ(at_bound->payload.size(), kMaxInboxPayload);
  EXPECT_EQ(json::from_text<InboxItem>(item(kA, std::string(max_chars + 1, 'A'))).error().message,
            "donnée binaire trop longue");
  EXPECT_EQ(json::from_text<InboxItem>(item(kA, "AQ==")).error().message, "base64url invalide");
}

TEST(InboxReply, OneBadItemIsDroppedAloneAndStillAcknowledged) {
  const std::string reply = "[" + item(kA, "AQID") + "," +
                            // a payload that is not base64url: dropped, but its id is known
                            item(kB, "a+b") + "," +
                            // no id at all: dropped, nothing to acknowledge
                            R"({"kind":"x"},)" +
                            // array form, bad created_at
                            R"([")" + std::string(kB) + R"(",")" + kA + R"(","system","",1.5],)" + item(kB, "") + "]";
  auto batch = read_inbox_reply(reply);
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->items.size(), 2u);
  EXPECT_EQ(batch->items[0].payload, (Bytes{1, 2, 3}));
  EXPECT_TRUE(batch->items[1].payload.empty());
  EXPECT_EQ(batch->dropped, 3u);
  std::vector<std::string> acked;
  for (const auto& id : batch->ack_ids) acked.push_back(id.to_string());
  EXPECT_EQ(acked, (std::vector<std::string>{kA, kB, kB, kB}));

  EXPECT_TRUE(read_inbox_reply("[]")->items.empty());
  EXPECT_EQ(read_inbox_reply(R"({"items":[]})").error().message, "invalid type: map, expected a sequence");
  EXPECT_FALSE(read_inbox_reply("[1,"));
}

TEST(CallToken, ExtraKeysDroppedWhenWrittenBack) {
  auto t = json::from_text<CallToken>(R"({"identity":"i","url":"wss://m","token":"tok","room":"r"})");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(json::to_text(*t), R"({"url":"wss://m","token":"tok","identity":"i"})");
  EXPECT_EQ(json::from_text<CallToken>(R"({"url":"u","token":"t"})").error().message, "missing field `identity`");
  EXPECT_EQ(json::from_text<ConversationCreated>("[]").error().message,
            "invalid length 0, expected struct ConversationCreated with 1 element");
}

TEST(Enumerations, RolesAndStates) {
  EXPECT_EQ(*json::from_text<GroupRole>(R"({"admin":null})"), GroupRole::admin);
  EXPECT_EQ(json::from_text<GroupRole>(R"("Admin")").error().message,
            "unknown variant `Admin`, expected one of `owner`, `admin`, `member`");
  EXPECT_FALSE(json::from_text<GroupRole>("null"));
  EXPECT_EQ(*json::from_text<MembershipState>(R"("declined")"), MembershipState::declined);
}

TEST(RequestBodies, EveryKeyWrittenNullsIncluded) {
  const Uuid a = *Uuid::parse("67E55044-10B1-426F-9247-BB680E5FE0C8");
  const Uuid b = *Uuid::parse(kB);
  GroupCommit removal{group_change::RemoveMember{"acc"}, -3, Bytes{0xfb, 0xff}, std::nullopt, {}, Bytes{1}};
  EXPECT_EQ(json::to_text(removal),
            R"({"change":{"type":"remove_member","account_id":"acc"},"epoch":-3,"commit":"-_8","welcome":null,)"
            R"("welcome_devices":[],"delivery_token_hash":"AQ"})");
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
  EXPECT_NE(json::to_text(once).find(R"("ttl_secs":86400})"), std::string::npos);

  EXPECT_EQ(json::to_text(InboxAck{{a, b, a}}), std::string(R"({"ids":[")") + kA + R"(",")" + kB + R"(",")" + kA + R"("]})");
  EXPECT_EQ(json::to_text(SetRoleRequest{"acc", GroupRole::owner}), R"({"account_id":"acc","role":"owner"})");
  EXPECT_EQ(json::to_text(CallTokenRequest{b}), std::string(R"({"call_id":")") + kB + R"("})");
  StartConversationRequest start{"peer", Bytes{1}, Bytes{2}, Bytes{3}, {b}};
  EXPECT_EQ(json::to_text(start), std::string(R"({"peer_account_id":"peer","mls_group_id":"AQ",)") +
                                      R"("delivery_token_hash":"Ag","welcome":"Aw","welcome_devices":[")" + kB + R"("]})");
}

}  // namespace
}  // namespace quorvelle::core
