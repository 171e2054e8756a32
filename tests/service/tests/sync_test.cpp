// The sealed personal data: one copy per account, shared by its devices, replaced only by a
// higher version, its bytes given back exactly.
#include "service_accounts.hpp"

namespace quorvelle::testservice {
namespace {

class SyncService : public ServiceAccountsTest {};

TEST_F(SyncService, OneCopyPerAccountReplacedOnlyByAHigherVersion) {
  auto alice = make_account(2);
  auto bob = make_account();
  EXPECT_EQ(call("GET", "/v1/me/sync", alice.token()).body, (json{{"version", 0}, {"ciphertext", ""}}));

  // Any bytes, including ones that are no sealed blob: the service never looks into them.
  const std::string bytes = "AAECA_-_";
  EXPECT_EQ(call("PUT", "/v1/me/sync", alice.token(), {{"version", 3}, {"ciphertext", bytes}}).status, 204u);
  EXPECT_EQ(call("GET", "/v1/me/sync", alice.token(1)).body, (json{{"version", 3}, {"ciphertext", bytes}}));
  EXPECT_EQ(call("GET", "/v1/me/sync", bob.token()).body["version"], 0);

  for (int stale : {3, 2, 0}) {
    auto refused = call("PUT", "/v1/me/sync", alice.token(1), {{"version", stale}, {"ciphertext", "AA"}});
    EXPECT_EQ(refused.status, 409u) << stale;
    EXPECT_EQ(refused.body["code"], "conflict");
  }
  EXPECT_EQ(call("GET", "/v1/me/sync", alice.token()).body["ciphertext"], bytes);
  EXPECT_EQ(call("PUT", "/v1/me/sync", alice.token(1), {{"version", 4}, {"ciphertext", ""}}).status, 204u);
  EXPECT_EQ(call("GET", "/v1/me/sync", alice.token()).body, (json{{"version", 4}, {"ciphertext", ""}}));

  for (const json& bad : {json{{"version", 9}}, json{{"version", "9"}, {"ciphertext", "AA"}},
                          json{{"version", 9}, {"ciphertext", "A=="}}, json{{"version", 9.5}, {"ciphertext", "AA"}}})
    EXPECT_EQ(call("PUT", "/v1/me/sync", alice.token(), bad).status, 400u) << bad.dump();
  EXPECT_EQ(call("GET", "/v1/me/sync").status, 401u);
}

}  // namespace
}  // namespace quorvelle::testservice
