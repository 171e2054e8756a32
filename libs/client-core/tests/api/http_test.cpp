// The HTTP client's own rules, against the test service: the HTTPS-only switch, redirections
// followed on request, the per-request time-out.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace quorvelle::core::testing {
namespace {

using Json = nlohmann::json;

class Http : public ServiceTest {
 public:
  std::unique_ptr<HttpClient> client(HttpSettings settings) {
    auto c = HttpClient::create(runtime().context(), settings);
    EXPECT_TRUE(c.has_value());
    return std::move(*c);
  }
  HttpRequest get(std::string path) {
    HttpRequest r;
    r.url = service().base_url() + path;
    return r;
  }
};

TEST_F(Http, HttpsOnlyRefusesPlainUrlsAndLoopbackFollowsRedirectsWhenAsked) {
  auto strict = client({});
  auto r = run(strict->send(get("/v1/app")));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpError::Kind::build);
  EXPECT_TRUE(service().requests().empty());  // refused before connecting

  // With the switch off (a loopback server), a request that asks for it follows redirections.
  HttpSettings loopback;
  loopback.https_only = false;
  auto relaxed = client(loopback);
  service().script({{"path", "/v1/old"}, {"status", 302}, {"headers", {{"location", "/v1/app"}}}});
  auto following = get("/v1/old");
  following.follow_redirects = true;
  auto followed = run(relaxed->send(std::move(following)));
  ASSERT_TRUE(followed.has_value());
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->http_version, 11);
  EXPECT_EQ(service().requests().size(), 2u);
}

TEST_F(Http, ARequestMayCarryItsOwnTotalTimeOut) {
  HttpSettings s;
  s.https_only = false;
  s.total_timeout = std::chrono::milliseconds(150);
  auto c = client(s);
  service().script(Json::array({{{"path", "/v1/slow"}, {"delay_ms", 400}, {"status", 204}},
                                {{"path", "/v1/slow"}, {"delay_ms", 400}, {"status", 204}}}));
  auto quick = run(c->send(get("/v1/slow")));
  ASSERT_FALSE(quick.has_value());
  EXPECT_EQ(quick.error().kind, HttpError::Kind::timeout);
  auto patient = get("/v1/slow");
  patient.total_timeout = std::chrono::milliseconds(5000);
  auto slow = run(c->send(std::move(patient)));
  ASSERT_TRUE(slow.has_value());
  EXPECT_EQ(slow->status, 204);
}

}  // namespace
}  // namespace quorvelle::core::testing
