// The community and public-channel commands of a real Core through the command bridge against the
// test service: what each command sends and answers, the frame's refusals, its one refresh after a
// 401 and its error mapping, two clients sharing a community, and leaving one.
#include "chat/conversation_cache.hpp"
#include "signed_in_fixture.hpp"
#include "realtime_support.hpp"
#include "lock/lock_gate.hpp"
#include "quorvelle/core/records/auth.hpp"

namespace quorvelle::app::testing {
namespace {

using CommunityCommands = SignedInCommunityTest;

// These ids are in lowercase hyphenated form, the form expected in every target and body below,
// however the argument was spelled. The tests that use them script the service's answers, so no
// such community, channel or message has to exist there.
constexpr const char* kCommunity = "0190a0b0-1111-7000-8000-00000000c001";
constexpr const char* kChannel = "0190a0b0-2222-7000-8000-00000000c002";
constexpr const char* kMessage = "0190a0b0-3333-7000-8000-00000000c003";

// A flat object whose last character is its closing brace. The first test cuts that one character
// off to append more keys, so nothing, not even a space, may follow the brace.
const std::string kSummary = std::string(R"({"id":")") + kCommunity +
                             R"(","name":"Jardins","description":null,"icon":null,"is_public":true,"member_count":2,"my_permissions":11,"is_owner":false})";

