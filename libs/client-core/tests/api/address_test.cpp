// Server address rules, request URL joining, path-segment encoding and the error kinds.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/api/helpers.hpp"
#include "quorvelle/core/api/url.hpp"
#include "quorvelle/testsupport/url_host_forms.hpp"

namespace quorvelle::core {
namespace {

constexpr std::string_view kInvalid = "adresse du serveur invalide";
constexpr std::string_view kHttps = "le serveur doit être en HTTPS";

// An accepted row also states the expected https_only; in a refused row that field is not looked
// at.
struct AddressCase {
  std::string_view address;
  std::string_view error;  // empty: accepted
  bool https_only = true;
};

TEST(ServerAddress, RuleTable) {
  const AddressCase cases[] = {
      {"https://api.quorvelle.app", {}, true},
      {"https://example.com:8443/api/", {}, true},
      {"  https://example.com\n", {}, true},
      {"HTTPS://Example.COM", {}, true},
      {"https://127.0.0.1", {}, false},  // the host decides, not the scheme
      {"http://127.0.0.1", {}, false},
      {"http://127.0.0.1:8080/base/", {}, false},
      {"http://localhost", {}, false},
      {"http://LocalHost:3000", {}, false},
      {"http://LOCALHOST", {}, false},
      {"http://[::1]:8080", {}, false},
      {"http://[0:0:0:0:0:0:0:1]/", {}, false},
      {"http://127.1", {}, false},  // an IPv4 address in short form is still 127.0.0.1
      {"http://example.com", kHttps},
      {"http://127.0.0.2", kHttps},
      {"http://localhost.example", kHttps},
      {"http://localhostx:80", kHttps},
      {"http://[::2]", kHttps},
      {"ftp://example.com", kHttps},
      {"wss://example.com", kHttps},
      {"mailto:someone@example.com", kHttps},
      {"", kInvalid},
      {"example.com", kInvalid},
      {"not a url", kInvalid},
      {"http://", kInvalid},
      {"https://exa mple.com", kInvalid},
      {"http://256.0.0.1", kInvalid},
      // Hosts that begin like an IPv4 address are not that address (and are refused: the URL
      // parser would misread them).
      {"http://127.0.0.1.example.com", kInvalid},
      {"http://127.0.0.1.example.com/v1", kInvalid},
      {"https://127.0.0.1x:8443/", kInvalid},
  };
  boost::asio::io_context ctx;
  for (const auto& c : cases) {
    // Names the address in each failure, since all rows share the same assertions.
    SCOPED_TRACE(std::string(c.address));
    auto client = ApiClient::create(c.address, ctx);
    if (c.error.empty()) {
      ASSERT_TRUE(client.has_value()) << client.error().message();
      EXPECT_EQ((*client)->https_only(), c.https_only);
    } else {
      ASSERT_FALSE(client.has_value());
      EXPECT_EQ(client.error().code(), "invalid_input");
      EXPECT_EQ(client.error().message(), c.error);
    }
  }
}

// The host forms that the links read alike: the same address or none, the same loopback answer;
// on top, hosts that begin with a dotted-decimal address and go on are refused.
TEST(ServerAddress, HostFormsReadAsTheLinksReadThem) {
  for (const auto& form : testsupport::url_host_forms) {
    SCOPED_TRACE(std::string(form.host));
    auto url = parse_absolute_url("http://" + std::string(form.host) + "/v1");
    // A host must parse exactly when the table gives it a kind and does not mark it as refused;
    // the rows left out below have thus been checked already.
    ASSERT_EQ(url.has_value(), form.kind.has_value() && !form.refused_as_address);
    if (!url) continue;
    EXPECT_EQ(is_loopback_host(*url), form.loopback);
    EXPECT_EQ(url->encoded_path(), "/v1");
    // The text is compared for the other kinds only; IPv6 forms are covered by the parse and
    // loopback checks.
    if (form.kind != UrlHost::Kind::ipv6) {
      EXPECT_EQ(url->host(), form.text);
    }
  }
}

TEST(ServerAddress, RequestPathsReplaceTheBasePathAndAreKeptAsWritten) {
  boost::asio::io_context ctx;
  // The base has a path, a query and a fragment on purpose: none of them may show up in the
  // request URLs below, yet base_url() must still return them all.
  auto client = ApiClient::create("https://h.example:8443/api/?x=1#f", ctx);
  ASSERT_TRUE(client.has_value());
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/v1/me", "https://h.example:8443/v1/me"},
      {"/v1/channels/c1/messages?before=m1", "https://h.example:8443/v1/channels/c1/messages?before=m1"},
      {"/v1/users/%2E%2E", "https://h.example:8443/v1/users/%2E%2E"},
      {"/v1/users/./x/../y", "https://h.example:8443/v1/users/./x/../y"},
  };
  // Escapes and dot segments must come out unchanged: neither %2E%2E nor /./x/../ may be decoded
  // or folded, or the request would name another path than the caller wrote.
  for (auto [path, url] : cases) EXPECT_EQ((*client)->url_for(path).value(), url) << path;
  // A raw space is not allowed in a URL, so joining fails with an error instead of escaping it
  // silently.
  auto bad = (*client)->url_for("/v1/a b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ClientError::Kind::protocol);
  EXPECT_EQ((*client)->base_url().buffer(), "https://h.example:8443/api/?x=1#f");
}

TEST(PathSegment, EncodingTable) {
  // Encoding goes byte by byte: é is two bytes in UTF-8 and becomes %C3%A9, so "a b/é" becomes
  // a%20b%2F%C3%A9. The row with the zero byte gives its length, because a plain literal would end
  // there. Text made of dots alone is escaped, while "a.b" and ".a" keep their dot.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"AZaz09", "AZaz09"},
      {"-._~", "-._~"},
      {"a.b", "a.b"},
      {" ", "%20"},
      {"/", "%2F"},
      {"%", "%25"},
      {"+", "%2B"},
      {"?#&=", "%3F%23%26%3D"},
      {"é", "%C3%A9"},
      {"a b/é", "a%20b%2F%C3%A9"},
      {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
      {std::string_view("\x00\x7f", 2), "%00%7F"},
      // Dot segments can never steer the path.
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "%2E%2E%2E"},
      {".a", ".a"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

// The kinds' codes and texts are checked with the other client-core errors (tests/keys); here,
// what the request path relies on.
TEST(ClientErrorKinds, ServerCodesPassThroughAndDetailsStayOut) {
  // A code this client does not know must reach the caller unchanged, together with the server's
  // text and status.
  auto invented = ClientError::server("quota_invente", "Trop de choses.", 429);
  EXPECT_EQ(invented.code(), "quota_invente");
  EXPECT_EQ(invented.message(), "Trop de choses.");
  EXPECT_TRUE(invented.is_server_status(429));
  // An error that did not come from a server reply matches no status, not even 0.
  EXPECT_FALSE(ClientError::protocol().is_server_status(0));
  auto wrong = invalid_credentials_error();
  EXPECT_EQ(wrong.code(), "unauthorized");
  EXPECT_EQ(wrong.message(), "Identifiants incorrects.");
  EXPECT_EQ(wrong.status(), 401);
  auto net = ClientError::network("Couldn't connect to server: 127.0.0.1 port 1");
  EXPECT_EQ(net.message(), "serveur injoignable");  // the detail is never the text
  EXPECT_EQ(net.detail(), "Couldn't connect to server: 127.0.0.1 port 1");
  // Equality leaves the detail out, so callers can compare with a plain network() whatever the
  // transport reported.
  EXPECT_EQ(net, ClientError::network());
}

TEST(PasswordRule, CountsCharactersAndNamesTheMinimum) {
  // One text serves both refusals below, the one for 9 characters and the one for 257.
  const std::string refused = "Le mot de passe doit faire au moins 10 caractères.";
  auto nine = password_rule("123456789");
  ASSERT_FALSE(nine.has_value());
  EXPECT_EQ(nine.error().message(), refused);
  EXPECT_TRUE(password_rule("1234567890").has_value());
  // Counting bytes would also accept five of these letters; the rule counts characters.
  EXPECT_TRUE(password_rule("éééééééééé").has_value());  // 10 characters, 20 bytes
  auto long_one = password_rule(std::string(257, 'a'));
  ASSERT_FALSE(long_one.has_value());
  EXPECT_EQ(long_one.error().message(), refused);
}

TEST(Helpers, DeliveryTokenHashAndClock) {
  std::array<std::uint8_t, 32> zeros{};
  // A fixed input with a fixed result, so a change to the hash or to its hex form shows here.
  EXPECT_EQ(hex_encode(delivery_token_hash(zeros)), "66687aadf862bd776c8fc18b8e9f8e20089714856ee233b3902a591d0d5f2925");

  ManualClock before_1970(0);
  before_1970.set_unix(-5);
  // The result is unsigned, so a time before 1970 must give 0 and not wrap to a huge number.
  EXPECT_EQ(unix_now(before_1970), 0u);
  ManualClock clock(1'700'000'000);
  // 999 milliseconds do not complete a second: the time is cut down, not rounded.
  clock.advance_millis(999);
  EXPECT_EQ(unix_now(clock), 1'700'000'000u);
}

}  // namespace
}  // namespace quorvelle::core
