// Running a community through the command bridge of a real Core against the test service: what
// each command sends and answers, the refusals before any request, the icon's upload and
// download, invite codes taken from pasted links, free texts that must stay one path segment,
// and two clients: joining by invite, roles, pins, time-outs, kicks and bans.
#include <cctype>

#include "signed_in_fixture.hpp"
#include "realtime_support.hpp"
#include "quorvelle/core/messaging/invite_code.hpp"
#include "quorvelle/core/records/auth.hpp"

namespace quorvelle::app::testing {
namespace {

// Two kinds of test share this fixture. The scripted ones use the fixed ids below and a canned
// answer to pin the exact request; the live ones make a community through community() and let the
// service itself decide.
class RunningACommunity : public SignedInCommunityTest {
 public:
  // A new community of the signed-in owner, with one channel.
  std::pair<std::string, std::string> community(Client& owner, const std::string& name, bool is_public = false) {
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this helper has
    // to return one.
    auto created = owner.invoke("community_create", {{"name", name}, {"isPublic", is_public}});
    EXPECT_TRUE(created.ok) << created.value;
    std::string id = created.value["id"];
    auto channel = owner.invoke("channel_create", {{"id", id}, {"name", "général"}});
    EXPECT_TRUE(channel.ok) << channel.value;
    // channel_create answers the bare id as a JSON string, whereas community_create answers an
    // object with an "id" in it.
    return {id, channel.value.get<std::string>()};
  }
  // The names of the events of `c` so far that are `name`.
  static std::size_t heard(Client& c, const std::string& name) {
    // take() empties the recorder, so events with other names are discarded as well and a second
    // call counts just what arrived since the first. Callers that poll must therefore wait for a
    // count above zero, not for a running total.
    std::size_t n = 0;
    for (auto& e : c.app().take())
      if (e.name == name) ++n;
    return n;
  }
};

constexpr const char* kCommunity = "0190a0b0-1111-7000-8000-00000000c001";
constexpr const char* kChannel = "0190a0b0-2222-7000-8000-00000000c002";
constexpr const char* kMessage = "0190a0b0-3333-7000-8000-00000000c003";
constexpr const char* kRole = "0190a0b0-4444-7000-8000-00000000c004";
// The same UUID as kRole in upper case. The cases that pass it expect the lower-case form in the
// path or body, which shows that the id is normalised before it is sent.
constexpr const char* kUpperRole = "0190A0B0-4444-7000-8000-00000000C004";

// Serves as both the scripted answer and the expected reply of invite_join, so a field lost on the
// way through the client would show.
const std::string kSummary = std::string(R"({"id":")") + kCommunity +
                             R"(","name":"Jardins","description":null,"icon":null,"is_public":true,"member_count":2,"my_permissions":11,"is_owner":false})";

