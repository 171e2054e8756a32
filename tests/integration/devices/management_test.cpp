// The account-management commands against the test service: what each sends, what it answers,
// and the checks it makes before sending anything.
#include "account/totp_qr.hpp"
#include "device_fixture.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/testservice/totp.hpp"
#include "quorvelle/testsupport/qr_image.hpp"

namespace quorvelle::app::testing {
namespace {

// Runs the account-management commands on registered clients and compares their replies with the
// requests that the test service recorded. Tests clear that record just before the calls they care
// about, so a count covers those calls alone, and a count of zero shows that the refusal was made
// locally. State is confirmed through a later command or the client's store. Scripted replies
// supply a dropped connection and an oversized answer. Several tests build on the state left by
// their earlier steps, so the order of the calls matters.
class Management : public DeviceTest {};

TEST_F(Management, DevicesListedRenamedAndRevoked) {
  std::string username = register_on(client());
  Client& second = sign_in_new_device(username);
  Client& third = sign_in_new_device(username);
  auto listed = client().invoke("devices");
  ASSERT_TRUE(listed.ok) << listed.value;
  ASSERT_EQ(listed.value.size(), 3u);
  for (const auto& d : listed.value) {
    // The size together with the six names fixes the record exactly: neither a missing member nor
    // an additional one passes.
    EXPECT_EQ(d.size(), 6u);
    for (const char* key : {"id", "name", "platform", "created_at", "last_seen_at", "current"}) EXPECT_TRUE(d.contains(key));
  }

  // The call comes from the second device, so the one that stays is the caller and not the device
  // that registered the account.
  ASSERT_TRUE(second.invoke("revoke_other_devices").ok);
  EXPECT_EQ(bodies_sent("DELETE", "/v1/me/devices").size(), 1u);
  // Both other devices lose their session, including the one that created the account.
  EXPECT_EQ(client().invoke("devices").code(), "unauthorized");
  EXPECT_EQ(third.invoke("account_events").code(), "unauthorized");
  auto left = second.invoke("devices");
  ASSERT_EQ(left.value.size(), 1u);
  EXPECT_EQ(left.value[0]["current"], true);
  // Nothing local changes on a revocation: the revoked device keeps its files and keys.
  EXPECT_TRUE(client().store().get(entry::device_signing_key));
}

TEST_F(Management, BlocksGoByAccountIdentifier) {
  register_on(client());
  Client& other = new_client();
  register_on(other);
  const std::string target = other.account_id();
  service().clear_requests();

  auto blocks = client().invoke("blocks");
  ASSERT_TRUE(blocks.ok);
  EXPECT_EQ(blocks.value, Json::array());
  ASSERT_TRUE(client().invoke("block_account", {{"accountId", target}}).ok);
  // The argument is named accountId, while the body sent to the service uses account_id.
  EXPECT_EQ(bodies_sent("POST", "/v1/me/blocks"), std::vector<Json>{Json({{"account_id", target}})});
  // The conversation list is reloaded after the block.
  EXPECT_EQ(service().requests_to("GET", "/v1/conversations").size(), 1u);
  auto listed = client().invoke("blocks");
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["account_id"], target);
  // The member is left out altogether; a null value would fail here.
  EXPECT_FALSE(listed.value[0].contains("badges"));

  // An upper-case identifier goes into the body unchanged: the service decides.
  std::string upper = target;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(client().invoke("block_account", {{"accountId", upper}}).code(), "not_found");
  EXPECT_EQ(bodies_sent("POST", "/v1/me/blocks").back(), Json({{"account_id", upper}}));

