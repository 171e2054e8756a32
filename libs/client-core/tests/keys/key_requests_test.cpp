// The key exchanges against the test service: publication of the signing key, the device key
// and key packages, the status that reflects them, claims that hand each package out once and
// keep only packages of verified devices, and the replies the client refuses.
#include <gtest/gtest.h>

#include "../api/fixture.hpp"
#include "quorvelle/core/keys/key_requests.hpp"

namespace quorvelle::core::testing {
namespace {

using Json = nlohmann::json;

// Test packages are texts "account|device|signature key in hex"; the real reader checks MLS key
// packages, which these tests leave to the MLS state.
[[nodiscard]] std::expected<MemberIdentity, CryptoError> fake_identity(ByteView package) {
  // The first and the last bar are the separators: in "acc|dev|0101" they stand at 3 and 7, so the
  // device is the 7 - 3 - 1 = 3 characters from position 4. With a single bar both searches find
  // the same place, and the text is refused.
  std::string text(as_text(package));
  auto a = text.find('|'), b = text.rfind('|');
  if (a == std::string::npos || a == b) return std::unexpected(CryptoError::invalid_message());
  auto key = hex_decode(text.substr(b + 1));
  if (!key) return std::unexpected(CryptoError::invalid_message());
  return MemberIdentity{text.substr(0, a), text.substr(a + 1, b - a - 1), *key};
}
// Writes the form that fake_identity reads back. The account must hold no bar itself, or the
// reader would cut it at the wrong place.
Bytes fake_package(const std::string& account, const std::string& device, ByteView key) {
  std::string text = account + "|" + device + "|" + hex_encode(key);
  return Bytes(text.begin(), text.end());
}

// Changes ASCII letters and leaves digits and hyphens alone, which gives a device identifier the
// same value in another spelling.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Tests here share one client, and it acts for the account whose session was stored last. Signing
// in a second account therefore changes who sends the requests that follow.
class KeyRequests : public ServiceTest {
 public:
  // An account of the service with a real identity key, signed in on a fresh device.
  struct Account {
    identity::IdentityKey identity;
    std::string account_id;
    // Kept so that a test can store it again and go back to this account after another has signed
    // in.
    SessionTokens session;
  };
  Account signed_in_account(std::uint8_t seed) {
    // The seed byte is repeated 32 times, so one seed gives the same key and account identifier on
    // every run. Accounts within a test need different seeds to be different accounts.
    identity::IdentityKey key(crypto::Ed25519KeyPair::from_seed(Bytes(32, seed)).value());
    std::string id = identity::account_id_from_public_key(key.public_key());
    service().add_account({{"account_id", id},
                           {"username", "user" + std::to_string(seed)},
                           {"identity_public_key", base64url_encode(key.public_key())}});
    auto tokens = session_for(id);
    run(api().store_session(tokens));
    // The key is moved out last, because the identifier and the service's record are both derived
    // from it above.
    return {std::move(key), id, std::move(tokens)};
  }
};

TEST_F(KeyRequests, PublicationsShowInTheStatusAndClaimsHandEachPackageOutOnce) {
  auto me = signed_in_account(1);
  auto status = run(fetch_key_status(api()));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_FALSE(status->signing_key);
  EXPECT_FALSE(status->device_certified);
  EXPECT_EQ(status->key_packages, 0);

  auto signing = crypto::Ed25519KeyPair::generate();
  auto mls = crypto::Ed25519KeyPair::generate();
  const std::string device = me.session.device_id.to_string();
  // The signing key goes first: the service answers a device key with "no_signing_key" as long as
  // it holds none for the account.
  ASSERT_TRUE(run(publish_signing_key(api(), signing, me.identity)));
  ASSERT_TRUE(run(publish_device_key(api(), signing, me.account_id, device, mls.public_key())));
  std::vector<Bytes> batch;
  // The three packages are byte for byte the same, yet the service must count three: it counts
  // uploads, not distinct contents.
  for (int i = 0; i < 3; ++i) batch.push_back(fake_package(me.account_id, device, mls.public_key()));
  auto available = run(upload_key_packages(api(), batch));
  ASSERT_TRUE(available);
  EXPECT_EQ(*available, 3);
  status = run(fetch_key_status(api()));
  EXPECT_TRUE(status->signing_key);
  EXPECT_TRUE(status->device_certified);
  EXPECT_EQ(status->key_packages, 3);

  // The directory as another account sees it: this device, verified.
  auto peer = signed_in_account(2);
  // The client now acts for the second account, so this is the view of a contact and not of the
  // owner.
  auto directory = run(fetch_account_directory(api(), me.account_id));
  ASSERT_TRUE(directory) << directory.error().message();
  ASSERT_EQ(directory->devices.size(), 1u);
  EXPECT_EQ(directory->devices[0].device_id, device);
  EXPECT_EQ(directory->devices[0].signature_key, Bytes(mls.public_key().begin(), mls.public_key().end()));

  // Four claims succeed but hand out three packages in total, so at least one of them comes back
  // without a package. Running out is a normal answer, not an error.
  std::size_t claimed = 0;
  for (int i = 0; i < 4; ++i) {
    auto claim = run(claim_key_packages(api(), me.account_id, fake_identity));
    ASSERT_TRUE(claim) << claim.error().message();
    EXPECT_EQ(claim->directory.account_id, me.account_id);
    claimed += claim->key_packages.size();
  }
  EXPECT_EQ(claimed, 3u);
  // The status is that of the signed-in account, so the owner's session has to come back before
  // the remaining count is read.
  run(api().store_session(me.session));
  EXPECT_EQ(run(fetch_key_status(api()))->key_packages, 0);
}

// Runs the same exchange with packages made by an E2eeState and without passing fake_identity, so
// the claim uses its default reader on real key packages.
TEST_F(KeyRequests, RealKeyPackagesOfAnMlsStateSurviveTheClaimChecks) {
  auto me = signed_in_account(8);
  auto signing = crypto::Ed25519KeyPair::generate();
  // The state must carry the same account and device as the session. The claim keeps a package
  // only if the identity inside it matches the verified directory.
  auto state = E2eeState::create(me.account_id, me.session.device_id.to_string()).value();
  ASSERT_TRUE(run(publish_signing_key(api(), signing, me.identity)));
  ASSERT_TRUE(run(publish_device_key(api(), signing, state)));
  auto available = run(upload_key_packages(api(), state, 2));
  ASSERT_TRUE(available) << available.error().message();
  EXPECT_EQ(*available, 2);

  // Called for its effect on the client: the claim below is sent by another account. The returned
  // account is not needed.
  signed_in_account(9);
  auto claim = run(claim_key_packages(api(), me.account_id));
  ASSERT_TRUE(claim) << claim.error().message();
  // Two packages were uploaded and one comes back: a claim takes one for the device and leaves the
  // other for a later claim.
  ASSERT_EQ(claim->key_packages.size(), 1u);
  auto identity = key_package_identity(claim->key_packages[0].key_package);
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->device_id, me.session.device_id.to_string());
  EXPECT_EQ(identity->signature_key, state.signature_public_key());
}

// The service accepts the upload, but without a signing key no device can be verified. The claim
// then succeeds with an empty directory and drops the package, where an error might be expected.
TEST_F(KeyRequests, AnAccountWithoutSigningKeyHasNoDevicesAndNoPackages) {
  auto lonely = signed_in_account(3);
  auto mls = crypto::Ed25519KeyPair::generate();
  ASSERT_TRUE(run(upload_key_packages(
      api(), {fake_package(lonely.account_id, lonely.session.device_id.to_string(), mls.public_key())})));
  signed_in_account(4);
  auto claim = run(claim_key_packages(api(), lonely.account_id, fake_identity));
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_TRUE(claim->directory.devices.empty());
  EXPECT_TRUE(claim->key_packages.empty());
}

TEST_F(KeyRequests, MalformedAccountIdentifiersAreRefusedBeforeAnyRequest) {
  signed_in_account(5);
  // Each text breaks the form in its own way: upper case, one character short, a digit 1 at the
  // right length, and a path that would lead to another route.
  for (std::string bad : {std::string(32, 'A'), std::string(31, 'a'), std::string(32, '1'), std::string("../me")}) {
    auto claim = run(claim_key_packages(api(), bad, fake_identity));
    ASSERT_FALSE(claim);
    EXPECT_EQ(claim.error().message(), "identifiant de compte invalide");
    auto directory = run(fetch_account_directory(api(), bad));
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().message(), "identifiant de compte invalide");
  }
  // Signing in through the fixture leaves no recorded request either, so an empty list proves that
  // both calls stopped before sending.
  EXPECT_TRUE(service().requests().empty());
}