// Every JSON command of this family with the arguments the interface gives: the one request it
// sends (method, target as sent, body bytes) to a scripted answer, and its reply.
TEST_F(RunningACommunity, EachCommandSendsOneRequestAndAnswersItsReply) {
  const std::string c = kCommunity, ch = kChannel, m = kMessage, role = kRole;
  const std::string base = "/v1/communities/" + c;
  const std::string options =
      std::string(R"({"rules":"Soyez gentils","welcome":null,"color":"#112233","channels":[{"id":")") + ch +
      R"(","category":null,"slow_mode":30,"read_only":false}],"members":[{"account_id":"a1","nickname":"Al","muted_until":null}]})";
  const std::string invite = R"({"code":"AB12CD34EF","uses":0,"max_uses":null,"expires_at":null})";
  const std::string preview = std::string(R"({"community_id":")") + c +
                              R"(","name":"Jardins","description":null,"icon":null,"member_count":3,"already_member":false})";
  const std::string profile =
      R"({"account_id":"a1","username":"alice","display_name":null,"bio":null,"status_text":null})";
  const std::string member = R"({"profile":)" + profile + R"(,"role_ids":[")" + role + R"("],"is_owner":false,"joined_at":7})";
  // role_create needs a role record in the answer but replies null, so a caller that wants the new
  // id has to read the community again. Colours travel as one number: 0xff8800 goes out as 255 *
  // 65536 + 136 * 256 = 16746496.
  const std::string role_answer = std::string(R"({"id":")") + role +
                                  R"(","name":"Modo","color":null,"position":1,"permissions":1024,"is_default":false})";
  // The body is compared as text, which pins key order and whether a null is written or left out.
  // The reply is parsed before it is compared, so its key order does not matter.
  struct Case {
    const char* command;
    Json args;
    const char* method;
    std::string target;
    std::string body;    // as sent; empty: none
    std::string answer;  // scripted 200 body; empty: 204
    std::string reply;   // the command's JSON reply
  };
  // Options come as an object or as an array by position: {"r", nullptr, ""} sends rules "r",
  // leaves out the null and keeps the empty color. A null inside an object is dropped too, and an
  // unknown key such as "other" is ignored, which leaves "{}". Arguments outside options keep
  // their nulls, so invite_create without limits sends both as null. Free text is escaped in a
  // path but not in a body: "a/b c" becomes a%2Fb%20c for community_unban and stays as it is for
  // community_ban.
  const Case cases[] = {
      {"community_options", {{"id", c}}, "GET", base + "/options", "", options, options},
      {"community_options_update", {{"id", c}, {"options", {{"rules", "x"}}}}, "PATCH", base + "/options",
       R"({"rules":"x"})", "", "null"},
      {"community_options_update", {{"id", c}, {"options", Json::object()}}, "PATCH", base + "/options", "{}", "null",
       "null"},
      {"community_options_update", {{"id", c}, {"options", {"r", nullptr, ""}}}, "PATCH", base + "/options",
       R"({"rules":"r","color":""})", "", "null"},
      {"channel_options_update", {{"id", c}, {"channel", ch}, {"options", {{"slow_mode", 0}, {"read_only", false}}}},
       "PATCH", base + "/channels/" + ch + "/options", R"({"slow_mode":0,"read_only":false})", "", "null"},
      {"channel_options_update", {{"id", c}, {"channel", ch}, {"options", {"general", 5, true}}}, "PATCH",
       base + "/channels/" + ch + "/options", R"({"category":"general","slow_mode":5,"read_only":true})", "", "null"},
      {"channel_options_update", {{"id", c}, {"channel", ch}, {"options", {{"category", nullptr}, {"other", 1}}}},
       "PATCH", base + "/channels/" + ch + "/options", "{}", "", "null"},
      {"channel_pin", {{"channel", ch}, {"message", m}, {"on", true}}, "PUT", "/v1/channels/" + ch + "/pins/" + m, "",
       "", "null"},
      {"channel_pin", {{"channel", ch}, {"message", m}, {"on", false}}, "DELETE", "/v1/channels/" + ch + "/pins/" + m,
       "", "null", "null"},
      {"channel_pins", {{"channel", ch}}, "GET", "/v1/channels/" + ch + "/pins", "", "[]", "[]"},
      {"channel_pins", {{"channel", ch}}, "GET", "/v1/channels/" + ch + "/pins", "",
       R"(["0190A0B0-3333-7000-8000-00000000C003"])", "[\"" + m + "\"]"},
      {"invite_create", {{"id", c}}, "POST", base + "/invites", R"({"max_uses":null,"expires_in":null})", invite, invite},
      {"invite_create", {{"id", c}, {"maxUses", 0}, {"expiresIn", -5}}, "POST", base + "/invites",
       R"({"max_uses":0,"expires_in":-5})", invite, invite},
      {"invites_list", {{"id", c}}, "GET", base + "/invites", "", "[" + invite + "]", "[" + invite + "]"},
      {"invite_revoke", {{"id", c}, {"code", "AB-12"}}, "DELETE", base + "/invites/AB-12", "", "", "null"},
      {"invite_revoke", {{"id", c}, {"code", " a?b#c "}}, "DELETE", base + "/invites/%20a%3Fb%23c%20", "", "", "null"},
      {"invite_preview", {{"code", "https://x/y/AB12CD34EF "}}, "GET", "/v1/invites/AB12CD34EF", "", preview, preview},
      {"invite_preview", {{"code", "https://x/join?code=AB12CD34EF"}}, "GET", "/v1/invites/AB12CD34EF", "", preview,
       preview},
      {"invite_preview", {{"code", "https://x/y/"}}, "GET", "/v1/invites/", "", preview, preview},
      {"invite_join", {{"code", " AB12-CD34-EF "}}, "POST", "/v1/invites/AB12CD34EF/join", "", kSummary, kSummary},
      {"invite_join", {{"code", "https://x/y/AB12CD34EF "}}, "POST", "/v1/invites/AB12CD34EF/join", "", kSummary,
       kSummary},
      {"invite_join", {{"code", "…?code=AB12CD34EF"}}, "POST", "/v1/invites/AB12CD34EF/join", "", kSummary, kSummary},
      {"community_members", {{"id", c}}, "GET", base + "/members", "", "[]", "[]"},
      {"community_members", {{"id", c}}, "GET", base + "/members", "", "[" + member + "]", "[" + member + "]"},
      {"community_kick", {{"id", c}, {"accountId", "a1"}}, "DELETE", base + "/members/a1", "", "", "null"},
      {"community_ban", {{"id", c}, {"accountId", "a/b c"}}, "POST", base + "/bans", R"({"account_id":"a/b c"})", "",
       "null"},
      {"community_unban", {{"id", c}, {"accountId", "a/b c"}}, "DELETE", base + "/bans/a%2Fb%20c", "", "", "null"},
      {"community_bans", {{"id", c}}, "GET", base + "/bans", "", "[" + profile + "]", "[" + profile + "]"},
      {"member_options_update", {{"id", c}, {"accountId", "a1"}, {"options", {{"nickname", nullptr}}}}, "PATCH",
       base + "/members/a1/options", "{}", "", "null"},
      {"member_options_update", {{"id", c}, {"accountId", "a1"}, {"options", Json::object()}}, "PATCH",
       base + "/members/a1/options", "{}", "", "null"},
      {"member_options_update", {{"id", c}, {"accountId", "a1"}, {"options", {"Al", 60}}}, "PATCH",
       base + "/members/a1/options", R"({"nickname":"Al","timeout_secs":60})", "", "null"},
      {"member_options_update", {{"id", c}, {"accountId", "a1"}, {"options", {{"timeout_secs", 0}}}}, "PATCH",
       base + "/members/a1/options", R"({"timeout_secs":0})", "", "null"},
      {"role_create", {{"id", c}, {"name", "Modo"}, {"permissions", 1024}}, "POST", base + "/roles",
       R"({"name":"Modo","color":null,"permissions":1024,"position":null})", role_answer, "null"},
      {"role_create", {{"id", c}, {"name", " "}, {"color", 0xff8800}, {"permissions", 3}}, "POST", base + "/roles",
       R"({"name":" ","color":16746496,"permissions":3,"position":null})", role_answer, "null"},
      {"role_update", {{"id", c}, {"role", kUpperRole}, {"name", "@everyone"}, {"color", nullptr}, {"permissions", 3}},
       "PATCH", base + "/roles/" + role, R"({"name":"@everyone","color":null,"permissions":3,"position":null})", "",
       "null"},
      {"role_delete", {{"id", c}, {"role", role}}, "DELETE", base + "/roles/" + role, "", "", "null"},
      {"member_roles_set", {{"id", c}, {"accountId", "a1"}, {"roleIds", Json::array()}}, "PUT",
       base + "/members/a1/roles", R"({"role_ids":[]})", "", "null"},
      {"member_roles_set", {{"id", c}, {"accountId", "a1"}, {"roleIds", Json::array({kUpperRole})}}, "PUT", base + "/members/a1/roles",
       R"({"role_ids":[")" + role + "\"]}", "", "null"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.command) + " " + k.args.dump());
    // Cleared for each case, because the check below counts exactly one request.
    service().clear_requests();
    // A script names a path without its query. No target in this table has a raw '?', so find
    // gives npos and substr keeps the whole string; an escaped %3F is part of the path and stays.
    std::string path = k.target.substr(0, k.target.find('?'));
    // Commands that reply null have to accept both forms of an empty success: a 204 without a
    // body, and a 200 whose body is the JSON text null.
    if (k.answer.empty())
      service().script({{"method", k.method}, {"path", path}, {"status", 204}});
    else
      service().script({{"method", k.method}, {"path", path}, {"status", 200}, {"body", k.answer}});
    auto r = client().invoke(k.command, k.args);
    EXPECT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value, Json::parse(k.reply));
    auto requests = sent();
    // Fatal, since the lines below index the first request. It ends the whole test, so cases after
    // a failing one do not run.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], k.method);
    EXPECT_EQ(requests[0]["target"], k.target);
    EXPECT_EQ(body_of(requests[0]), k.body);
    EXPECT_EQ(in_flight(), 0u);
  }
}

