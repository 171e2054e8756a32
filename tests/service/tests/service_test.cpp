// The test service over real HTTP: routing, sessions, scripted replies, the control switch and
// the notice socket.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "quorvelle/testservice/service.hpp"
#include "quorvelle/testsupport/api/service.hpp"

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using nlohmann::json;
using quorvelle::testsupport::ServiceProcess;

namespace {

// Runs the fixture tests against one service process that lives for the whole suite, so accounts
// and sessions filed by one test are still there for the next. That is why each test that needs
// accounts uses ids of its own, acct1 to acct4. The request log is the exception: it is emptied
// before each test, and the scripted-reply test counts on that. Simple requests go through the
// process helper, while bearer checks and the notice socket open their own connections to its
// port. The last test stands outside the fixture and starts a service inside the test program.
class TestService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = new ServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }
  void SetUp() override { service_->clear_requests(); }
  static ServiceProcess* service_;
};
ServiceProcess* TestService::service_ = nullptr;

TEST_F(TestService, UnknownPathsAndMethodsAnswerWithErrorBodies) {
  auto missing = service_->call("GET", "/v1/nothing/here");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(json::parse(missing.body)["code"], "not_found");
  auto wrong_method = service_->call("DELETE", "/v1/app");
  EXPECT_EQ(wrong_method.status, 405u);
  auto app = service_->call("GET", "/v1/app");
  EXPECT_EQ(app.status, 200u);
  EXPECT_TRUE(json::parse(app.body).contains("settings"));
}

TEST_F(TestService, RefreshRotatesTokensAndRefusesTheOldOnes) {
  service_->add_account({{"account_id", "acct1"}, {"username", "alice"}});
  auto s = service_->issue_session("acct1");
  std::string device = s["device_id"];
  // The first use of the refresh token succeeds and spends it; the same token is sent again below
  // and must then get 401.
  auto first = service_->call("POST", "/v1/auth/refresh", json{{"refresh_token", s["refresh_token"]}}.dump());
  ASSERT_EQ(first.status, 200u) << first.body;
  auto renewed = json::parse(first.body);
  EXPECT_EQ(renewed["account_id"], "acct1");
  EXPECT_EQ(renewed["device_id"], device);
  EXPECT_NE(renewed["access_token"], s["access_token"]);
  auto again = service_->call("POST", "/v1/auth/refresh", json{{"refresh_token", s["refresh_token"]}}.dump());
  EXPECT_EQ(again.status, 401u);
  EXPECT_EQ(json::parse(again.body)["code"], "unauthorized");
  // A body without the token is a malformed request, 400, and not a failed sign-in, 401.
  EXPECT_EQ(service_->call("POST", "/v1/auth/refresh", "{}").status, 400u);
}

TEST_F(TestService, BearerRoutesCheckTheAccessToken) {
  service_->add_account({{"account_id", "acct2"}, {"username", "bob"}, {"profile", {{"bio", "salut"}}}});
  service_->add_account({{"account_id", "acct3"}, {"username", "hidden"}, {"discoverable", false}});
  auto s = service_->issue_session("acct2");
  // Sends one HTTP/1.1 GET on a new connection and returns the status with a copy of the body,
  // since the response object ends with the call.
  auto get = [&](std::string target, std::string token) {
    asio::io_context ctx;
    asio::ip::tcp::socket socket(ctx);
    socket.connect({asio::ip::make_address("127.0.0.1"), service_->port()});
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::authorization, "Bearer " + token);
    http::write(socket, req);
    boost::beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(socket, b, res);
    return std::pair<unsigned, std::string>(res.result_int(), res.body());
  };
  std::string token = s["access_token"];
  auto [status, body] = get("/v1/users/bob", token);
  ASSERT_EQ(status, 200u);
  EXPECT_EQ(json::parse(body)["bio"], "salut");
  // The profile was filed with a bio only. Indexing a mutable json value yields null for a missing
  // key, so this holds whether the field is null or left out.
  EXPECT_EQ(json::parse(body)["display_name"], nullptr);
  // The same route takes an account id as well as a username; the id also finds the account that
  // its name does not.
  EXPECT_EQ(get("/v1/users/acct2", token).first, 200u);
  EXPECT_EQ(get("/v1/users/hidden", token).first, 404u);  // not discoverable by name
  EXPECT_EQ(get("/v1/users/acct3", token).first, 200u);
  EXPECT_EQ(get("/v1/users/Bob", token).first, 404u);     // letter case as sent
  EXPECT_EQ(get("/v1/users/bob", "wrong").first, 401u);
  // Has to come after the other lookups, because the token they share stops working here.
  service_->expire_access_tokens();
  EXPECT_EQ(get("/v1/users/bob", token).first, 401u);
}