  service().clear_requests();
  // Unlike block_account, unblock writes the identifier into the path, so its form is checked
  // before sending. The list covers 31 and 33 characters, upper case, and the digits 0, 1, 8 and
  // 9, which are not accepted. The last entry has the right length, 3 + 29 = 32, but would climb
  // out of the blocks path.
  for (const std::string& bad : {target.substr(0, 31), target + "a", upper, target.substr(0, 31) + "1",
                                 target.substr(0, 31) + "0", target.substr(0, 31) + "8", target.substr(0, 31) + "9",
                                 std::string("../") + target.substr(3)}) {
    SCOPED_TRACE(bad);
    auto r = client().invoke("unblock", {{"accountId", bad}});
    EXPECT_EQ(r.code(), "invalid_input");
    EXPECT_EQ(r.message(), "identifiant de compte invalide");
  }
  EXPECT_EQ(requests_seen(), 0u);
  ASSERT_TRUE(client().invoke("unblock", {{"accountId", target}}).ok);
  EXPECT_EQ(service().requests_to("DELETE", "/v1/me/blocks/" + target).size(), 1u);
  EXPECT_EQ(client().invoke("blocks").value, Json::array());
}

TEST_F(Management, ABlockWhoseRefreshFailsReportsTheRefresh) {
  register_on(client());
  Client& other = new_client();
  register_on(other);
  // Twice: the HTTP client tries a dropped kept-alive connection once more on a new one.
  const Json dropped = {{"method", "GET"}, {"path", "/v1/conversations"}, {"drop", true}};
  // The array supplies one drop for the first attempt and one for the repeat. With a single drop
  // the repeat would succeed and hide the failure.
  service().script(Json::array({dropped, dropped}));
  // The block is posted first and the conversation list is reloaded afterwards. An error from this
  // command therefore does not mean that the account was not blocked.
  auto r = client().invoke("block_account", {{"accountId", other.account_id()}});
  EXPECT_EQ(r.code(), "network");
  EXPECT_EQ(r.message(), "serveur injoignable");
  EXPECT_EQ(client().invoke("blocks").value.size(), 1u);  // the block itself stands
}

TEST_F(Management, ProfilesAreLookedUpByATrimmedIdentifier) {
  register_on(client());
  Client& other = new_client();
  std::string username = register_on(other);
  service().clear_requests();
  // Trimming covers more than ASCII blanks: the no-break space U+00A0 after the name has to go as
  // well, or the path would not match.
  auto found = client().invoke("user_profile", {{"identifier", " \t" + username + "\u00a0\n"}});
  ASSERT_TRUE(found.ok) << found.value;
  EXPECT_EQ(found.value["account_id"], other.account_id());
  EXPECT_EQ(found.value["display_name"], nullptr);
  EXPECT_EQ(service().requests_to("GET", "/v1/users/" + username).size(), 1u);
  // Mixed case stays as typed (the service finds usernames in their own case only).
  EXPECT_EQ(client().invoke("user_profile", {{"identifier", "  Ab.C_9 "}}).code(), "not_found");
  EXPECT_EQ(service().requests_to("GET", "/v1/users/Ab.C_9").size(), 1u);

  service().clear_requests();
  // Letters, digits, the dot and the underscore pass, as "Ab.C_9" shows; a hyphen, accented
  // letters and a slash do not. Blanks alone trim to nothing and are refused like the empty
  // string. ".." is refused although single dots are accepted, because as a path segment it would
  // point to the parent.
  for (const char* bad : {"with-hyphen", "\u00e9t\u00e9", "   ", "", "a/b", ".."}) {
    SCOPED_TRACE(bad);
    auto r = client().invoke("user_profile", {{"identifier", bad}});
    EXPECT_EQ(r.code(), "invalid_input");
    EXPECT_EQ(r.message(), "identifiant invalide");
  }
  EXPECT_EQ(requests_seen(), 0u);
}

TEST_F(Management, AccountEventsComeAsTheServiceListsThem) {
  std::string username = register_on(client());
  sign_in_new_device(username);
  auto events = client().invoke("account_events");
  ASSERT_TRUE(events.ok) << events.value;
  // The newest event comes first: the second device's login at index 0, the creation of the
  // account at index 1.
  ASSERT_EQ(events.value.size(), 2u);
  EXPECT_EQ(events.value[0]["kind"], "login");
  EXPECT_EQ(events.value[1]["kind"], "created");
  EXPECT_EQ(events.value[1]["device_name"], "Ordinateur Windows");
  EXPECT_EQ(events.value[1]["platform"], "windows");
  EXPECT_TRUE(events.value[1]["at"].is_number_integer());
}

TEST_F(Management, ProfileChangesSendOnlyWhatWasGiven) {
  std::string username = register_on(client());
  struct Case {
    Json update;
    std::string body;  // as sent: the record's members in their order
  };
  // Unknown members are dropped, so the misspelt displayName leaves "{}". A null counts as not
  // given, but an empty string and false are sent. In the last case the input starts with effect,
  // yet the body starts with username, because the order is the record's own.
  const Case cases[] = {
      {{{"bio", ""}}, R"({"bio":""})"},
      {{{"discoverable", false}}, R"({"discoverable":false})"},
      {{{"displayName", "X"}, {"other", 1}}, "{}"},
      {{{"display_name", "Ève"}, {"color", nullptr}, {"message_policy", "nobody"}},
       R"({"display_name":"Ève","message_policy":"nobody"})"},
      {{{"effect", "  spaces kept  "}, {"status_text", "à"}, {"username", username}},
       R"({"username":")" + username + R"(","status_text":"à","effect":"  spaces kept  "})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service().clear_requests();
    auto r = client().invoke("update_profile", {{"update", c.update}});
    ASSERT_TRUE(r.ok) << r.value;
    auto sent = service().requests_to("PATCH", "/v1/me");
    ASSERT_EQ(sent.size(), 1u);
    // The body is compared as text, since comparing parsed JSON would not notice a different
    // member order.
    EXPECT_EQ(sent[0]["body"].get<std::string>(), c.body);
    EXPECT_EQ(r.value["username"], username);
    EXPECT_TRUE(r.value.contains("totp_enabled"));
  }
  // An empty update changes nothing and returns the account, which shows what the cases above
  // added up to. The name comes from the fourth case and discoverable from the second, while the
  // empty bio of the first case reads back as null.
  auto account = client().invoke("update_profile", {{"update", Json::object()}});
  EXPECT_EQ(account.value["display_name"], "Ève");
  EXPECT_EQ(account.value["bio"], nullptr);
  EXPECT_EQ(account.value["discoverable"], false);

  service().clear_requests();
  // A member of the wrong type and an update that is not an object both fail while the arguments
  // are decoded, before anything is sent.
  EXPECT_EQ(client().invoke("update_profile", {{"update", {{"bio", 3}}}}).code(), "argument");
  EXPECT_EQ(client().invoke("update_profile", {{"update", "bio"}}).code(), "argument");
  EXPECT_EQ(requests_seen(), 0u);
  // The service's refusal comes back as it is.
  EXPECT_EQ(client().invoke("update_profile", {{"update", {{"message_policy", "friends"}}}}).code(), "invalid_request");
}

TEST_F(Management, ReportsGoOutExactlyAsGiven) {
  register_on(client());
  // Both constants are the same UUID. Reports accept it in upper case and have to send it in lower
  // case.
  const std::string upper_id = "0190A0B0-2222-7ABC-8DEF-00000000ABCD";
  const std::string lower_id = "0190a0b0-2222-7abc-8def-00000000abcd";
  struct Case {
    Json report;
    std::string body;
  };
  // UUIDs are normalised, but account identifiers such as "someone" or "x" pass through unchecked.
  // The members follow the record's order whatever the input's order, and "extra" disappears.
  // Empty details are kept.
  std::vector<Case> cases = {
      {{{"target", {{"kind", "user"}, {"account_id", "someone"}}}, {"reason", "spam"}},
       R"({"target":{"kind":"user","account_id":"someone"},"reason":"spam"})"},
      {{{"reason", "harassment"}, {"target", {{"community_id", upper_id}, {"kind", "community"}}}, {"details", ""}},
       R"({"target":{"kind":"community","community_id":")" + lower_id + R"("},"reason":"harassment","details":""})"},
      {{{"target", {{"kind", "channel_message"}, {"message_id", upper_id}}}, {"reason", "illegal"}, {"evidence", "copie"},
        {"extra", true}},
       R"({"target":{"kind":"channel_message","message_id":")" + lower_id + R"("},"reason":"illegal","evidence":"copie"})"},
      {{{"target", {{"kind", "private_message"}, {"account_id", "x"}}}, {"reason", "child_safety"}, {"details", "d"},
        {"evidence", "e"}},
       R"({"target":{"kind":"private_message","account_id":"x"},"reason":"child_safety","details":"d","evidence":"e"})"},
  };
  // Adds two further reasons. Their null details must be left out of the body, unlike the empty
  // string above.
  for (const char* reason : {"impersonation", "other"})
    cases.push_back({{{"target", {{"kind", "user"}, {"account_id", "a"}}}, {"reason", reason}, {"details", nullptr}},
                     std::string(R"({"target":{"kind":"user","account_id":"a"},"reason":")") + reason + R"("})"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    service().clear_requests();
    auto r = client().invoke("report", {{"report", c.report}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_TRUE(r.value.is_null());
    auto sent = service().requests_to("POST", "/v1/reports");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["body"], c.body);
  }

  service().clear_requests();
  // Each entry breaks one rule: no reason, no target, an unknown kind, an unknown reason, a
  // malformed UUID, and a message target without its identifier.
  const Json refused[] = {
      {{"reason", "spam"}},
      {{"target", {{"kind", "user"}, {"account_id", "a"}}}},
      {{"target", {{"kind", "group"}, {"account_id", "a"}}}, {"reason", "spam"}},
      {{"target", {{"kind", "user"}, {"account_id", "a"}}}, {"reason", "rude"}},
      {{"target", {{"kind", "community"}, {"community_id", "not-a-uuid"}}}, {"reason", "spam"}},
      {{"target", {{"kind", "channel_message"}}}, {"reason", "spam"}},
  };
  for (const Json& report : refused) {
    SCOPED_TRACE(report.dump());
    EXPECT_EQ(client().invoke("report", {{"report", report}}).code(), "argument");
  }
  EXPECT_EQ(requests_seen(), 0u);
}

// The level-M byte capacities of the first ten versions, to tell the symbol's width from the
// URI's length on our own.
int expected_modules(std::size_t bytes) {
  // Entry v - 1 belongs to version v, and the loop takes the first version that fits. For 100
  // bytes that is version 6 with 106, which gives 17 + 4 * 6 = 41 modules a side.
  const std::size_t capacity[] = {14, 26, 42, 62, 84, 106, 122, 152, 180, 213};
  for (int v = 1; v <= 10; ++v)
    if (bytes <= capacity[v - 1]) return 17 + 4 * v;
  // Zero stands for more than 213 bytes. No symbol has that width, so the size comparison cannot
  // pass by accident.
  return 0;
}

TEST_F(Management, SecondFactorSetUpEnableAndDisable) {
  std::string username = register_on(client());
  auto setup = client().invoke("totp_setup");
  ASSERT_TRUE(setup.ok) << setup.value;
  ASSERT_EQ(setup.value.size(), 2u);
  const std::string secret_text = setup.value["secret"];
  // The decoded bytes serve twice: to rebuild the URI that the picture should hold and to compute
  // a valid code further down.
  const Bytes secret = base32_decode(text::to_lower(secret_text)).value();
  const std::string uri = testservice::totp_uri(username, secret);
  // The URI must not appear in the reply as plain text; it is carried by the picture alone.
  EXPECT_EQ(setup.value.dump().find("otpauth"), std::string::npos);

  const std::string url = setup.value["qr_data_url"];
  const std::string prefix = "data:image/svg+xml;base64,";
  ASSERT_TRUE(url.starts_with(prefix));
  auto svg_bytes = base64_decode(url.substr(prefix.size()));
  ASSERT_TRUE(svg_bytes.has_value());
  const std::string svg(as_text(*svg_bytes));
  // Reading the symbol back proves that it holds the right URI without tying the test to the exact
  // drawing.
  auto decoded = testsupport::decode_qr_svg(svg);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  EXPECT_EQ(*decoded, uri);
  const int n = expected_modules(uri.size());
  const int m = qr_module_pixels(n);
  // A QR symbol needs a quiet zone four modules wide on each side, hence n + 8. A 41-module symbol
  // is 49 * m pixels wide.
  const std::string side = std::to_string((n + 8) * m);
  EXPECT_NE(svg.find(" width=\"" + side + "\" height=\"" + side + "\""), std::string::npos) << svg.substr(0, 200);

  // A code with blanks around it goes out trimmed; the reply is the backup codes themselves.
  service().clear_requests();
  // The code depends on the current time, so it is computed right before it is used.
  const std::string code = testservice::totp_code(secret, static_cast<std::int64_t>(std::time(nullptr)));
  auto enabled = client().invoke("totp_enable", {{"code", " " + code + " \n"}});
  ASSERT_TRUE(enabled.ok) << enabled.value;
  ASSERT_TRUE(enabled.value.is_array());
  EXPECT_EQ(enabled.value.size(), 10u);
  EXPECT_EQ(bodies_sent("POST", "/v1/me/2fa/totp/enable"), std::vector<Json>{Json({{"code", code}})});
  EXPECT_EQ(client().invoke("me").value["account"]["totp_enabled"], true);

  // An empty code is not stopped locally. The recorded body shows that it was sent and that the
  // refusal came from the service.
  auto empty = client().invoke("totp_disable", {{"code", ""}});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(bodies_sent("POST", "/v1/me/2fa/totp/disable").back(), Json({{"code", ""}}));
  // One of the backup codes takes the place of a time-based code here.
  auto disabled = client().invoke("totp_disable", {{"code", enabled.value[3]}});
  ASSERT_TRUE(disabled.ok) << disabled.value;
  EXPECT_TRUE(disabled.value.is_null());
  EXPECT_EQ(client().invoke("me").value["account"]["totp_enabled"], false);
}

TEST_F(Management, AProvisioningUriTooLongForAQrCodeIsRefused) {
  register_on(client());
  // The reply decodes without trouble, so the failure comes from drawing the symbol. Its 3000
  // bytes exceed what the largest QR version can hold at any correction level.
  service().script({{"method", "POST"},
                    {"path", "/v1/me/2fa/totp/setup"},
                    {"body", Json{{"secret", "S"}, {"otpauth_uri", std::string(3000, 'a')}}.dump()}});
  auto r = client().invoke("totp_setup");
  EXPECT_EQ(r.code(), "invalid_input");
  EXPECT_EQ(r.message(), "QR code impossible à générer.");
}

}  // namespace
}  // namespace quorvelle::app::testing