// Two sources of error meet here. "protocol" is the client's own verdict on a 200 whose body does
// not fit the command, while a 403 with an error record passes on the service's code unchanged.
TEST_F(RunningACommunity, AnswersThatDoNotFit) {
  const std::string base = std::string("/v1/communities/") + kCommunity;
  struct Case {
    const char* command;
    Json args;
    std::string method, path;
    Json script;
    std::string code;
  };
  // One bad element spoils a whole list: ["x"] is refused for not being an id, and [{}] for
  // lacking the member's fields. invite_revoke expects no content, so even an empty object is an
  // error, although the table in the test above shows that null passes for commands of that kind.
  const Case cases[] = {
      {"community_options", {{"id", kCommunity}}, "GET", base + "/options", {{"status", 200}, {"body", ""}}, "protocol"},
      {"channel_pins", {{"channel", kChannel}}, "GET", std::string("/v1/channels/") + kChannel + "/pins",
       {{"status", 200}, {"body", ""}}, "protocol"},
      {"channel_pins", {{"channel", kChannel}}, "GET", std::string("/v1/channels/") + kChannel + "/pins",
       {{"status", 200}, {"body", R"(["x"])"}}, "protocol"},
      {"role_create", {{"id", kCommunity}, {"name", "n"}, {"permissions", 1}}, "POST", base + "/roles",
       {{"status", 200}, {"body", ""}}, "protocol"},
      {"role_create", {{"id", kCommunity}, {"name", "n"}, {"permissions", 1}}, "POST", base + "/roles",
       {{"status", 200}, {"body", R"({"id":"x"})"}}, "protocol"},
      {"invite_revoke", {{"id", kCommunity}, {"code", "c"}}, "DELETE", base + "/invites/c",
       {{"status", 200}, {"body", "{}"}}, "protocol"},
      {"community_members", {{"id", kCommunity}}, "GET", base + "/members", {{"status", 200}, {"body", "[{}]"}},
       "protocol"},
      {"community_kick", {{"id", kCommunity}, {"accountId", "a1"}}, "DELETE", base + "/members/a1",
       {{"status", 403}, {"body", R"({"code":"forbidden","message":"Non."})"}}, "forbidden"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.command) + " " + k.script.dump());
    // The table is const, so the script is copied and then completed with the method and path,
    // which each row states apart from the status and body.
    Json script = k.script;
    script["method"] = k.method;
    script["path"] = k.path;
    service().script(script);
    auto r = client().invoke(k.command, k.args);
    // code() is empty for a successful answer, so a body that was wrongly accepted fails here as
    // well.
    EXPECT_EQ(r.code(), k.code) << r.value;
    EXPECT_EQ(in_flight(), 0u);
  }
}