// Each command with the arguments the interface gives: the one request it sends (method, target
// as sent, body bytes) to a scripted answer, and its reply (community_leave, which also refreshes
// the conversations, is below).
TEST_F(CommunityCommands, EachCommandSendsOneRequestAndAnswersTheDecodedReply) {
  const std::string c = kCommunity, ch = kChannel, m = kMessage;
  // The same id as kCommunity in capitals. Cases that pass it still expect the lowercase form in
  // the target, which shows that a command parses the id and writes it out again instead of
  // pasting the argument into the path.
  const std::string upper_c = "0190A0B0-1111-7000-8000-00000000C001";
  // The detail is the summary with its closing brace dropped and two more arrays added, so both
  // shapes keep the same leading fields when kSummary changes.
  const std::string detail = kSummary.substr(0, kSummary.size() - 1) +
                             R"(,"channels":[{"id":")" + ch +
                             R"(","kind":"text","name":"general","topic":null,"position":0,"conversation_id":null}],"roles":[]})";
  // Every field is filled or explicitly null, because the reply must equal this answer: a field
  // lost or renamed between decoding and encoding fails the comparison.
  const std::string message_list = std::string(R"([{"id":")") + m +
                                   R"(","author":null,"body":"salut","reply_to":null,"created_at":5,"edited":false,"deleted":false,"reactions":[{"emoji":"x","count":2,"mine":true}]}])";
  const std::string preview = std::string(R"([{"community_id":")") + c +
                              R"(","name":"Jardins","description":"Plantes","icon":null,"member_count":3,"already_member":false}])";
  // One row of the table. The request side is compared as exact text and the reply as parsed JSON,
  // so key order and spacing matter in the expected body but spacing does not matter in the reply.
  struct Case {
    const char* command;
    Json args;
    const char* method;
    // Includes the percent-encoded query or path segment. For example, "a b&c" must become
    // a%20b%26c, or the ampersand would start a second parameter, and "é" becomes its two UTF-8
    // bytes, %C3%A9.
    std::string target;
    std::string body;      // as sent; empty: none
    // Empty and "null" are different rows: empty scripts a 204 without a body, "null" scripts a
    // 200 whose body is the JSON null. Commands without a result accept both.
    std::string answer;    // scripted 200 body; empty: 204
    // Not always the answer itself: channel_create reduces its answer to the channel id as a bare
    // JSON string, and channel_post drops the returned id and replies null.
    std::string reply;     // the command's JSON reply
  };
  const std::string msgs = "/v1/channels/" + ch + "/messages";
  // The rows fix how an absent argument is sent. Creating or posting writes it as null: a
  // community without a description sends "description":null, while an empty string stays "".
  // Updating leaves the key out, and treats an explicit null like an absent one: name "N" with
  // description null and isPublic false sends {"name":"N","is_public":false}, and no changes at
  // all send {}. Blank names and empty bodies go out untouched, as the commands do not trim or
  // refuse them. Ids are also accepted in braces or without hyphens, and unknown keys in an
  // answer, such as "extra", are ignored.
  const Case cases[] = {
      {"communities_list", Json::object(), "GET", "/v1/communities", "", "[]", "[]"},
      {"communities_list", Json::object(), "GET", "/v1/communities", "", "[" + kSummary + "]", "[" + kSummary + "]"},
      {"community_detail", {{"id", "{" + upper_c + "}"}}, "GET", "/v1/communities/" + c, "", detail, detail},
      {"community_detail", {{"id", "0190a0b011117000800000000000c001"}}, "GET", "/v1/communities/" + c, "", detail, detail},
      {"community_create", {{"name", "Jardins"}, {"isPublic", true}}, "POST", "/v1/communities",
       R"({"name":"Jardins","description":null,"is_public":true})", kSummary, kSummary},
      {"community_create", {{"name", " "}, {"description", ""}, {"isPublic", false}}, "POST", "/v1/communities",
       R"({"name":" ","description":"","is_public":false})", kSummary, kSummary},
      {"community_update", {{"id", upper_c}}, "PATCH", "/v1/communities/" + c, "{}", kSummary, kSummary},
      {"community_update", {{"id", c}, {"name", "N"}, {"description", nullptr}, {"isPublic", false}}, "PATCH",
       "/v1/communities/" + c, R"({"name":"N","is_public":false})", kSummary, kSummary},
      {"community_update", {{"id", c}, {"description", "d"}}, "PATCH", "/v1/communities/" + c, R"({"description":"d"})",
       kSummary, kSummary},
      {"community_delete", {{"id", c}}, "DELETE", "/v1/communities/" + c, "", "", "null"},
      {"community_explore", {{"query", "a b&c"}}, "GET", "/v1/explore?q=a%20b%26c", "", preview, preview},
      {"community_explore", {{"query", ""}}, "GET", "/v1/explore?q=", "", "[]", "[]"},
      {"community_explore", {{"query", "é"}}, "GET", "/v1/explore?q=%C3%A9", "", "[]", "[]"},
      {"community_join", {{"id", upper_c}}, "POST", "/v1/communities/" + c + "/join", "", kSummary, kSummary},
      {"channel_create", {{"id", c}, {"name", "general"}}, "POST", "/v1/communities/" + c + "/channels",
       R"({"name":"general","topic":null})", std::string(R"({"channel_id":")") + ch + R"(","conversation_id":")" + m + "\"}",
       "\"" + ch + "\""},
      {"channel_create", {{"id", c}, {"name", "  "}, {"topic", ""}}, "POST", "/v1/communities/" + c + "/channels",
       R"({"name":"  ","topic":""})", std::string(R"({"channel_id":")") + ch + "\"}", "\"" + ch + "\""},
      {"channel_update", {{"id", c}, {"channel", ch}, {"topic", "t"}}, "PATCH", "/v1/communities/" + c + "/channels/" + ch,
       R"({"topic":"t"})", "", "null"},
      {"channel_update", {{"id", c}, {"channel", ch}, {"name", nullptr}, {"topic", nullptr}}, "PATCH",
       "/v1/communities/" + c + "/channels/" + ch, "{}", "null", "null"},
      {"channel_update", {{"id", c}, {"channel", ch}, {"name", "n"}}, "PATCH", "/v1/communities/" + c + "/channels/" + ch,
       R"({"name":"n"})", "", "null"},
      {"channel_delete", {{"id", c}, {"channel", ch}}, "DELETE", "/v1/communities/" + c + "/channels/" + ch, "", "", "null"},
      {"channel_messages", {{"channel", ch}}, "GET", msgs, "", message_list, message_list},
      {"channel_messages", {{"channel", ch}, {"before", nullptr}}, "GET", msgs, "", "[]", "[]"},
      {"channel_messages", {{"channel", ch}, {"before", "0190A0B0-3333-7000-8000-00000000C003"}}, "GET",
       msgs + "?before=" + m, "", "[]", "[]"},
      {"channel_post", {{"channel", ch}, {"body", ""}}, "POST", msgs, R"({"body":"","reply_to":null})",
       std::string(R"({"id":")") + m + R"(","extra":1})", "null"},
      {"channel_post", {{"channel", ch}, {"body", "b"}, {"replyTo", "0190A0B0-3333-7000-8000-00000000C003"}}, "POST", msgs,
       std::string(R"({"body":"b","reply_to":")") + m + "\"}", std::string(R"({"id":")") + m + "\"}", "null"},
      {"channel_edit", {{"channel", ch}, {"message", m}, {"body", "x"}}, "PATCH", msgs + "/" + m, R"({"body":"x"})", "",
       "null"},
      {"channel_delete_message", {{"channel", ch}, {"message", m}}, "DELETE", msgs + "/" + m, "", "null", "null"},
      {"channel_react", {{"channel", ch}, {"message", m}, {"emoji", "\xF0\x9F\x91\x8D"}, {"remove", false}}, "PUT",
       msgs + "/" + m + "/reactions/%F0%9F%91%8D", "", "", "null"},
      {"channel_react", {{"channel", ch}, {"message", m}, {"emoji", "\xF0\x9F\x91\x8D"}, {"remove", true}}, "DELETE",
       msgs + "/" + m + "/reactions/%F0%9F%91%8D", "", "", "null"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.command) + " " + k.args.dump());
    // Forgets the previous row's requests, so that the count of one below belongs to this row
    // alone.
    service().clear_requests();
    // Scripted answers are keyed by the path without its query. When there is no '?', find gives
    // npos and substr keeps the whole target.
    std::string path = k.target.substr(0, k.target.find('?'));
    if (k.answer.empty())
      service().script({{"method", k.method}, {"path", path}, {"status", 204}});
    else
      service().script({{"method", k.method}, {"path", path}, {"status", 200}, {"body", k.answer}});
    auto r = client().invoke(k.command, k.args);
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, Json::parse(k.reply));
    auto requests = sent();
    // An ASSERT, because the lines after it index the first request. It also catches a command
    // that sends a second request, such as a needless reload.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], k.method);
    EXPECT_EQ(requests[0]["target"], k.target);
    EXPECT_EQ(body_of(requests[0]), k.body);
    // A command must have given back its place in the in-flight count by the time its reply is in,
    // on success as well as on failure; the other tests check the same after refusals and errors.
    EXPECT_EQ(in_flight(), 0u);
  }
}

