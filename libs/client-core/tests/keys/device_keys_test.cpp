/*
 * Checks the chain that ties a device's MLS key to an account. The account id derives from the
 * identity key, the identity key signs the account's signing key, and the signing key signs a
 * certificate for each device. The Account fixture builds a complete, valid directory from a seed,
 * and the tests copy it, break one link and expect the error that belongs to that link. Single
 * devices that fail are left out of the result, whereas a fault in the directory itself refuses
 * the whole of it.
 */
#include <gtest/gtest.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/keys/device_keys.hpp"
#include "quorvelle/identity/identity.hpp"

namespace quorvelle::core {
namespace {

Bytes bytes_of(const auto& a) { return Bytes(a.begin(), a.end()); }
// The same seed gives the same key. An account takes its seed and the next one for its two keys,
// so Account(4) signs with the key that is Account(5)'s identity. Their ids still differ, because
// an id comes from the identity key alone.
crypto::Ed25519KeyPair key_from(std::uint64_t seed) {
  SeededRandom r(seed);
  return crypto::Ed25519KeyPair::generate(r);
}
Uuid uuid_from(std::uint64_t seed) {
  SeededRandom r(seed);
  return Uuid::v4(r);
}

// An account with an identity key, a device signing key certified by it and two devices.
struct Account {
  crypto::Ed25519KeyPair identity;
  crypto::Ed25519KeyPair signing;
  std::string id;
  AccountDirectory directory;

  // The order matters: the id is derived from the identity key, and it must be set before
  // add_device runs, since each certificate covers it. The devices' MLS keys are 32 bytes of 1 and
  // 32 bytes of 2, which lets a test recognise them.
  explicit Account(std::uint64_t seed)
      : identity(key_from(seed)), signing(key_from(seed + 1)) {
    id = identity::account_id_from_public_key(identity.public_key());
    directory.account_id = id;
    directory.identity_public_key = bytes_of(identity.public_key());
    directory.signing_public_key = bytes_of(signing.public_key());
    directory.signing_signature =
        bytes_of(identity::sign_with_context(identity, identity::ContextLabel::device_signing_key, bytes_of(signing.public_key())));
    for (int i = 0; i < 2; ++i) add_device(uuid_from(seed + 10 + i), Bytes(32, static_cast<std::uint8_t>(i + 1)));
  }
  void add_device(Uuid device, Bytes mls_key) {
    auto cert = sign_device_certificate(signing, id, device.to_string(), mls_key);
    directory.devices.push_back({device, mls_key, bytes_of(cert)});
  }
};

TEST(DeviceCertificate, SignedBytes) {
  const std::string account(32, 'a'), device = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const Bytes key(32, 5);
  const Bytes m = device_sig_message(account, device, key);
  // The 26 is the 23-character label, its closing zero and two more zero separators. With a
  // 32-byte account the separators fall at offsets 56 and 93, the key starts at 94, and the total
  // is 126.
  ASSERT_EQ(m.size(), 26u + 32 + 36 + 32);
  EXPECT_EQ(std::string(m.begin(), m.begin() + 24), std::string("quorvelle/sig/device/v1") + '\0');
  EXPECT_EQ(m[23 + 1 + 32], 0);
  EXPECT_EQ(m[23 + 1 + 32 + 1 + 36], 0);
}

TEST(DeviceCertificate, BindsAccountDeviceAndKey) {
  Account a(1);
  const std::string dev = a.directory.devices[0].device_id.to_string();
  const Bytes& mls = a.directory.devices[0].mls_signature_key;
  const Bytes& cert = a.directory.devices[0].certificate;
  const Bytes spk = *a.directory.signing_public_key;
  EXPECT_TRUE(verify_device_certificate(spk, a.id, dev, mls, cert));
  // Each refusal changes one argument of the valid call. Values of the right size that were not
  // signed give invalid_signature; a key or certificate of the wrong length gives invalid_message.
  EXPECT_EQ(verify_device_certificate(spk, a.id, a.directory.devices[1].device_id.to_string(), mls, cert).error(),
            CryptoError::invalid_signature());
  EXPECT_EQ(verify_device_certificate(spk, a.id, dev, Bytes(32, 9), cert).error(), CryptoError::invalid_signature());
  // The device id is signed as text, so the same UUID in capitals is a different message.
  std::string upper = dev;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(verify_device_certificate(spk, a.id, upper, mls, cert).error(), CryptoError::invalid_signature());
  EXPECT_EQ(verify_device_certificate(Bytes(31, 0), a.id, dev, mls, cert).error(), CryptoError::invalid_message());
  EXPECT_EQ(verify_device_certificate(spk, a.id, dev, mls, Bytes(cert.begin(), cert.end() - 1)).error(),
            CryptoError::invalid_message());
}

TEST(VerifyDeviceKey, ChainOrder) {
  Account a(2);
  const auto& d = a.directory.devices[0];
  const std::string dev = d.device_id.to_string();
  EXPECT_TRUE(verify_device_key(a.directory, dev, d.mls_signature_key, d.certificate));
  AccountDirectory short_key = a.directory;
  // A 31-byte key could not yield the account's id either. Getting invalid_message shows that the
  // length is checked before the id.
  short_key.identity_public_key.pop_back();
  EXPECT_EQ(verify_device_key(short_key, dev, d.mls_signature_key, d.certificate).error(), CryptoError::invalid_message());
  AccountDirectory other = a.directory;
  // The keys and signatures stay consistent with each other, but the id is not the one derived
  // from this identity key.
  other.account_id = Account(50).id;
  EXPECT_EQ(verify_device_key(other, dev, d.mls_signature_key, d.certificate).error(), CryptoError::unexpected_identity());
  // Only the identity key's signature over the signing key is damaged. The device certificate is
  // still good, so it cannot make up for a broken link above it.
  AccountDirectory forged = a.directory;
  (*forged.signing_signature)[5] ^= 1;
  EXPECT_EQ(verify_device_key(forged, dev, d.mls_signature_key, d.certificate).error(), CryptoError::invalid_signature());
}

TEST(AccountDirectory, KeepsOnlyDevicesThatPass) {
  Account a(3);
  // A certificate for another device id, one for another key, a 63- and a 65-byte certificate.
  const Uuid bad_id = uuid_from(90);
  auto wrong_device = a.directory.devices[0];
  wrong_device.device_id = bad_id;
  auto wrong_key = a.directory.devices[1];
  wrong_key.mls_signature_key = Bytes(32, 0x77);
  auto short_cert = a.directory.devices[0];
  short_cert.certificate.pop_back();
  auto long_cert = a.directory.devices[0];
  long_cert.certificate.push_back(0);
  // The four bad entries go between the two good ones, so a failure must not end the scan. The
  // survivors keep their order: device 0 first, then the one whose key is 32 bytes of 2.
  a.directory.devices.insert(a.directory.devices.begin() + 1, {wrong_device, wrong_key, short_cert, long_cert});

  auto v = verify_account_directory(a.directory);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->account_id, a.id);
  EXPECT_EQ(v->identity_public_key, a.directory.identity_public_key);
  ASSERT_EQ(v->devices.size(), 2u);
  EXPECT_EQ(v->devices[0].device_id, a.directory.devices[0].device_id.to_string());
  EXPECT_EQ(v->devices[0].account_id, a.id);
  EXPECT_EQ(v->devices[1].signature_key, Bytes(32, 2));
  EXPECT_EQ(collect_verified_devices(a.directory), v->devices);
}

TEST(AccountDirectory, DirectoryLevelFailures) {
  Account a(4);
  const std::string text = "Clés du contact invalides : la conversation n'a pas été chiffrée pour lui.";
  AccountDirectory no_signing = a.directory;
  // An account that has published no signing key is not an error. It simply has no device that can
  // be verified.
  no_signing.signing_public_key.reset();
  auto v = verify_account_directory(no_signing);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->devices.empty());

