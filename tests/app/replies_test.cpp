#include <gtest/gtest.h>

#include "lib/replies.hpp"

namespace quorvelle::app {
namespace {

core::MyAccount account() {
  core::MyAccount a;
  a.profile.account_id = "abcdefghijklmnopqrstuvwxyz234567";
  a.profile.username = "alice";
  a.profile.display_name = "Alice";
  a.profile.badges = {"early"};
  a.created_at = 1700000000;
  a.totp_enabled = true;
  return a;
}

constexpr std::string_view kAccount =
    R"({"account_id":"abcdefghijklmnopqrstuvwxyz234567","username":"alice","display_name":"Alice","bio":null,"status_text":null,"badges":["early"],"created_at":1700000000,"totp_enabled":true,"message_policy":"everyone","discoverable":true})";

TEST(Replies, ExactTextsForTheWebInterface) {
  auto signed_in = [](E2eeReadiness e2ee, bool backup, bool volatile_storage) {
    return AuthState{auth_state::SignedIn{account(), e2ee, backup, volatile_storage}};
  };
  struct Written {
    std::string text;
    std::string expect;
  };
  const std::string account_text(kAccount);
  const Written cases[] = {
      {json::to_text(AuthState{auth_state::Locked{0}}), R"({"status":"locked","wait_seconds":0})"},
      {json::to_text(AuthState{auth_state::Locked{900}}), R"({"status":"locked","wait_seconds":900})"},
      {json::to_text(AuthState{auth_state::Locked{-1}}), R"({"status":"locked","wait_seconds":-1})"},
      {json::to_text(AuthState{auth_state::SignedOut{false}}), R"({"status":"signed_out","volatile_storage":false})"},
      {json::to_text(AuthState{auth_state::SignedOut{true}}), R"({"status":"signed_out","volatile_storage":true})"},
      {json::to_text(signed_in(E2eeReadiness::needs_link, false, false)),
       R"({"status":"signed_in","account":)" + account_text + R"(,"e2ee":"needs_link","needs_backup":false,"volatile_storage":false})"},
      {json::to_text(signed_in(E2eeReadiness::ready, true, true)),
       R"({"status":"signed_in","account":)" + account_text + R"(,"e2ee":"ready","needs_backup":true,"volatile_storage":true})"},
      {json::to_text(LoginReply{login_reply::TotpRequired{"c-42"}}), R"({"kind":"totp_required","challenge_id":"c-42"})"},
      {json::to_text(LoginReply{login_reply::Done{signed_in(E2eeReadiness::ready, false, false)}}),
       R"({"kind":"done","state":{"status":"signed_in","account":)" + account_text +
           R"(,"e2ee":"ready","needs_backup":false,"volatile_storage":false}})"},
      {json::to_text(LoginReply{login_reply::Done{auth_state::SignedOut{false}}}),
       R"({"kind":"done","state":{"status":"signed_out","volatile_storage":false}})"},
      {json::to_text(TotpSetupReply{SecretString("JBSWY3DPEHPK3PXP"), SecretString("data:image/svg+xml;base64,PHN2Zz4=")}),
       R"({"secret":"JBSWY3DPEHPK3PXP","qr_data_url":"data:image/svg+xml;base64,PHN2Zz4="})"},
      // `link_poll` with nothing to report.
      {json::to_text(std::optional<AuthState>{}), "null"},
      {json::to_text(std::optional<AuthState>{auth_state::Locked{5}}), R"({"status":"locked","wait_seconds":5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expect);
}

}  // namespace
}  // namespace quorvelle::app