TEST_F(CommunityCommands, ArgumentsLockAndTheGate) {
  // A missing key is reported with both the argument's and the command's name, and the whole text
  // is pinned here. The loop below checks the code only.
  auto missing = client().invoke("community_detail", Json::object());
  EXPECT_EQ(missing.code(), "argument");
  EXPECT_EQ(missing.value["message"],
            "invalid args `id` for command `community_detail`: command community_detail missing required key id");
  // Each row has one thing wrong: isPublic missing, name missing, a channel id that does not
  // parse, a cursor that does not parse, a number where replyTo needs an id, and remove missing.
  // Optional arguments are therefore checked too once they are given.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"community_create", {{"name", "x"}}},
           {"channel_create", {{"id", kCommunity}}},
           {"channel_delete", {{"id", kCommunity}, {"channel", "nope"}}},
           {"channel_messages", {{"channel", kChannel}, {"before", "nope"}}},
           {"channel_post", {{"channel", kChannel}, {"body", "b"}, {"replyTo", 5}}},
           {"channel_react", {{"channel", kChannel}, {"message", kMessage}, {"emoji", "x"}}},
       }) {
    SCOPED_TRACE(command);
    EXPECT_EQ(client().invoke(command, args).code(), "argument");
  }
  // Refusals over arguments happen before anything reaches the network.
  EXPECT_TRUE(sent().empty());

  // The lock has to be enabled with a code before lock() is called, and a failure here would make
  // the refusals below meaningless, so it ends the test.
  ASSERT_TRUE(client().store().enable_lock("123456", 0));
  client().store().lock();
  // One argument object serves all four commands: it holds both an id and a channel, so no command
  // can be refused for a missing key, and the code "locked" can only come from the lock.
  for (const char* command : {"communities_list", "community_detail", "community_leave", "channel_messages"}) {
    SCOPED_TRACE(command);
    auto r = client().invoke(command, {{"id", kCommunity}, {"channel", kChannel}});
    EXPECT_EQ(r.code(), "locked");
    EXPECT_EQ(r.message(), "L'application est verrouillée.");
    EXPECT_EQ(in_flight(), 0u);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(CommunityCommands, OneRefreshAfterA401) {
  // The first GET is answered 401, one refresh follows, and the GET is sent again with success:
  // two list requests and one refresh in the counts below.
  service().expire_access_tokens();
  auto listed = client().invoke("communities_list");
  EXPECT_TRUE(listed.ok) << listed.value;
  EXPECT_EQ(requests_to("POST", "/v1/auth/refresh"), 1u);
  EXPECT_EQ(requests_to("GET", "/v1/communities"), 2u);

  service().clear_requests();
  // The two answers are used up in order, one per request. The refresh itself is not scripted, so
  // it succeeds and the second 401 meets a freshly renewed session.
  service().script(Json::array({
      {{"path", "/v1/communities"}, {"status", 401}, {"body", R"({"code":"expired","message":"Premier."})"}},
      {{"path", "/v1/communities"}, {"status", 401}, {"body", R"({"code":"revoked","message":"Second."})"}},
  }));
  // The error that comes back is the retry's, "revoked", not the first one, "expired". A second
  // 401 starts no further refresh, which keeps the command from looping.
  auto r = client().invoke("communities_list");
  EXPECT_EQ(r.code(), "revoked");
  EXPECT_EQ(r.message(), "Second.");
  EXPECT_EQ(requests_to("POST", "/v1/auth/refresh"), 1u);
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(CommunityCommands, AnswersThatDoNotFit) {
  const std::string c = kCommunity;
  // The expected code and message for one scripted answer. The script holds only the answer; the
  // loop adds the method and path it applies to.
  struct Case {
    const char* command;
    Json args;
    std::string method, path;
    Json script;  // status and body
    std::string code, message;
  };
  const std::string post = std::string("/v1/channels/") + kChannel + "/messages";
  // Three kinds of misfit. A 200 whose body lacks what the command needs is "protocol" with a
  // fixed text: an empty body where an object is due, {} or [] where nothing is due, or an id that
  // is missing, a number or not an id. An error status whose body is not the service's JSON
  // becomes "unknown" with the status in its text, as in "erreur 502". An error status with a JSON
  // code and message passes both through unchanged.
  const Case cases[] = {
      {"community_detail", {{"id", c}}, "GET", "/v1/communities/" + c, {{"status", 200}, {"body", ""}}, "protocol",
       "réponse inattendue du serveur"},
      {"community_join", {{"id", c}}, "POST", "/v1/communities/" + c + "/join", {{"status", 200}, {"body", ""}}, "protocol",
       "réponse inattendue du serveur"},
      {"community_delete", {{"id", c}}, "DELETE", "/v1/communities/" + c, {{"status", 200}, {"body", "{}"}}, "protocol",
       "réponse inattendue du serveur"},
      {"community_delete", {{"id", c}}, "DELETE", "/v1/communities/" + c,
       {{"status", 502}, {"body", "Bad Gateway"}, {"content_type", "text/plain"}}, "unknown", "erreur 502"},
      {"channel_post", {{"channel", kChannel}, {"body", "b"}}, "POST", post, {{"status", 200}, {"body", "{}"}}, "protocol",
       "réponse inattendue du serveur"},
      {"channel_post", {{"channel", kChannel}, {"body", "b"}}, "POST", post, {{"status", 200}, {"body", R"({"id":5})"}},
       "protocol", "réponse inattendue du serveur"},
      {"channel_post", {{"channel", kChannel}, {"body", "b"}}, "POST", post, {{"status", 200}, {"body", R"({"id":"x"})"}},
       "protocol", "réponse inattendue du serveur"},
      {"channel_create", {{"id", c}, {"name", "n"}}, "POST", "/v1/communities/" + c + "/channels",
       {{"status", 200}, {"body", R"({"conversation_id":null})"}}, "protocol", "réponse inattendue du serveur"},
      {"channel_messages", {{"channel", kChannel}}, "GET", post, {{"status", 200}, {"body", ""}}, "protocol",
       "réponse inattendue du serveur"},
      {"channel_edit", {{"channel", kChannel}, {"message", kMessage}, {"body", "b"}}, "PATCH", post + "/" + kMessage,
       {{"status", 200}, {"body", "[]"}}, "protocol", "réponse inattendue du serveur"},
      {"channel_react", {{"channel", kChannel}, {"message", kMessage}, {"emoji", "x"}, {"remove", false}}, "PUT",
       post + "/" + kMessage + "/reactions/x", {{"status", 409}, {"body", R"({"code":"conflict","message":"Déjà."})"}},
       "conflict", "Déjà."},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.command) + " " + k.script.dump());
    // A copy, since the table is const and the method and path still have to be added.
    Json script = k.script;
    script["method"] = k.method;
    script["path"] = k.path;
    service().script(script);
    auto r = client().invoke(k.command, k.args);
    EXPECT_EQ(r.code(), k.code) << r.value;
    EXPECT_EQ(r.message(), k.message);
    EXPECT_EQ(in_flight(), 0u);
  }
}