// Nothing is scripted, and the request log is checked once at the end. That one check covers every
// call in the test, so the log must not be cleared in between.
TEST_F(RunningACommunity, RefusedBeforeAnyRequest) {
  const std::string c = kCommunity;
  // The numbers sit just outside what is accepted: 2147483648 is one above the largest signed
  // 32-bit value, 4294967296 one above the largest unsigned one, and 1.5 and 0.5 are not whole. A
  // null for the whole of options is refused, though a null field inside it is merely dropped. One
  // malformed role id refuses the entire list. Negative or zero limits are not tested here,
  // because invite_create sends them on and leaves the decision to the service.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"channel_options_update", {{"id", c}, {"channel", kChannel}, {"options", {{"slow_mode", 1.5}}}}},
           {"channel_options_update", {{"id", c}, {"channel", kChannel}, {"options", {{"slow_mode", 2147483648LL}}}}},
           {"channel_options_update", {{"id", c}, {"channel", kChannel}, {"options", nullptr}}},
           {"community_options_update", {{"id", c}, {"options", {{"rules", 5}}}}},
           {"member_options_update", {{"id", c}, {"accountId", "a1"}, {"options", {{"timeout_secs", 0.5}}}}},
           {"member_roles_set", {{"id", c}, {"accountId", "a1"}, {"roleIds", Json::array({kRole, "pas-un-uuid"})}}},
           {"channel_pin", {{"channel", kChannel}, {"message", kMessage}}},
           {"role_create", {{"id", c}, {"name", "n"}, {"permissions", 1.5}}},
           {"role_create", {{"id", c}, {"name", "n"}, {"color", 4294967296LL}, {"permissions", 1}}},
           {"invite_create", {{"id", c}, {"maxUses", 2147483648LL}}},
           {"invite_join", Json::object()},
       }) {
    SCOPED_TRACE(std::string(command) + " " + args.dump());
    // "argument" is the code Client::call gives to the bridge's argument errors, so a refusal by
    // the service or by the command's own checks would not match.
    EXPECT_EQ(client().invoke(command, args).code(), "argument");
  }
  // The same call as in the list above, repeated to pin the exact text, which names both the
  // argument and the command.
  auto missing_on = client().invoke("channel_pin", {{"channel", kChannel}, {"message", kMessage}});
  EXPECT_EQ(missing_on.value["message"],
            "invalid args `on` for command `channel_pin`: command channel_pin missing required key on");

  // One trailing space makes the id unknown, so the header's value is not trimmed. The code is
  // invalid_input and not argument: the command itself refuses the header, after the call has been
  // routed.
  auto blank = client().invoke_raw("community_set_icon", to_bytes("png"), {{"x-community", c + " "}});
  EXPECT_EQ(blank.code(), "invalid_input");
  EXPECT_EQ(blank.message(), "Communauté inconnue.");
  // Without the header at all, the message is the same as for a malformed id.
  EXPECT_EQ(client().invoke_raw("community_set_icon", to_bytes("png")).message(), "Communauté inconnue.");
  auto json_payload = client().invoke("community_set_icon", {{"x", 1}});
  EXPECT_EQ(json_payload.message(), "Communauté inconnue.") << "the header is checked first";
  EXPECT_TRUE(sent().empty());
  EXPECT_EQ(in_flight(), 0u);
}