TEST_F(KeyRequests, RepliesTheClientRefusesOrAccepts) {
  auto me = signed_in_account(6);
  // An empty status is no default status.
  service().script({{"path", "/v1/me/keys/status"}, {"status", 200}, {"body", ""}});
  auto empty = run(fetch_key_status(api()));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code(), "protocol");
  // Publications take any JSON, but no text that is not JSON.
  auto signing = crypto::Ed25519KeyPair::generate();
  service().script({{"path", "/v1/me/keys/signing"}, {"status", 200}, {"body", "{\"stored\":true}"}});
  EXPECT_TRUE(run(publish_signing_key(api(), signing, me.identity)));
  service().script({{"path", "/v1/me/keys/signing"}, {"status", 200}, {"body", "stored"}});
  auto not_json = run(publish_signing_key(api(), signing, me.identity));
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error().code(), "protocol");
  // A 401 is followed by one refresh and the repeat's answer.
  service().expire_access_tokens();
  auto status = run(fetch_key_status(api()));
  ASSERT_TRUE(status) << status.error().message();
  // The three requests are the scripted empty reply, the one answered with 401 and its repeat
  // after the refresh. A further retry would make four.
  EXPECT_EQ(service().requests_to("GET", "/v1/me/keys/status").size(), 3u);
  // A service refusal comes through with its code.
  auto refused = run(publish_device_key(api(), signing, me.account_id, "other", signing.public_key()));
  // The two publications above got scripted replies, so the service itself has no signing key for
  // this account and refuses the device key.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "no_signing_key");
  // A directory of another account than the one asked for is refused.
  auto other = signed_in_account(7);
  // The reply is consistent in itself, with an identifier that belongs to its key. What gives it
  // away is that it names another account than the one requested.
  service().script({{"path", "/v1/users/" + me.account_id + "/keys"},
                    {"status", 200},
                    {"body", Json{{"account_id", other.account_id},
                                  {"identity_public_key", base64url_encode(other.identity.public_key())},
                                  {"devices", Json::array()}}
                                 .dump()}});
  auto swapped = run(fetch_account_directory(api(), me.account_id));
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().message(), "Clés du contact invalides : la conversation n'a pas été chiffrée pour lui.");
}