// Nothing is scripted here: both clients work against the service's own state, so each step
// depends on the ones before it and most of them stop the test when they fail.
TEST_F(CommunityCommands, TwoClientsShareACommunity) {
  Client& a = client();
  Client& b = new_client();
  sign_in(b, "member");
  auto created = a.invoke("community_create", {{"name", "Potager partagé"}, {"isPublic", true}});
  ASSERT_TRUE(created.ok) << created.value;
  EXPECT_EQ(created.value["is_owner"], true);
  const std::string id = created.value["id"];
  auto channel = a.invoke("channel_create", {{"id", id}, {"name", "semis"}});
  ASSERT_TRUE(channel.ok) << channel.value;
  // The reply of channel_create is the bare id string, so it converts directly, unlike the
  // community's object above.
  const std::string ch = channel.value;

  // The lowercase query must find "Potager partagé", so the search ignores case and matches part
  // of a name.
  auto found = b.invoke("community_explore", {{"query", "potager"}});
  ASSERT_TRUE(found.ok) << found.value;
  ASSERT_EQ(found.value.size(), 1u);
  EXPECT_EQ(found.value[0]["community_id"], id);
  EXPECT_EQ(found.value[0]["already_member"], false);
  auto joined = b.invoke("community_join", {{"id", id}});
  ASSERT_TRUE(joined.ok) << joined.value;
  // The creator and the one who just joined.
  EXPECT_EQ(joined.value["member_count"], 2);
  auto detail = b.invoke("community_detail", {{"id", id}});
  ASSERT_TRUE(detail.ok) << detail.value;
  // Exactly the channel made above: creating a community adds none by itself.
  ASSERT_EQ(detail.value["channels"].size(), 1u);
  EXPECT_EQ(detail.value["channels"][0]["id"], ch);

  ASSERT_TRUE(b.invoke("channel_post", {{"channel", ch}, {"body", "Les tomates ?"}}).ok);
  ASSERT_TRUE(a.invoke("channel_post", {{"channel", ch}, {"body", "En mai."}}).ok);
  auto page = b.invoke("channel_messages", {{"channel", ch}});
  ASSERT_TRUE(page.ok) << page.value;
  ASSERT_EQ(page.value.size(), 2u);
  // Pages run from oldest to newest, and b posted first, so index 0 is b's message and index 1 is
  // a's. The names take b's point of view.
  const std::string mine = page.value[0]["id"], theirs = page.value[1]["id"];

  ASSERT_TRUE(a.invoke("channel_react", {{"channel", ch}, {"message", mine}, {"emoji", "👍"}, {"remove", false}}).ok);
  // Fetches the page anew for the given client and looks at its first message, b's. The count is
  // shared, but "mine" depends on who asks, hence the two different expectations below.
  auto reactions = [&](Client& who) { return who.invoke("channel_messages", {{"channel", ch}}).value[0]["reactions"]; };
  EXPECT_EQ(reactions(b), Json::parse(R"([{"emoji":"👍","count":1,"mine":false}])"));
  EXPECT_EQ(reactions(a), Json::parse(R"([{"emoji":"👍","count":1,"mine":true}])"));
  ASSERT_TRUE(a.invoke("channel_react", {{"channel", ch}, {"message", mine}, {"emoji", "👍"}, {"remove", true}}).ok);
  // Once the last reaction is removed the entry disappears; it does not stay with a count of 0.
  EXPECT_EQ(reactions(a), Json::array());

  // Without manage messages, another's message stays: the service's own code and text.
  auto refused = b.invoke("channel_delete_message", {{"channel", ch}, {"message", theirs}});
  EXPECT_EQ(refused.code(), "forbidden");
  EXPECT_EQ(refused.message(), "Vous ne pouvez pas supprimer ce message.");
  // Editing one's own message is allowed without extra permission, and the page then marks it as
  // edited.
  EXPECT_TRUE(b.invoke("channel_edit", {{"channel", ch}, {"message", mine}, {"body", "Les courgettes ?"}}).ok);
  EXPECT_EQ(b.invoke("channel_messages", {{"channel", ch}}).value[0]["edited"], true);

  // Together with the two earlier posts this makes 60 messages, ten more than one page holds.
  for (int i = 0; i < 58; ++i) ASSERT_TRUE(a.invoke("channel_post", {{"channel", ch}, {"body", std::to_string(i)}}).ok);
  auto latest = b.invoke("channel_messages", {{"channel", ch}});
  // The newest 50 of the 60, still oldest first: from "8" at the front to "57" at the back.
  ASSERT_EQ(latest.value.size(), 50u);
  EXPECT_EQ(latest.value.back()["body"], "57");
  // The cursor is the oldest message already held, and it is not repeated: the ten before it are
  // the two first posts and "0" to "7". A page including the cursor would hold eleven.
  auto older = b.invoke("channel_messages", {{"channel", ch}, {"before", latest.value[0]["id"]}});
  ASSERT_EQ(older.value.size(), 10u);
  EXPECT_EQ(older.value[0]["body"], "Les courgettes ?");

  auto listed = b.invoke("communities_list");
  ASSERT_EQ(listed.value.size(), 1u);
  // Only the bit of value 4 is tested, so other permissions may change without breaking this. A
  // plain member must not have it.
  EXPECT_EQ(listed.value[0]["my_permissions"].get<std::int64_t>() & 4, 0);
}

