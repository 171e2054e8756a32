// The communities area of the test service over HTTP: the permission bits, membership and the
// search of public communities, channels, pages of channel messages with reactions per account,
// leaving with the community's conversations, and the notices on the members' sockets.
#include <gtest/gtest.h>

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "quorvelle/base/bytes.hpp"
#include "service_accounts.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace quorvelle::testservice {
namespace {

// Drives communities through JSON calls from several accounts and checks both the replies and what
// other members get to see. The static helpers make a community, a channel or a message and hand
// back its id, which the tests put into later request paths; page() reads messages back. Two tests
// run tables of requests in order, where later rows depend on what earlier rows changed or left
// alone. The last two tests also hold notice sockets open and match each change with the next
// frame on the right member's socket.
class Communities : public ServiceAccountsTest {
 protected:
  // A community of `owner`'s; its id.
  static std::string create(const TestAccount& owner, const std::string& name, bool is_public = true,
                            json description = nullptr) {
    // The default description arrives here as JSON null, so the field is sent even when the caller
    // gives none.
    auto r = call("POST", "/v1/communities", owner.token(),
                  {{"name", name}, {"description", description}, {"is_public", is_public}});
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.body.value("id", "");
  }
  static std::string channel(const TestAccount& a, const std::string& community, const std::string& name) {
    auto r = call("POST", "/v1/communities/" + community + "/channels", a.token(), {{"name", name}, {"topic", nullptr}});
    EXPECT_EQ(r.status, 200u) << r.body;
    // The id of a channel comes under "channel_id", unlike those of communities and messages,
    // which come under "id".
    return r.body.value("channel_id", "");
  }
  // Posts as `a`, who needs access to the channel, and returns the message id that edits,
  // reactions, pins and paging take.
  static std::string post(const TestAccount& a, const std::string& ch, const std::string& body) {
    auto r = call("POST", "/v1/channels/" + ch + "/messages", a.token(), {{"body", body}, {"reply_to", nullptr}});
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.body.value("id", "");
  }
  // Without `before` this is the newest page; with it, the page of messages that precede that id.
  // The result is a JSON array, oldest message first.
  static json page(const TestAccount& a, const std::string& ch, const std::string& before = {}) {
    auto r = call("GET", "/v1/channels/" + ch + "/messages" + (before.empty() ? "" : "?before=" + before), a.token());
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.body;
  }
};

TEST_F(Communities, TheOwnerHoldsEveryPermissionAndMembersTheDefaultRole) {
  auto owner = make_account(), member = make_account(), outsider = make_account();
  auto id = create(owner, "Jardins", true, "Plantes");
  auto detail = call("GET", "/v1/communities/" + id, owner.token());
  ASSERT_EQ(detail.status, 200u);
  EXPECT_EQ(detail.body["is_owner"], true);
  // 1023 is 2^10 - 1, the ten lowest bits all set.
  EXPECT_EQ(detail.body["my_permissions"], 1023);
  EXPECT_EQ(detail.body["description"], "Plantes");
  ASSERT_EQ(detail.body["roles"].size(), 1u);
  EXPECT_EQ(detail.body["roles"][0]["is_default"], true);
  auto ch = channel(owner, id, "général");

  // Joining answers with the community as the joiner sees it, so the count already includes the
  // new member and the permissions are the member's own.
  auto joined = call("POST", "/v1/communities/" + id + "/join", member.token());
  ASSERT_EQ(joined.status, 200u);
  EXPECT_EQ(joined.body["member_count"], 2);
  EXPECT_EQ(joined.body["is_owner"], false);
  const std::int64_t bits = joined.body["my_permissions"];
  EXPECT_EQ(bits & 4, 0) << "no manage messages by default";
  EXPECT_NE(bits & 2, 0);

  // One message from each side: the table needs a message that is another's for the member and one
  // that is another's for the owner.
  auto mine = post(member, ch, "bonjour");
  auto theirs = post(owner, ch, "salut");
  // `who` points at the accounts above, which outlive the table. An empty `code` marks a row that
  // should succeed and has no error code to compare.
  struct Case {
    const char* what;
    const TestAccount* who;
    std::string method, target;
    json body;
    unsigned status;
    std::string code;
  };
  const std::string base = "/v1/communities/" + id;
  // The rows run in order on the same community. The refused edit and delete must leave both
  // messages as they were, and the author's edit has to come before the owner's delete of that
  // message, so that it ends up both edited and deleted.
  const Case cases[] = {
      {"a member changes the community", &member, "PATCH", base, {{"name", "x"}}, 403, "forbidden"},
      {"a member makes a channel", &member, "POST", base + "/channels", {{"name", "x"}, {"topic", nullptr}}, 403, "forbidden"},
      {"a member renames a channel", &member, "PATCH", base + "/channels/" + ch, {{"name", "x"}}, 403, "forbidden"},
      {"a member deletes the community", &member, "DELETE", base, nullptr, 403, "forbidden"},
      {"a member deletes another's message", &member, "DELETE", "/v1/channels/" + ch + "/messages/" + theirs, nullptr, 403, "forbidden"},
      {"the owner edits another's message", &owner, "PATCH", "/v1/channels/" + ch + "/messages/" + mine, {{"body", "x"}}, 403, "forbidden"},
      {"an outsider reads the channel", &outsider, "GET", "/v1/channels/" + ch + "/messages", nullptr, 403, "forbidden"},
      {"an outsider opens the community", &outsider, "GET", base, nullptr, 403, "forbidden"},
      {"an unknown community", &owner, "GET", "/v1/communities/0190a0b0-1111-7000-8000-000000000000", nullptr, 404, "not_found"},
      {"a blank channel name", &owner, "POST", base + "/channels", {{"name", "   "}, {"topic", nullptr}}, 400, "invalid_request"},
      {"an empty message", &member, "POST", "/v1/channels/" + ch + "/messages", {{"body", ""}, {"reply_to", nullptr}}, 400, "invalid_request"},
      {"the author edits", &member, "PATCH", "/v1/channels/" + ch + "/messages/" + mine, {{"body", "bonsoir"}}, 204, ""},
      {"the owner deletes another's message", &owner, "DELETE", "/v1/channels/" + ch + "/messages/" + mine, nullptr, 204, ""},
      {"the owner changes the community", &owner, "PATCH", base, {{"description", nullptr}}, 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call(c.method, c.target, c.who->token(), c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (!c.code.empty()) {
      EXPECT_EQ(r.body["code"], c.code);
    }
  }
  // Still two messages: the refused empty one added nothing, and a deleted one keeps its place in
  // the page with its flags and an empty body. The first is the member's "bonjour", edited to
  // "bonsoir" and then deleted; the second is the owner's, which the member failed to delete.
  auto messages = page(owner, ch);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["deleted"], true);
  EXPECT_EQ(messages[0]["edited"], true);
  EXPECT_EQ(messages[0]["body"], "");
  EXPECT_EQ(messages[1]["author"]["account_id"], owner.id);
  // An explicit null in the PATCH clears the description, which was "Plantes".
  EXPECT_EQ(call("GET", base, owner.token()).body["description"], nullptr);
}

TEST_F(Communities, ExploreJoinAndLeave) {
  auto owner = make_account(), visitor = make_account();
  auto open = create(owner, "Club Échecs & Dames");
  auto closed = create(owner, "Club privé", false);
  // Returns the matching names among this test's two communities only, because the service is
  // shared and a search may also find those of other tests. The caller must percent-encode `q`, as
  // it goes into the target unchanged.
  auto names = [&](const std::string& q) {
    auto r = call("GET", "/v1/explore?q=" + q, visitor.token());
    EXPECT_EQ(r.status, 200u);
    std::vector<std::string> out;
    for (const auto& p : r.body)
      if (p["community_id"] == open || p["community_id"] == closed) out.push_back(p["name"]);
    return out;
  };
  // Decodes to "club Échecs &": the lower-case "club" still finds "Club", and the ampersand has to
  // be sent as %26 or it would end the parameter.
  EXPECT_EQ(names("club%20%C3%89checs%20%26"), std::vector<std::string>{"Club Échecs & Dames"});
  EXPECT_EQ(names(""), std::vector<std::string>{"Club Échecs & Dames"}) << "private ones are never found";
  EXPECT_EQ(names("tennis"), std::vector<std::string>{});
  // A private community cannot be joined even by someone who knows its id.
  EXPECT_EQ(call("POST", "/v1/communities/" + closed + "/join", visitor.token()).status, 403u);

  ASSERT_EQ(call("POST", "/v1/communities/" + open + "/join", visitor.token()).status, 200u);
  auto found = call("GET", "/v1/explore?q=Dames", visitor.token()).body;
  // Unlike names(), this counts every result, so no other public community on the same service may
  // match "Dames".
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["already_member"], true);
  // The flag belongs to the account that asks: a fresh account gets false for the same community.
  EXPECT_EQ(call("GET", "/v1/explore?q=Dames", make_account().token()).body[0]["already_member"], false);

  // A conversation of the community (a private channel's) loses the leaver; the others learn it.
  auto conv = call("POST", "/_test/conversations", {},
                   {{"kind", "group"}, {"mls_group_id", base64url_encode(as_bytes(std::string_view("g")))},
                    {"community_id", open},
                    {"members", {{{"account_id", owner.id}, {"role", "owner"}}, {{"account_id", visitor.id}}}}});
  // The test control made this conversation with the community's id on it, which is what ties it
  // to the leaving below.
  ASSERT_EQ(conv.status, 200u);
  EXPECT_EQ(call("GET", "/v1/conversations", visitor.token()).body.size(), 1u);
  // Tried while the visitor is still a member, and the refusal changes nothing for the steps that
  // follow.
  EXPECT_EQ(call("POST", "/v1/communities/" + open + "/leave", owner.token()).status, 409u) << "the owner stays";
  EXPECT_EQ(call("POST", "/v1/communities/" + open + "/leave", visitor.token()).status, 204u);
  // Leaving the community was the only request made, yet the conversation has gone from the
  // visitor's list too.
  EXPECT_EQ(call("GET", "/v1/conversations", visitor.token()).body, json::array());
  auto items = call("GET", "/v1/inbox", owner.token()).body;
  // Exactly one item: the owner is told once of the departure, by a system item in the inbox.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["kind"], "system");
  EXPECT_EQ(call("GET", "/v1/communities", visitor.token()).body, json::array());
  // Leaving again is forbidden, as the visitor is no longer a member.
  EXPECT_EQ(call("POST", "/v1/communities/" + open + "/leave", visitor.token()).status, 403u);
}

TEST_F(Communities, PagesOfFiftyOldestFirstAndReactionsPerAccount) {
  auto owner = make_account(), member = make_account();
  auto id = create(owner, "Histoire");
  auto ch = channel(owner, id, "archives");
  ASSERT_EQ(call("POST", "/v1/communities/" + id + "/join", member.token()).status, 200u);
  std::vector<std::string> ids;
  // Even numbers are posted by the owner and odd ones by the member, so a page mixes authors and
  // must still follow posting order.
  for (int i = 0; i < 60; ++i) ids.push_back(post(i % 2 ? member : owner, ch, "m" + std::to_string(i)));
  // The ids are compared as plain strings, so text order has to equal posting order.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "ids sort as the messages were posted";
  auto latest = page(owner, ch);
  ASSERT_EQ(latest.size(), 50u);
  // Of m0 to m59 the newest 50 are m10 to m59, and within the page the oldest comes first.
  EXPECT_EQ(latest.front()["body"], "m10");
  EXPECT_EQ(latest.back()["body"], "m59");
  // `before` is exclusive: asking with the id of m10 gives m0 to m9, with neither a gap nor a
  // repeat.
  auto older = page(owner, ch, latest.front()["id"]);
  ASSERT_EQ(older.size(), 10u);
  EXPECT_EQ(older.front()["body"], "m0");
  EXPECT_EQ(older.back()["body"], "m9");
  // Nothing precedes the first message, and the answer is an empty array, not an error.
  EXPECT_EQ(page(owner, ch, ids.front()), json::array());

  // The emoji is part of the path, as the percent-encoded UTF-8 bytes of 👍. The message is m59,
  // the newest.
  const std::string reaction = "/v1/channels/" + ch + "/messages/" + ids[59] + "/reactions/%F0%9F%91%8D";
  ASSERT_EQ(call("PUT", reaction, owner.token()).status, 204u);
  ASSERT_EQ(call("PUT", reaction, owner.token()).status, 204u) << "twice is once";
  // The last entry of the newest page is m59, the message the reactions are put on.
  auto reactions = [&](const TestAccount& a) { return page(a, ch).back()["reactions"]; };
  EXPECT_EQ(reactions(owner), (json::array({{{"emoji", "👍"}, {"count", 1}, {"mine", true}}})));
  // The same single reaction as seen by someone else: the count is equal and only "mine" differs.
  EXPECT_EQ(reactions(member), (json::array({{{"emoji", "👍"}, {"count", 1}, {"mine", false}}})));
  ASSERT_EQ(call("PUT", reaction, member.token()).status, 204u);
  EXPECT_EQ(reactions(member)[0]["count"], 2);
  ASSERT_EQ(call("DELETE", reaction, owner.token()).status, 204u);
  ASSERT_EQ(call("DELETE", reaction, member.token()).status, 204u);
  // When the last account withdraws, the emoji's entry disappears instead of staying with a count
  // of 0.
  EXPECT_EQ(reactions(owner), json::array());
}

// The members' sockets hear of changes: "communities" when an account's list changes,
// "community" with the channel for a message, without a channel for the community itself.
TEST_F(Communities, NoticesGoToTheMembersSockets) {
  auto owner = make_account(), member = make_account();
  // Declared before the sockets so that it is destroyed after them; they must not outlive their
  // context.
  asio::io_context ctx;
  auto open = [&](const TestAccount& a) { return open_notice_socket(ctx, a); };
  // Both sockets are open before the community exists, so the notice of its creation is not
  // missed. From here each next_frame takes one frame, and an unexpected extra one would show up
  // in a later comparison.
  auto owner_ws = open(owner);
  auto member_ws = open(member);
  auto id = create(owner, "Musique");
  // The parentheses around the json value are needed: the macro would otherwise split its
  // arguments at the commas inside the braces.
  EXPECT_EQ(next_frame(*owner_ws), (json{{"type", "communities"}}));
  auto ch = channel(owner, id, "jazz");
  ASSERT_EQ(call("POST", "/v1/communities/" + id + "/join", member.token()).status, 200u);
  // One join gives two different notices: the joiner's own list changed, while the owner learns
  // that the community did.
  EXPECT_EQ(next_frame(*member_ws), (json{{"type", "communities"}}));
  EXPECT_EQ(next_frame(*owner_ws), (json{{"type", "community"}, {"community_id", id}, {"channel_id", nullptr}}));
  post(owner, ch, "écoutez");
  EXPECT_EQ(next_frame(*member_ws), (json{{"type", "community"}, {"community_id", id}, {"channel_id", ch}}));
  ASSERT_EQ(call("POST", "/v1/communities/" + id + "/leave", member.token()).status, 204u);
  EXPECT_EQ(next_frame(*member_ws), (json{{"type", "communities"}}));
  // This is the owner's next frame after the join, with a null channel, so the owner's own post
  // sent nothing back to its author.
  EXPECT_EQ(next_frame(*owner_ws), (json{{"type", "community"}, {"community_id", id}, {"channel_id", nullptr}}));
  ASSERT_EQ(call("DELETE", "/v1/communities/" + id, owner.token()).status, 204u);
  // The member left before the deletion, so only the owner is left to be told that the list
  // changed.
  EXPECT_EQ(next_frame(*owner_ws), (json{{"type", "communities"}}));
}

// Every change reaches the other members: the channel for messages, reactions and pins; no
// channel for the community, its channels' options, members and roles (they are read with the
// community).
TEST_F(Communities, EveryChangeTellsTheOtherMembers) {
  // `third` opens no socket and is there to be banned, so that `member` can stay and hear of it.
  auto owner = make_account(), member = make_account(), third = make_account();
  auto id = create(owner, "Cinéma");
  auto ch = channel(owner, id, "films");
  ASSERT_EQ(call("POST", "/v1/communities/" + id + "/join", member.token()).status, 200u);
  ASSERT_EQ(call("POST", "/v1/communities/" + id + "/join", third.token()).status, 200u);
  auto theirs = post(member, ch, "à voir");
  auto role = call("POST", "/v1/communities/" + id + "/roles", owner.token(),
                   {{"name", "Critique"}, {"color", nullptr}, {"permissions", 3}, {"position", 0}});
  ASSERT_EQ(role.status, 200u) << role.body;
  const std::string role_id = role.body.value("id", "");
  asio::io_context ctx;
  // Opened only after the joins, the first message and the role, so the frames read below belong
  // to the table's changes.
  auto owner_ws = open_notice_socket(ctx, owner);
  auto member_ws = open_notice_socket(ctx, member);

  const std::string base = "/v1/communities/" + id;
  const std::string message = "/v1/channels/" + ch + "/messages";
  const json none = nullptr;
  // `channel` is the value expected in the notice: the channel's id, or JSON null when the
  // community itself has to be read again.
  struct Case {
    const char* what;
    const TestAccount* who;
    std::string method, target;
    json body;
    json channel;
  };
  // Order matters: the role is given before it is deleted, the reaction and the pin are set before
  // they are withdrawn, and the message is deleted after every row that uses it. Read-only and the
  // time-out are undone before the member acts again.
  const Case cases[] = {
      {"the community changed", &owner, "PATCH", base, {{"description", "Films"}}, none},
      {"a channel made", &owner, "POST", base + "/channels", {{"name", "séries"}, {"topic", nullptr}}, none},
      {"a channel renamed", &owner, "PATCH", base + "/channels/" + ch, {{"topic", "Critiques"}}, none},
      {"the options", &owner, "PATCH", base + "/options", {{"rules", "Pas de divulgâchis"}}, none},
      {"a channel's options", &owner, "PATCH", base + "/channels/" + ch + "/options", {{"read_only", true}}, none},
      {"a channel's options back", &owner, "PATCH", base + "/channels/" + ch + "/options", {{"read_only", false}}, none},
      {"a time-out", &owner, "PATCH", base + "/members/" + member.id + "/options", {{"timeout_secs", 60}}, none},
      {"a time-out lifted", &owner, "PATCH", base + "/members/" + member.id + "/options", {{"timeout_secs", 0}}, none},
      {"a role made", &owner, "POST", base + "/roles", {{"name", "Modo"}, {"color", 255}, {"permissions", 1}, {"position", 0}}, none},
      {"a role changed", &owner, "PATCH", base + "/roles/" + role_id, {{"name", "Critiques"}, {"color", 1}, {"permissions", 3}}, none},
      {"a role given", &owner, "PUT", base + "/members/" + member.id + "/roles", {{"role_ids", {role_id}}}, none},
      {"a role deleted", &owner, "DELETE", base + "/roles/" + role_id, nullptr, none},
      {"a post", &owner, "POST", message, {{"body", "demain"}, {"reply_to", nullptr}}, ch},
      {"a reaction", &owner, "PUT", message + "/" + theirs + "/reactions/%F0%9F%91%8D", nullptr, ch},
      {"a reaction withdrawn", &owner, "DELETE", message + "/" + theirs + "/reactions/%F0%9F%91%8D", nullptr, ch},
      {"a pin", &owner, "PUT", "/v1/channels/" + ch + "/pins/" + theirs, nullptr, ch},
      {"an unpin", &owner, "DELETE", "/v1/channels/" + ch + "/pins/" + theirs, nullptr, ch},
      {"an edit", &member, "PATCH", message + "/" + theirs, {{"body", "à revoir"}}, ch},
      {"a member's reaction", &member, "PUT", message + "/" + theirs + "/reactions/%F0%9F%8E%89", nullptr, ch},
      {"a message deleted", &owner, "DELETE", message + "/" + theirs, nullptr, ch},
      {"a ban", &owner, "POST", base + "/bans", {{"account_id", third.id}}, none},
      {"an unban", &owner, "DELETE", base + "/bans/" + third.id, nullptr, none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = call(c.method, c.target, c.who->token(), c.body);
    // Accepts 200 and 204 alike. A refused change ends the test here, before it waits for a notice
    // that the change would not cause.
    ASSERT_LT(r.status, 300u) << r.body;
    // The listener is the one who did not act: the member for the owner's rows, the owner for the
    // member's. The owner's first frame is therefore expected at "an edit", with the channel's id;
    // a notice of the owner's own earlier changes would come first, with a null channel, and fail
    // the comparison.
    auto& listener = c.who == &owner ? *member_ws : *owner_ws;
    EXPECT_EQ(next_frame(listener), (json{{"type", "community"}, {"community_id", id}, {"channel_id", c.channel}}));
  }
  // The banned account's list changed; the others heard of it above.
  ASSERT_EQ(call("POST", base + "/bans", owner.token(), {{"account_id", member.id}}).status, 204u);
  // The table has used up the member's earlier frames, so the next one is about the ban, and it
  // names the list and not the community.
  EXPECT_EQ(next_frame(*member_ws), (json{{"type", "communities"}}));
}

}  // namespace
}  // namespace quorvelle::testservice