// Calls the filter directly, without the service, so that claimed device and package contents can
// be combined freely.
TEST(KeepVerifiedKeyPackages, OnlyPackagesOfTheVerifiedDeviceTheyNameStay) {
  const std::string account(32, 'b'), other_account(32, 'c');
  const Uuid d1 = Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b").value();
  const Uuid d2 = Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c").value();
  const Uuid unknown = Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5d").value();
  const Bytes k1(32, 1), k2(32, 2);
  // Both devices belong to the same account and have different keys, which lets a package be right
  // for one device and wrong for the other.
  VerifiedDirectory directory{account, Bytes(32, 9), {{account, d1.to_string(), k1}, {account, d2.to_string(), k2}}};
  struct Case {
    const char* what;
    Uuid claimed_device;
    Bytes package;
    bool kept;
  };
  // The refused packages that can be read are each wrong in one respect. The one for the second
  // device is valid in itself but was claimed under the first; the upper-case one shows that
  // device identifiers are compared as text.
  const Case cases[] = {
      {"its own device", d1, fake_package(account, d1.to_string(), k1), true},
      {"the second device", d2, fake_package(account, d2.to_string(), k2), true},
      {"a device not in the directory", unknown, fake_package(account, unknown.to_string(), k1), false},
      {"another account", d1, fake_package(other_account, d1.to_string(), k1), false},
      {"another device than claimed", d1, fake_package(account, d2.to_string(), k2), false},
      {"another signature key", d1, fake_package(account, d1.to_string(), k2), false},
      {"upper-case device text", d1, fake_package(account, upper(d1.to_string()), k1), false},
      {"not a key package", d1, Bytes{1, 2, 3}, false},
  };
  std::vector<ClaimedKeyPackage> claimed;
  for (const auto& c : cases) claimed.push_back({c.claimed_device, c.package});
  auto kept = keep_verified_key_packages(directory, claimed, fake_identity);
  // Built in table order, so the comparison also requires the filter to keep the order of the
  // claimed packages.
  std::vector<ClaimedKeyPackage> expected;
  for (const auto& c : cases)
    if (c.kept) expected.push_back({c.claimed_device, c.package});
  ASSERT_EQ(kept.size(), expected.size());
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].key_package, expected[i].key_package);
  // With no verified device nothing stays, not even the packages kept above.
  EXPECT_TRUE(keep_verified_key_packages({account, Bytes(32, 9), {}}, claimed, fake_identity).empty());
}

}  // namespace
}  // namespace quorvelle::core::testing