TEST_F(CommunityCommands, LeavingRefreshesTheConversations) {
  Client& a = client();
  Client& b = new_client();
  // The account id is kept because b must be named as a member of the conversation filed below.
  const std::string b_id = sign_in(b, "leaver");
  // Has a create a public community and b join it. The checks are EXPECTs because an ASSERT
  // returns without a value, which does not compile in a lambda that returns the id.
  auto make = [&](const std::string& name) {
    auto created = a.invoke("community_create", {{"name", name}, {"isPublic", true}});
    EXPECT_TRUE(created.ok) << created.value;
    std::string id = created.value["id"];
    EXPECT_TRUE(b.invoke("community_join", {{"id", id}}).ok);
    return id;
  };
  const std::string first = make("Randonnée");
  // Files a group conversation tied to the first community straight into the service through its
  // test route, with both accounts as members, so that leaving has a conversation to take away.
  auto filed = call_service("POST", "/_test/conversations",
                            {{"kind", "group"}, {"mls_group_id", base64url_encode(as_bytes(std::string_view("rando")))},
                             {"community_id", first},
                             {"members", {{{"account_id", account_}, {"role", "owner"}}, {{"account_id", b_id}}}}});
  ASSERT_EQ(filed.first, 200u);
  const Uuid conversation = Uuid::parse(filed.second["id"].get<std::string>()).value();
  // Loads the conversation into b's cache before leaving. Without this, its absence at the end
  // would prove nothing about the refresh.
  ASSERT_TRUE(core::block_on(runtime(), refresh_conversations(b.core())));
  auto cached = [&] {
    // Tries the lock without waiting. The EXPECT matters: when the lock is held elsewhere the
    // lambda returns false, which would otherwise pass for "not cached" in the last check.
    auto cache = b.core().conversation_cache.try_lock();
    EXPECT_TRUE(cache);
    return cache && (*cache)->contains(conversation);
  };
  EXPECT_TRUE(cached());

  service().clear_requests();
  auto left = b.invoke("community_leave", {{"id", first}});
  EXPECT_TRUE(left.ok) << left.value;
  EXPECT_EQ(left.value, nullptr);
  auto requests = sent();
  // The order is part of the contract: the leave comes first, then the conversations are read, so
  // that the answer already reflects the departure.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["target"], "/v1/communities/" + first + "/leave");
  EXPECT_EQ(requests[1]["method"], "GET");
  EXPECT_EQ(requests[1]["target"], "/v1/conversations");
  // The refresh must drop conversations the service no longer lists, not just add new ones.
  EXPECT_FALSE(cached());
  EXPECT_EQ(b.core().lock_gate().in_flight(), 0u);

  // A failed refresh is the reply, though the community was left.
  const std::string second = make("Escalade");
  // Only the conversations request is scripted to fail. The leave reaches the service's real
  // handling and takes effect, which the empty community list below confirms.
  service().script({{"method", "GET"}, {"path", "/v1/conversations"}, {"status", 503},
                    {"body", R"({"code":"unavailable","message":"Plus tard."})"}});
  auto failed = b.invoke("community_leave", {{"id", second}});
  EXPECT_EQ(failed.code(), "unavailable");
  EXPECT_EQ(failed.message(), "Plus tard.");
  // Empty because b has now left both communities; the error above did not undo the second
  // departure.
  EXPECT_EQ(b.invoke("communities_list").value, Json::array());
  // Clears the log so that the two counts below cover the repeated leave alone.
  service().clear_requests();
  auto again = b.invoke("community_leave", {{"id", second}});
  EXPECT_EQ(again.code(), "forbidden") << "the service answers: no longer a member";
  EXPECT_EQ(requests_to("POST", "/v1/communities/" + second + "/leave"), 1u);
  EXPECT_EQ(requests_to("GET", "/v1/conversations"), 0u) << "no refresh after a failed leave";
  EXPECT_EQ(b.core().lock_gate().in_flight(), 0u);
}

