// The notice socket's pure parts: how a frame is classified and which event and payload it
// becomes, and where the socket connects for a given service address.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "chat/realtime.hpp"

namespace quorvelle::app::chat {
namespace {

constexpr const char* kCommunity = "0b7e6c4e-3c1f-4a53-9a43-2f6f1f0e8d11";
constexpr const char* kChannel = "5a8f2d3b-7c9e-4b1a-8e6d-1c2b3a4d5e6f";

struct Case {
  std::string frame;
  std::string event;
  std::string payload;
};

TEST(RealtimeEvent, EachFrameGivesItsEventAndPayload) {
  const std::string c = kCommunity;
  const std::string k = kChannel;
  // The writer puts the members in name order.
  const std::string both = R"({"channel_id":")" + k + R"(","community_id":")" + c + R"("})";
  const std::string whole = R"({"channel_id":null,"community_id":")" + c + R"("})";
  std::string upper = c;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::vector<Case> cases = {
      {R"({"type":"community","community_id":")" + c + R"(","channel_id":")" + k + R"("})", "community", both},
      {R"({"type":"community","community_id":")" + c + R"(","channel_id":null})", "community", whole},
      {R"({"type":"community","community_id":")" + c + R"(","channel_id":"x"})", "community", whole},
      {R"({"type":"community","community_id":")" + c + R"(","channel_id":5})", "community", whole},
      {R"({"type":"community","community_id":")" + c + R"("})", "community", whole},
      {R"({"type":"community","community_id":")" + upper + R"("})", "community", whole},
      {R"({"type":"community","community_id":"{)" + c + R"(}"})", "community", whole},
      {R"({"type":"community"})", "communities", "null"},
      {R"({"type":"community","community_id":"not-a-uuid"})", "communities", "null"},
      {R"({"type":"community","community_id":null,"channel_id":")" + k + R"("})", "communities", "null"},
      {R"({"type":"community","community_id":7})", "communities", "null"},
      {R"({"type":"communities"})", "communities", "null"},
      {R"({"type":"app"})", "app-info", "null"},
      {R"({"type":"APP"})", "inbox", "null"},
      {R"({"type":"Community","community_id":")" + c + R"("})", "inbox", "null"},
      {R"({"type":"inbox"})", "inbox", "null"},
      {R"({"type":"message"})", "inbox", "null"},
      {R"({"type":5})", "inbox", "null"},
      {R"({"type":null})", "inbox", "null"},
      {R"({})", "inbox", "null"},
      {R"([{"type":"app"}])", "inbox", "null"},
      {R"("app")", "inbox", "null"},
      {R"(42)", "inbox", "null"},
      {R"(null)", "inbox", "null"},
      {R"({"type":"app")", "inbox", "null"},
      {"pas du JSON", "inbox", "null"},
      {"", "inbox", "null"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.frame);
    auto message = event_message(parse_realtime_event(tc.frame));
    EXPECT_EQ(message.name, tc.event);
    EXPECT_EQ(message.payload, tc.payload);
  }
}

TEST(RealtimeEvent, CommunityKeepsBothIdentifiers) {
  auto event = parse_realtime_event(std::string(R"({"type":"community","community_id":")") + kCommunity +
                                    R"(","channel_id":")" + kChannel + R"(","extra":[1,2]})");
  EXPECT_EQ(event.kind, RealtimeEvent::Kind::community);
  EXPECT_EQ(event.community_id, Uuid::parse(kCommunity));
  EXPECT_EQ(event.channel_id, Uuid::parse(kChannel));
}

TEST(NoticeTarget, SchemeHostPortAndPathFollowTheServiceAddress) {
  struct UrlCase {
    std::string base;
    bool tls;
    std::string host;
    std::uint16_t port;
    std::string url;
  };
  const std::vector<UrlCase> cases = {
      {"https://h/base", true, "h", 443, "wss://h:443/v1/ws"},
      {"https://h", true, "h", 443, "wss://h:443/v1/ws"},
      {"https://h:8443", true, "h", 8443, "wss://h:8443/v1/ws"},
      {"https://h:8443/deep/path/", true, "h", 8443, "wss://h:8443/v1/ws"},
      {"http://127.0.0.1:4100", false, "127.0.0.1", 4100, "ws://127.0.0.1:4100/v1/ws"},
      {"http://[::1]:4101", false, "::1", 4101, "ws://[::1]:4101/v1/ws"},
      {"http://localhost", false, "localhost", 80, "ws://localhost:80/v1/ws"},
  };
  boost::asio::io_context io;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.base);
    auto api = core::ApiClient::create(tc.base, io);
    ASSERT_TRUE(api);
    auto target = notice_target(**api);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->tls, tc.tls);
    EXPECT_EQ(target->host, tc.host);
    EXPECT_EQ(target->port, tc.port);
    EXPECT_EQ(target->target, "/v1/ws");
    EXPECT_EQ(target->url, tc.url);
  }
}

}  // namespace
}  // namespace quorvelle::app::chat