  AccountDirectory short_key = a.directory;
  short_key.identity_public_key.resize(31);
  // Removing the signing key as well shows that the identity key is checked even when there are no
  // certificates to verify.
  short_key.signing_public_key.reset();
  AccountDirectory other_account = a.directory;
  other_account.account_id = Account(60).id;
  for (const auto* d : {&short_key, &other_account}) {
    auto r = verify_account_directory(*d);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "invalid_input");
    EXPECT_EQ(r.error().message(), text);
  }
  // A consistent directory of another account than the one asked for is refused as well.
  Account b(5);
  // This directory passes on its own terms. Only the second argument, the id that was asked for,
  // tells it from a substituted one.
  EXPECT_TRUE(verify_account_directory(b.directory, b.id));
  auto substituted = verify_account_directory(b.directory, a.id);
  ASSERT_FALSE(substituted);
  EXPECT_EQ(substituted.error().message(), text);
}

TEST(CheckAccountId, Shape) {
  EXPECT_TRUE(check_account_id("mzuhvlpymk6xo3epygfy5h4oeaejofef"));
  // The accepted shape is exactly 32 characters of lower-case base32, that is a to z and 2 to 7.
  // Capitals, the digit 1, and dots or slashes fall outside it, as do lengths of 31 and 33.
  for (std::string bad : {std::string(32, 'A'), std::string(31, 'a'), std::string(33, 'a'), std::string(32, '1'),
                          std::string("../../v1/me/devices/aaaaaaaaaaaaa")}) {
    auto r = check_account_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "identifiant de compte invalide");
  }
}

}  // namespace
}  // namespace quorvelle::core