// The order of the steps matters. The blob uploaded first is used again by the later downloads,
// and dropping the session and locking the store come last because nothing here signs in or
// unlocks again.
TEST_F(RunningACommunity, TheIconGoesUpAsAPublicBlob) {
  auto [id, channel] = community(client(), "Atelier");
  std::string upper = id;
  // toupper is defined for values of unsigned char and EOF, hence the inner cast before the call.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The explicit length is needed because of the zero byte: 4 marker bytes, 6 for " jpeg ", 1 zero
  // and 6 for " bytes" make 17. Without it the string would end after 10 bytes and the test would
  // no longer cover binary content.
  const Bytes image = to_bytes(std::string("\xFF\xD8\xFF\xE0 jpeg \x00 bytes", 17));

  // A JSON payload is no image.
  service().clear_requests();
  // The header is valid this time, so the check goes on to the payload and the message is about
  // the image.
  auto no_image = client().invoke("community_set_icon", {{"x", 1}}, {{"x-community", id}});
  EXPECT_EQ(no_image.code(), "invalid_input");
  EXPECT_EQ(no_image.message(), "Image manquante.");
  EXPECT_TRUE(sent().empty());

  // The upload, then the change with the new blob, under an upper-case header.
  service().clear_requests();
  auto set = client().invoke_raw("community_set_icon", image, {{"X-Community", upper}});
  ASSERT_TRUE(set.ok) << set.value;
  auto requests = sent();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["target"], "/v1/blobs?kind=public");
  EXPECT_EQ(requests[0]["content_type"], "application/octet-stream");
  EXPECT_EQ(requests[1]["method"], "PATCH");
  // The path carries the id as the service wrote it, not the upper-case text of the header. The
  // header's name is also spelt differently here than in the other calls, so its case does not
  // matter either.
  EXPECT_EQ(requests[1]["target"], "/v1/communities/" + id);
  // Taken from the command's reply and then looked for in the PATCH body, which ties the change
  // that was sent to the icon that was reported.
  const std::string blob = set.value["icon"];
  EXPECT_EQ(body_of(requests[1]), R"({"icon":")" + blob + "\"}");
  EXPECT_EQ(set.value["id"], id);

  auto icon = client().invoke("community_icon", {{"blob", blob}});
  ASSERT_TRUE(icon.ok) << icon.value;
  // This reply arrives as raw bytes, not JSON, so it is compared in full, including the zero byte
  // and the bytes above 0x7F.
  EXPECT_EQ(icon.bytes, image);

  // An empty body: no upload and one change to null.
  service().clear_requests();
  auto removed = client().invoke_raw("community_set_icon", {}, {{"x-community", id}});
  ASSERT_TRUE(removed.ok) << removed.value;
  EXPECT_TRUE(removed.value["icon"].is_null());
  requests = sent();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "PATCH");
  EXPECT_EQ(body_of(requests[0]), R"({"icon":null})");

  // An upload answered without a UUID "id": no change is sent.
  service().clear_requests();
  // The script answers in place of the real upload. Its body is valid JSON, but the id is a
  // number, so there is no blob to name in the change.
  service().script({{"method", "POST"}, {"path", "/v1/blobs"}, {"status", 200}, {"body", R"({"id":5})"}});
  auto bad = client().invoke_raw("community_set_icon", image, {{"x-community", id}});
  EXPECT_EQ(bad.code(), "protocol");
  EXPECT_EQ(requests_to("PATCH", "/v1/communities/" + id), 0u);
  EXPECT_EQ(in_flight(), 0u);

  // A failed download is an empty image, except a refused admission.
  auto unknown = client().invoke("community_icon", {{"blob", kMessage}});
  // kMessage is a well-formed id that belongs to no blob, so the argument is accepted and the
  // download itself fails.
  ASSERT_TRUE(unknown.ok) << unknown.value;
  EXPECT_TRUE(unknown.bytes.empty());
  // Drops the session inside the client without calling a sign-out command. block_on waits for it
  // to finish, so the next call already finds no session.
  core::block_on(runtime(), client().core().api()->get().store_session(std::nullopt));
  service().clear_requests();
  auto signed_out = client().invoke("community_icon", {{"blob", blob}});
  // Without a session no request is made, yet the command still succeeds with an empty image.
  ASSERT_TRUE(signed_out.ok) << signed_out.value;
  EXPECT_TRUE(signed_out.bytes.empty());
  EXPECT_TRUE(sent().empty());
  ASSERT_TRUE(client().store().enable_lock("123456", 0));
  client().store().lock();
  // The session is already gone at this point, so the answer also shows that the lock is reported
  // ahead of the missing session, which alone gave an empty image above.
  auto locked = client().invoke("community_icon", {{"blob", blob}});
  EXPECT_EQ(locked.code(), "locked");
  EXPECT_EQ(locked.message(), "L'application est verrouillée.");
  EXPECT_EQ(client().invoke_raw("community_set_icon", image, {{"x-community", id}}).code(), "locked");
  EXPECT_TRUE(sent().empty());
}

