// Raw byte transfers and the user lookup against the test service.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quorvelle::core::testing {
namespace {

using Json = nlohmann::json;
using Kind = ClientError::Kind;

class RawTransfer : public ServiceTest {};

// Checks both directions byte for byte: an empty reply is a success with no bytes, and an upload
// arrives unaltered.
TEST_F(RawTransfer, BodiesAndReplies) {
  sign_in();
  // Scripts match on the path without its query, so the "/v1/blobs" entry answers the request for
  // "/v1/blobs?kind=attachment".
  service().script(Json::array({{{"path", "/v1/blobs/empty"}, {"status", 200}, {"body", ""}},
                                {{"path", "/v1/blobs"}, {"status", 200}, {"body", "\x01\x02"}, {"content_type", "application/octet-stream"}}}));
  auto empty = run(api().request_bytes(HttpMethod::get, "/v1/blobs/empty"));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // Zero and 255 would expose any handling of the body as text; the five bytes must be logged as
  // 00 01 02 ff 61.
  Bytes upload = {0, 1, 2, 255, 'a'};
  auto reply = run(api().request_bytes(HttpMethod::post, "/v1/blobs?kind=attachment", ByteView(upload)));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, (BufferBytes{1, 2}));
  auto log = service().requests();
  ASSERT_EQ(log.size(), 2u);
  // The log holds a JSON null for a content type that was not sent, which differs from an empty
  // string.
  EXPECT_EQ(log[0]["content_type"], nullptr);  // no body, no content type
  EXPECT_EQ(log[1]["target"], "/v1/blobs?kind=attachment");
  EXPECT_EQ(log[1]["content_type"], "application/octet-stream");
  EXPECT_EQ(log[1]["body_hex"], "000102ff61");
}

// A 401 makes the client refresh the session and repeat the request, and the caller sees just the
// second answer. The repeat has to carry the whole body again, so the upload must still be
// available after the first attempt.
TEST_F(RawTransfer, RefusedOnceIsRefreshedAndSentAgain) {
  sign_in();
  // Two entries for one path are used up in order: 401 first, then 201. The refresh is not
  // scripted, so the service answers it itself.
  service().script(Json::array({{{"path", "/v1/blobs"}, {"status", 401}, {"body", "not read"}},
                                {{"path", "/v1/blobs"}, {"status", 201}, {"body", "second"}}}));
  Bytes upload = {7, 7, 7};
  auto r = run(api().request_bytes(HttpMethod::post, "/v1/blobs", ByteView(upload)));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(as_text(*r), "second");
  auto sent = service().requests_to("POST", "/v1/blobs");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["body_hex"], "070707");
  EXPECT_EQ(sent[1]["body_hex"], "070707");
  // Differing headers prove that the repeat used the refreshed token; the old one would be
  // identical.
  EXPECT_NE(sent[0]["authorization"], sent[1]["authorization"]);
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 1u);
}

// A shared body goes out from the caller's buffer on both attempts: it is neither wiped nor
// changed, and the client keeps no reference to it once the call has returned.
TEST_F(RawTransfer, ASharedBodySurvivesTheRefreshAndRepeat) {
  sign_in();
  service().script(Json::array({{{"path", "/v1/blobs"}, {"status", 401}, {"body", "not read"}},
                                {{"path", "/v1/blobs"}, {"status", 201}, {"body", "second"}}}));
  const BufferBytes original = {'E', 'N', 'C', 0, 255, 9};
  // The test's pointer is the sole owner here, which gives the later use_count checks their
  // baseline of 1.
  auto shared = std::make_shared<const BufferBytes>(original);
  auto r = run(api().request_bytes(HttpMethod::post, "/v1/blobs", shared));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(as_text(*r), "second");
  auto sent = service().requests_to("POST", "/v1/blobs");
  ASSERT_EQ(sent.size(), 2u);
  // 'E', 'N', 'C' are 45 4e 43 in hex, followed by 00, ff and 09.
  EXPECT_EQ(sent[0]["body_hex"], "454e4300ff09");
  EXPECT_EQ(sent[1]["body_hex"], "454e4300ff09");
  EXPECT_EQ(sent[1]["content_type"], "application/octet-stream");
  EXPECT_NE(sent[0]["authorization"], sent[1]["authorization"]);
  EXPECT_EQ(*shared, original);
  // Back to 1 means that the copies made for the call and both attempts are gone by the time run
  // returns. A larger count would mean the client still holds the buffer.
  EXPECT_EQ(shared.use_count(), 1);
  // An answer that fails keeps no reference either.
  service().script({{"path", "/v1/blobs"}, {"status", 413}, {"body", R"({"code":"too_large","message":"Trop gros."})"}});
  auto refused = run(api().request_bytes(HttpMethod::post, "/v1/blobs", shared));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status(), 413);
  EXPECT_EQ(shared.use_count(), 1);
  EXPECT_EQ(*shared, original);
}

