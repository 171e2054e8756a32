#pragma once
// One test service process per suite, called over HTTP, and accounts filed straight into it with
// as many signed-in devices as a test asks for.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "quorvelle/testsupport/api/service.hpp"

namespace quorvelle::testservice {

class ServiceAccountsTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  static void SetUpTestSuite() { service_ = new testsupport::ServiceProcess(); }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
  }

  struct Answer {
    unsigned status = 0;
    json body;
  };
  static Answer call(std::string_view method, const std::string& target, const std::string& token = {},
                     const json& body = nullptr) {
    auto r = service_->call(method, target, body.is_null() ? std::string() : body.dump(), token);
    return {r.status, r.body.empty() ? json() : json::parse(r.body)};
  }

  // A fresh account (its id unique in the suite) with one signed-in device per token asked for.
  struct TestAccount {
    std::string id, username;
    std::vector<json> sessions;
    const std::string& token(std::size_t i = 0) const { return sessions.at(i)["access_token"].get_ref<const std::string&>(); }
    std::string device(std::size_t i = 0) const { return sessions.at(i)["device_id"].get<std::string>(); }
  };
  static TestAccount make_account(std::size_t devices = 1) {
    static int n = 0;
    ++n;
    TestAccount a;
    a.username = "user" + std::to_string(n);
    a.id = std::string(30, 'a') + static_cast<char>('a' + n / 26) + static_cast<char>('a' + n % 26);
    service_->add_account({{"account_id", a.id}, {"username", a.username}});
    for (std::size_t i = 0; i < devices; ++i) a.sessions.push_back(service_->issue_session(a.id));
    return a;
  }

  // A notice socket of the account's first device, open and registered at the service: probes
  // go out until one reached it, and that one is read.
  using NoticeSocket = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;
  static std::unique_ptr<NoticeSocket> open_notice_socket(boost::asio::io_context& ctx, const TestAccount& a) {
    namespace http = boost::beast::http;
    auto ws = std::make_unique<NoticeSocket>(ctx);
    ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), service_->port()});
    std::string token = a.token();
    ws->set_option(boost::beast::websocket::stream_base::decorator(
        [token](boost::beast::websocket::request_type& r) { r.set(http::field::authorization, "Bearer " + token); }));
    ws->handshake("127.0.0.1", "/v1/ws");
    bool attached = false;
    for (int i = 0; i < 1000 && !attached; ++i)
      attached = call("POST", "/_test/notify", {}, {{"account_id", a.id}, {"frame", {{"type", "probe"}}}})
                     .body["delivered"] == 1;
    EXPECT_TRUE(attached);
    boost::beast::flat_buffer b;
    ws->read(b);
    return ws;
  }
  // The next frame the socket receives, as JSON.
  static json next_frame(NoticeSocket& ws) {
    boost::beast::flat_buffer b;
    ws.read(b);
    return json::parse(boost::beast::buffers_to_string(b.data()));
  }

  static inline testsupport::ServiceProcess* service_ = nullptr;
};

}  // namespace quorvelle::testservice