// Account ids and codes that would climb or cut the path stay one segment, reach the handler of
// that path and change nothing.
TEST_F(RunningACommunity, FreeTextsStayOneSegment) {
  auto [id, channel] = community(client(), "Forteresse");
  const std::string base = "/v1/communities/" + id;
  // Both values are read again at the end and compared whole, so a command that hit some other
  // path and changed the members or options would be noticed.
  auto members_before = client().invoke("community_members", {{"id", id}}).value;
  auto options_before = client().invoke("community_options", {{"id", id}}).value;
  // A text that is exactly "." or ".." has its dots escaped, because URL handling removes such
  // segments: members/.. would turn into the community's own path. In "../x" escaping the slash is
  // enough, since "..%2Fx" is an ordinary segment, so its dots stay.
  const std::pair<const char*, const char*> texts[] = {
      {".", "%2E"}, {"..", "%2E%2E"}, {"../x", "..%2Fx"}, {"a/b", "a%2Fb"}, {"a\\b", "a%5Cb"}, {"a?b#c", "a%3Fb%23c"},
  };
  // The target is put together as base, "/members/" or "/bans/", the escaped text and then the
  // suffix. If a text cut the path short, the suffix would be lost or end up in the wrong place.
  struct Command {
    const char* name;
    const char* method;
    std::string suffix;
    Json extra;
  };
  const Command commands[] = {
      {"community_kick", "DELETE", "", Json::object()},
      {"community_unban", "DELETE", "", Json::object()},
      {"member_options_update", "PATCH", "/options", {{"options", {{"nickname", "x"}}}}},
      {"member_roles_set", "PUT", "/roles", {{"roleIds", Json::array()}}},
  };
  for (const auto& [text, encoded] : texts)
    for (const auto& k : commands) {
      SCOPED_TRACE(std::string(k.name) + " " + text);
      // Copied, since each command runs once per text and only the account id changes between the
      // runs.
      Json args = k.extra;
      args["id"] = id;
      args["accountId"] = text;
      service().clear_requests();
      auto r = client().invoke(k.name, args);
      EXPECT_EQ(r.code(), "not_found");
      EXPECT_EQ(r.message(), "Membre introuvable.") << "the handler of the path, not the router";
      auto requests = sent();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0]["method"], k.method);
      const std::string middle = std::string(k.name) == "community_unban" ? "/bans/" : "/members/";
      EXPECT_EQ(requests[0]["target"], base + middle + encoded + k.suffix);
    }
  // A loop of its own, because the text goes in as code and not accountId, and the refusal has
  // another message.
  for (const auto& [text, encoded] : texts) {
    SCOPED_TRACE(text);
    service().clear_requests();
    auto r = client().invoke("invite_revoke", {{"id", id}, {"code", text}});
    EXPECT_EQ(r.message(), "Invitation introuvable.");
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(sent()[0]["target"], base + "/invites/" + encoded);
  }
  EXPECT_EQ(client().invoke("community_members", {{"id", id}}).value, members_before);
  EXPECT_EQ(client().invoke("community_options", {{"id", id}}).value, options_before);
  // The community still answers, so none of the dotted texts reached the path of the community
  // itself.
  EXPECT_TRUE(client().invoke("community_detail", {{"id", id}}).ok);
}