TEST_F(TestService, ScriptedRepliesAreServedInOrderToMatchingRequestsOnly) {
  // The first entry asks for GET, the second names no method. The POST to another path matches
  // neither and uses up nothing, so the three GETs get 502, then "{}", then the route's own 401.
  service_->script(json::array({{{"method", "GET"}, {"path", "/v1/me"}, {"status", 502}, {"body", "<html>"},
                                 {"content_type", "text/html"}},
                                {{"path", "/v1/me"}, {"status", 200}, {"body", "{}"}}}));
  EXPECT_EQ(service_->call("POST", "/v1/other").status, 404u);
  EXPECT_EQ(service_->call("GET", "/v1/me").status, 502u);
  EXPECT_EQ(service_->call("GET", "/v1/me").body, "{}");
  EXPECT_EQ(service_->call("GET", "/v1/me").status, 401u);  // the script is used up: no bearer
  auto log = service_->requests_to("GET", "/v1/me");
  // Three GETs to this path; the total of four below adds the POST to /v1/other.
  EXPECT_EQ(log.size(), 3u);
  EXPECT_EQ(service_->requests().size(), 4u);  // control requests are not logged
}

TEST_F(TestService, DroppedReplyClosesTheConnection) {
  service_->script({{"path", "/v1/drop"}, {"drop", true}});
  EXPECT_THROW(service_->call("GET", "/v1/drop"), std::exception);
}

TEST_F(TestService, NoticeSocketNeedsATokenAndReceivesFrames) {
  service_->add_account({{"account_id", "acct4"}, {"username", "carol"}});
  auto s = service_->issue_session("acct4");
  asio::io_context ctx;
  // The decorator must be set before the handshake, as it adds the bearer header to the upgrade
  // request. A refused upgrade makes the handshake throw, which the wrong-token check relies on.
  auto open = [&](std::string token) {
    auto ws = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(ctx);
    ws->next_layer().connect({asio::ip::make_address("127.0.0.1"), service_->port()});
    ws->set_option(websocket::stream_base::decorator(
        [token](websocket::request_type& r) { r.set(http::field::authorization, "Bearer " + token); }));
    ws->handshake("127.0.0.1", "/v1/ws");
    return ws;
  };
  EXPECT_THROW(open("wrong"), std::exception);
  auto ws = open(s["access_token"]);
  // The socket is registered once the handshake is done; retry until the frame is delivered.
  json delivered;
  // Stops at the first delivery, so one frame is waiting on the socket; attempts that report no
  // delivery leave none behind.
  for (int i = 0; i < 100; ++i) {
    auto r = service_->call("POST", "/_test/notify", json{{"account_id", "acct4"}, {"frame", {{"type", "inbox"}}}}.dump());
    delivered = json::parse(r.body);
    if (delivered["delivered"] == 1) break;
  }
  // Must be fatal: the read below blocks, and without a delivered frame it would wait for one that
  // never comes.
  ASSERT_EQ(delivered["delivered"], 1);
  boost::beast::flat_buffer buffer;
  ws->read(buffer);
  EXPECT_EQ(json::parse(boost::beast::buffers_to_string(buffer.data())), (json{{"type", "inbox"}}));
}

TEST(TestServiceControl, ControlEndpointsAreAbsentWithoutTheOption) {
  // Default options leave the control endpoints off. The port is asked for only after the start.
  quorvelle::testservice::Service service({});
  service.start();
  asio::io_context ctx;
  asio::ip::tcp::socket socket(ctx);
  socket.connect({asio::ip::make_address("127.0.0.1"), service.port()});
  http::request<http::string_body> req(http::verb::post, "/_test/sessions", 11);
  req.body() = R"({"account_id":"x"})";
  // Sets Content-Length from the body, so the body has to be assigned first.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer b;
  http::response<http::string_body> res;
  http::read(socket, b, res);
  EXPECT_EQ(res.result_int(), 404u);
}

}  // namespace