TEST_F(CommunityCommands, AMemberHearsOfNewChannelMessagesThroughItsNoticeSocket) {
  Client& a = client();
  Client& b = new_client();
  sign_in(b, "member");
  // The reply is indexed without a check, so a failed create shows up only in the steps that use
  // the id.
  const std::string id = a.invoke("community_create", {{"name", "Ruches"}, {"isPublic", true}}).value["id"];
  const std::string ch = a.invoke("channel_create", {{"id", id}, {"name", "miel"}}).value;
  ASSERT_TRUE(b.invoke("community_join", {{"id", id}}).ok);
  ASSERT_TRUE(b.invoke("start_realtime").ok);
  // Opening the socket happens in the background after start_realtime has replied. Posting before
  // it is open would leave the notice without a socket to arrive through.
  ASSERT_TRUE(eventually([&] { return open_sockets(service(), device_of(b)) == 1; }));
  // Throws away the events so far, such as those from starting up, so that whatever is found below
  // came after this point.
  b.app().take();

  ASSERT_TRUE(a.invoke("channel_post", {{"channel", ch}, {"body", "Récolte samedi"}}).ok);
  // Starts as JSON null, which the poll reads as nothing heard yet. It lives outside the lambda so
  // the payload outlasts the round that found it.
  Json heard;
  ASSERT_TRUE(eventually([&] {
    for (auto& e : b.app().take())
      if (e.name == "community") heard = e.payload;
    return !heard.is_null();
  }));
  // The notice is checked for where the message was posted, both community and channel.
  EXPECT_EQ(heard["community_id"], id);
  EXPECT_EQ(heard["channel_id"], ch);
}

}  // namespace
}  // namespace quorvelle::app::testing