// One continuous story in which each step relies on the state left by those before it: roles, pins
// and channel settings are put back before the next rule is tried, and the invite made at the
// start is used until the end.
TEST_F(RunningACommunity, TwoClientsRunACommunity) {
  Client& a = client();
  // The reference a stays valid although new_client adds to the vector, because the vector holds
  // pointers and not the clients themselves.
  Client& b = new_client();
  const std::string b_id = sign_in(b, "membre");
  auto [id, ch] = community(a, "Club privé");

  // B cannot join a private community directly; by A's pasted link it can.
  EXPECT_EQ(b.invoke("community_join", {{"id", id}}).code(), "forbidden");
  // With both limits null, this one code can carry the three joins B makes in this test.
  auto invite = a.invoke("invite_create", {{"id", id}, {"maxUses", nullptr}, {"expiresIn", nullptr}});
  ASSERT_TRUE(invite.ok) << invite.value;
  const std::string code = invite.value["code"];
  EXPECT_GE(code.size(), 10u);
  EXPECT_EQ(code, core::invite_code_from_text(code)) << "letters and digits only";
  const std::string link = "  https://quorvelle.app/invite/" + code + "\n";
  auto preview = b.invoke("invite_preview", {{"code", link}});
  ASSERT_TRUE(preview.ok) << preview.value;
  EXPECT_EQ(preview.value["community_id"], id);
  EXPECT_EQ(preview.value["already_member"], false);
  auto joined = b.invoke("invite_join", {{"code", link}});
  ASSERT_TRUE(joined.ok) << joined.value;
  EXPECT_EQ(joined.value["member_count"], 2);
  // One use, although B has both previewed and joined: a preview does not count.
  EXPECT_EQ(a.invoke("invites_list", {{"id", id}}).value[0]["uses"], 1);

  ASSERT_TRUE(b.invoke("start_realtime").ok);
  // The socket must be open before A acts, or an event meant for B could be sent before anyone
  // listens. The take() after it drops what was recorded during the connection.
  ASSERT_TRUE(eventually([&] { return open_sockets(service(), device_of(b)) == 1; }));
  b.app().take();

  // Without a role B may not pin, kick or make roles: the service's refusals.
  ASSERT_TRUE(a.invoke("channel_post", {{"channel", ch}, {"body", "Bienvenue"}}).ok);
  const std::string message = a.invoke("channel_messages", {{"channel", ch}}).value[0]["id"];
  // B is a plain member here, so each refusal is about permission. The kick is aimed at A, the
  // owner.
  for (const auto& [command, args] : std::vector<std::pair<const char*, Json>>{
           {"channel_pin", {{"channel", ch}, {"message", message}, {"on", true}}},
           {"community_kick", {{"id", id}, {"accountId", account_}}},
           {"role_create", {{"id", id}, {"name", "Moi"}, {"permissions", 512}}},
           {"community_options_update", {{"id", id}, {"options", {{"rules", "Aucune"}}}}},
       }) {
    SCOPED_TRACE(command);
    auto r = b.invoke(command, args);
    EXPECT_EQ(r.code(), "forbidden") << r.value;
  }

  // A role with manage messages lets B pin.
  ASSERT_TRUE(a.invoke("role_create", {{"id", id}, {"name", "Modération"}, {"color", 0x3366ff}, {"permissions", 7}}).ok);
  // role_create replies null, so the new role's id is read from the community. The default role
  // comes first, which puts the new one at index 1.
  auto roles = a.invoke("community_detail", {{"id", id}}).value["roles"];
  ASSERT_EQ(roles.size(), 2u);
  const std::string role = roles[1]["id"];
  EXPECT_EQ(roles[1]["color"], 0x3366ff);
  ASSERT_TRUE(a.invoke("member_roles_set", {{"id", id}, {"accountId", b_id}, {"roleIds", Json::array({role})}}).ok);
  auto members = a.invoke("community_members", {{"id", id}}).value;
  ASSERT_EQ(members.size(), 2u);
  // The default role is not listed among a member's role ids, so the array holds just the one that
  // was assigned.
  EXPECT_EQ(members[1]["role_ids"], Json::array({role}));
  ASSERT_TRUE(b.invoke("channel_pin", {{"channel", ch}, {"message", message}, {"on", true}}).ok);
  EXPECT_EQ(a.invoke("channel_pins", {{"channel", ch}}).value, Json::array({message}));
  ASSERT_TRUE(b.invoke("channel_pin", {{"channel", ch}, {"message", message}, {"on", false}}).ok);
  EXPECT_EQ(a.invoke("channel_pins", {{"channel", ch}}).value, Json::array());

  // Read-only and slow mode hold for a member without the role; a moderator passes them.
  ASSERT_TRUE(a.invoke("channel_options_update", {{"id", id}, {"channel", ch}, {"options", {{"read_only", true}}}}).ok);
  // This post also prepares the slow mode check: it is B's one accepted message so far, since "x"
  // is refused below, and it is what puts B inside the 3600 wait.
  EXPECT_TRUE(b.invoke("channel_post", {{"channel", ch}, {"body", "modo"}}).ok);
  // The call replaces the member's whole list, so an empty array takes the role away.
  ASSERT_TRUE(a.invoke("member_roles_set", {{"id", id}, {"accountId", b_id}, {"roleIds", Json::array()}}).ok);
  EXPECT_EQ(b.invoke("channel_post", {{"channel", ch}, {"body", "x"}}).code(), "read_only");
  ASSERT_TRUE(a.invoke("channel_options_update",
                       {{"id", id}, {"channel", ch}, {"options", {{"read_only", false}, {"slow_mode", 3600}}}})
                  .ok);
  // B posted moments ago; the owner is a moderator.
  EXPECT_EQ(b.invoke("channel_post", {{"channel", ch}, {"body", "deux"}}).code(), "slow_mode");
  // Two posts in a row, because the first alone would not show that the owner passes slow mode.
  EXPECT_TRUE(a.invoke("channel_post", {{"channel", ch}, {"body", "un"}}).ok);
  EXPECT_TRUE(a.invoke("channel_post", {{"channel", ch}, {"body", "deux"}}).ok);
  // Set back to 0 before the time-out is tried. Otherwise B's later posts could be refused for
  // slow mode and not for the reason under test.
  ASSERT_TRUE(a.invoke("channel_options_update", {{"id", id}, {"channel", ch}, {"options", {{"slow_mode", 0}}}}).ok);
  auto opts = a.invoke("community_options", {{"id", id}}).value;
  EXPECT_EQ(opts["channels"][0]["slow_mode"], 0);
  EXPECT_EQ(opts["channels"][0]["read_only"], false);

  // A 60 s time-out: B's post fails with the service's code until it is lifted.
  ASSERT_TRUE(a.invoke("member_options_update",
                       {{"id", id}, {"accountId", b_id}, {"options", {{"nickname", "Bé"}, {"timeout_secs", 60}}}})
                  .ok);
  auto muted = b.invoke("channel_post", {{"channel", ch}, {"body", "chut"}});
  EXPECT_EQ(muted.code(), "timed_out");
  opts = a.invoke("community_options", {{"id", id}}).value;
  ASSERT_EQ(opts["members"].size(), 2u);
  EXPECT_EQ(opts["members"][1]["nickname"], "Bé");
  EXPECT_TRUE(opts["members"][1]["muted_until"].is_number_integer());
  // A time-out of 0 lifts the mute, which the null muted_until below confirms.
  ASSERT_TRUE(
      a.invoke("member_options_update", {{"id", id}, {"accountId", b_id}, {"options", {{"timeout_secs", 0}}}}).ok);
  EXPECT_TRUE(b.invoke("channel_post", {{"channel", ch}, {"body", "merci"}}).ok);
  EXPECT_TRUE(a.invoke("community_options", {{"id", id}}).value["members"][1]["muted_until"].is_null());
  // Emptied before the kick, so that an event left over from earlier steps cannot satisfy the
  // wait.
  b.app().take();

  // A kick: B hears that its communities changed; the code brings it back.
  ASSERT_TRUE(a.invoke("community_kick", {{"id", id}, {"accountId", b_id}}).ok);
  // The event comes over B's socket and not with A's reply, so the test has to poll for it.
  ASSERT_TRUE(eventually([&] { return heard(b, "communities") > 0; }));
  EXPECT_EQ(b.invoke("communities_list").value, Json::array());
  ASSERT_TRUE(b.invoke("invite_join", {{"code", code}}).ok);

  // A ban: B is out, hears it, and its invite join is refused until the ban is lifted.
  b.app().take();
  ASSERT_TRUE(a.invoke("community_ban", {{"id", id}, {"accountId", b_id}}).ok);
  ASSERT_TRUE(eventually([&] { return heard(b, "communities") > 0; }));
  EXPECT_EQ(a.invoke("community_members", {{"id", id}}).value.size(), 1u);
  auto bans = a.invoke("community_bans", {{"id", id}});
  ASSERT_TRUE(bans.ok) << bans.value;
  ASSERT_EQ(bans.value.size(), 1u);
  EXPECT_EQ(bans.value[0]["account_id"], b_id);
  EXPECT_EQ(b.invoke("invite_join", {{"code", code}}).code(), "banned");
  // While the community was private, a direct join was refused as forbidden. Making it public
  // removes that reason, so the refusal that follows can only come from the ban.
  ASSERT_TRUE(a.invoke("community_update", {{"id", id}, {"isPublic", true}}).ok);
  EXPECT_EQ(b.invoke("community_join", {{"id", id}}).code(), "banned") << "public, but not for a banned account";
  ASSERT_TRUE(a.invoke("community_unban", {{"id", id}, {"accountId", b_id}}).ok);
  EXPECT_EQ(a.invoke("community_bans", {{"id", id}}).value, Json::array());
  auto back = b.invoke("invite_join", {{"code", code}});
  ASSERT_TRUE(back.ok) << back.value;
  // Three uses: the first join, the one after the kick and the one after the ban was lifted. The
  // attempt refused as banned is not counted.
  EXPECT_EQ(a.invoke("invites_list", {{"id", id}}).value[0]["uses"], 3);

  // Revoked, the code shows nothing more.
  ASSERT_TRUE(a.invoke("invite_revoke", {{"id", id}, {"code", code}}).ok);
  EXPECT_EQ(b.invoke("invite_preview", {{"code", code}}).code(), "not_found");
}