// Covers a 401 that persists after the refresh, an error body with code and message, and an error
// body that cannot be decoded.
TEST_F(RawTransfer, ErrorAnswers) {
  sign_in();
  // Both entries for "/v1/blobs/x" are needed: the first 401 sets off the refresh, the second is
  // the answer to the repeat. The reported code is "gone", from the second body.
  service().script(Json::array({{{"path", "/v1/blobs/x"}, {"status", 401}, {"body", "{}"}},
                                {{"path", "/v1/blobs/x"}, {"status", 401}, {"body", R"({"code":"gone","message":"Plus là."})"}},
                                {{"path", "/v1/blobs/y"}, {"status", 413}, {"body", R"({"code":"too_large","message":"Trop gros."})"}},
                                {{"path", "/v1/blobs/z"}, {"status", 413}, {"body", "<html>"}, {"content_type", "text/html"}}}));
  auto twice = run(api().request_bytes(HttpMethod::get, "/v1/blobs/x"));
  ASSERT_FALSE(twice.has_value());
  EXPECT_EQ(twice.error().status(), 401);
  EXPECT_EQ(twice.error().code(), "gone");
  // One refresh for two refusals: the client does not loop when the new token is refused as well.
  EXPECT_EQ(service().requests_to("POST", "/v1/auth/refresh").size(), 1u);
  // The temporary Bytes lives until the end of the full expression, and run blocks inside it, so
  // the view stays valid for the whole transfer.
  auto large = run(api().request_bytes(HttpMethod::post, "/v1/blobs/y", ByteView(Bytes(10))));
  ASSERT_FALSE(large.has_value());
  EXPECT_EQ(large.error().code(), "too_large");
  EXPECT_EQ(large.error().message(), "Trop gros.");
  EXPECT_EQ(large.error().status(), 413);
  auto html = run(api().request_bytes(HttpMethod::get, "/v1/blobs/z"));
  ASSERT_FALSE(html.has_value());
  // With no code or message to read, the code falls back to "unknown" and the message is built
  // from the status.
  EXPECT_EQ(html.error().code(), "unknown");
  EXPECT_EQ(html.error().message(), "erreur 413");
}

// Raw transfers have their own, longer time-out (shortened here): a reply that a typed request
// gives up on still arrives.
TEST_F(RawTransfer, LongerTimeOutThanTypedRequests) {
  ApiClientOptions options;
  options.request_timeout = std::chrono::milliseconds(150);
  options.raw_timeout = std::chrono::milliseconds(5000);
  // Must come before sign_in, which stores the session in whichever client api() returns at that
  // moment.
  client_ = make_client(options);
  sign_in();
  // The 400 ms delay lies between the two limits: beyond the typed 150 ms, well within the raw
  // 5000 ms.
  service().script(Json::array({{{"path", "/v1/blobs/slow"}, {"delay_ms", 400}, {"body", "ok"}},
                                {{"path", "/v1/me"}, {"delay_ms", 400}, {"body", "{}"}}}));
  auto raw = run(api().request_bytes(HttpMethod::get, "/v1/blobs/slow"));
  ASSERT_TRUE(raw.has_value()) << raw.error().detail();
  auto typed = run(api().authorized_request<json::Value>(HttpMethod::get, "/v1/me"));
  ASSERT_FALSE(typed.has_value());
  EXPECT_EQ(typed.error().code(), "network");
}

class UserLookup : public ServiceTest {};

// An identifier is trimmed, checked, and then either sent unchanged in the path or refused locally
// with "invalid_input".
TEST_F(UserLookup, IdentifierRules) {
  sign_in();
  service().add_account({{"account_id", account('b')}, {"username", "bob.le_2"}});
  service().add_account({{"account_id", account('c')}, {"username", "Carol"}});
  struct Case {
    std::string typed;
    // For accepted input, the exact path segment expected after "/v1/users/".
    std::string sent;  // empty: refused before any request
  };
  // Letters, digits, dots and underscores pass, while a hyphen, an inner space, '@', '/' or an
  // accented letter is refused. Names made of dots alone are refused too, though "._" passes, so a
  // dot is fine beside another permitted character.
  const Case cases[] = {
      {"bob.le_2", "bob.le_2"},
      {" \t\nbob.le_2\r\n ", "bob.le_2"},
      {"\u3000bob.le_2\u00a0", "bob.le_2"},  // Unicode white space is trimmed too
      {"Carol", "Carol"},
      {"carol", "carol"},  // case is sent as typed
      {account('b'), account('b')},
      {"bob-le", ""},
      {"bob@x", ""},
      {"bob le", ""},
      {"bébé", ""},
      {"bob/..", ""},
      {"", ""},
      {" \n\t ", ""},
      {".", ""},
      {"..", ""},
      {"...", ""},
      {"._", "._"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Emptied for each case, so that a log of size 0 or 1 speaks for this case alone.
    service().clear_requests();
    auto r = run(api().lookup_user(c.typed));
    auto log = service().requests();
    if (c.sent.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code(), "invalid_input");
      EXPECT_EQ(r.error().message(), "identifiant invalide");
      EXPECT_TRUE(log.empty());
    } else {
      // The result itself is not checked here: "._" has no account, yet it must still be sent.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0]["target"], "/v1/users/" + c.sent);
    }
  }
}

// Follows the lookup past the identifier check: a full profile, an unknown user and an empty
// success.
TEST_F(UserLookup, ProfilesAndErrors) {
  sign_in();
  service().add_account({{"account_id", account('d')}, {"username", "dora"}, {"profile", {{"display_name", "Dora"}, {"color", "#ff0000"}}}});
  auto dora = run(api().lookup_user("dora"));
  ASSERT_TRUE(dora.has_value());
  EXPECT_EQ(dora->account_id, account('d'));
  EXPECT_EQ(dora->display_name, "Dora");
  EXPECT_EQ(dora->color, "#ff0000");
  // "nobody" is a well-formed identifier, so the refusal comes from the service, with a status,
  // and not from the local check.
  auto missing = run(api().lookup_user("nobody"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().status(), 404);
  EXPECT_EQ(missing.error().code(), "not_found");
  EXPECT_EQ(missing.error().message(), "Utilisateur introuvable.");
  // The script takes the place of the service's normal answer for an account that was found a
  // moment ago. A lookup must yield a profile, so a 200 without a body is a protocol error.
  service().script({{"path", "/v1/users/dora"}, {"status", 200}, {"body", ""}});
  auto empty = run(api().lookup_user("dora"));
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().code(), "protocol");
}

}  // namespace
}  // namespace quorvelle::core::testing