TEST_F(RunningACommunity, SpentInvitesAreRefused) {
  Client& a = client();
  Client& b = new_client();
  const std::string b_id = sign_in(b, "invité");
  auto [id, ch] = community(a, "Cercle");
  // maxUses 1 gives a code that is spent after one join, and expiresIn 0 below gives one that has
  // expired by the time B tries it. A limit left out comes back as null.
  auto once = a.invoke("invite_create", {{"id", id}, {"maxUses", 1}});
  ASSERT_TRUE(once.ok) << once.value;
  EXPECT_EQ(once.value["max_uses"], 1);
  EXPECT_TRUE(once.value["expires_at"].is_null());
  auto expired = a.invoke("invite_create", {{"id", id}, {"expiresIn", 0}});
  ASSERT_TRUE(expired.ok) << expired.value;
  EXPECT_TRUE(expired.value["expires_at"].is_number_integer());
  // The client passes 0 on as given, and the refusal with invalid_request is the service's.
  EXPECT_EQ(a.invoke("invite_create", {{"id", id}, {"maxUses", 0}}).code(), "invalid_request");

  // An expired code looks unknown in a preview, while joining with it names the reason.
  EXPECT_EQ(b.invoke("invite_preview", {{"code", expired.value["code"]}}).code(), "not_found");
  EXPECT_EQ(b.invoke("invite_join", {{"code", expired.value["code"]}}).code(), "invite_expired");
  ASSERT_TRUE(b.invoke("invite_join", {{"code", once.value["code"]}}).ok);
  // B has to leave first, so that the second join is tried by someone who is no longer a member
  // and its refusal is about the spent code. Being kicked does not give the use back.
  ASSERT_TRUE(a.invoke("community_kick", {{"id", id}, {"accountId", b_id}}).ok);
  EXPECT_EQ(b.invoke("invite_join", {{"code", once.value["code"]}}).code(), "invite_expired");
  EXPECT_EQ(a.invoke("community_members", {{"id", id}}).value.size(), 1u);

  // The owner is never kicked, banned or timed out; the default role stays.
  EXPECT_EQ(a.invoke("community_kick", {{"id", id}, {"accountId", account_}}).code(), "forbidden");
  EXPECT_EQ(a.invoke("community_ban", {{"id", id}, {"accountId", account_}}).code(), "forbidden");
  EXPECT_EQ(a.invoke("member_options_update", {{"id", id}, {"accountId", account_}, {"options", {{"timeout_secs", 60}}}})
                .code(),
            "forbidden");
  // The default role is the first in the list. It can be neither deleted nor assigned: the
  // assignment answers not_found although the id exists, in line with role ids that leave it out.
  const std::string everyone = a.invoke("community_detail", {{"id", id}}).value["roles"][0]["id"];
  EXPECT_EQ(a.invoke("role_delete", {{"id", id}, {"role", everyone}}).code(), "conflict");
  EXPECT_EQ(a.invoke("member_roles_set", {{"id", id}, {"accountId", account_}, {"roleIds", Json::array({everyone})}}).code(),
            "not_found");
}

}  // namespace
}  // namespace quorvelle::app::testing
