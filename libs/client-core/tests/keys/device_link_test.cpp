/*
 * Follows the linking of a new device from end to end. The new device makes a key pair and shows a
 * short code derived from its public key. The other side seals the account's signing seed to that
 * public key, but only if the code typed by the user matches it. The new device opens the result,
 * and the key built from the seed is accepted only if the account's directory publishes it with a
 * valid signature.
 */
#include <gtest/gtest.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/keys/device_link.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/identity/identity.hpp"

namespace quorvelle::core {
namespace {

TEST(LinkCode, IsBase32OfTheKeyDigest) {
  SeededRandom rng(1);
  auto pair = new_link_key_pair(rng);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->public_key.size(), 32u);
  EXPECT_EQ(pair->private_key.size(), 32u);
  const std::string code = link_code(*pair);
  ASSERT_EQ(code.size(), 8u);
  auto digest = crypto::sha256(pair->public_key);
  std::string lower = code;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto bytes = base32_decode(lower);
  ASSERT_TRUE(bytes);
  // Eight base32 characters carry 40 bits, which is exactly the first five bytes of the SHA-256
  // digest, with no padding. The code is lowered first because it is shown in capitals.
  EXPECT_EQ(*bytes, Bytes(digest.begin(), digest.begin() + 5));
}

TEST(LinkCode, TypedCodeNormalisation) {
  // An empty `code` means that the input is refused. Accepted input comes out as eight capitals
  // without separators. The digits 0, 1, 8 and 9 are not in the base32 alphabet and are refused,
  // not mapped to similar letters.
  struct Case {
    std::string typed;
    std::optional<std::string> code;
  } cases[] = {
      {"abcd-efgh", "ABCDEFGH"},
      {"  ABCD EFGH  ", "ABCDEFGH"},
      {"AbCd-eFgH", "ABCDEFGH"},
      {"\u00a0abcd-efgh\n", "ABCDEFGH"},  // Unicode white space at the ends
      {"ABCD\tEFGH", std::nullopt},       // only spaces and "-" go inside
      {"ABCDEFG0", std::nullopt},
      {"ABCDEFG1", std::nullopt},
      {"ABCDEFG8", std::nullopt},
      {"ABCDEFG9", std::nullopt},
      {"ABCDEFG", std::nullopt},
      {"ABCDEFGHI", std::nullopt},
      {"ÀBCDEFGH", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = normalize_link_code(c.typed);
    if (c.code) {
      ASSERT_TRUE(r) << c.typed;
      EXPECT_EQ(*r, *c.code);
    } else {
      ASSERT_FALSE(r) << c.typed;
      EXPECT_EQ(r.error().code(), "invalid_input");
      EXPECT_EQ(r.error().message(), "Code de liaison invalide (8 caractères).");
    }
  }
}

TEST(DeviceLink, SealsToTheTypedKeyOnly) {
  SeededRandom rng(2);
  auto pair = new_link_key_pair(rng);
  ASSERT_TRUE(pair);
  const Bytes seed(32, 0x42);
  std::string typed = link_code(*pair);
  // The code is typed the way a person might, in lower case with a dash after the fourth
  // character, so sealing has to normalise it before comparing.
  typed.insert(4, "-");
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto sealed = seal_device_link(pair->public_key, typed, seed, rng);
  ASSERT_TRUE(sealed);
  // {kem_output, ciphertext}: 1-byte prefixes, 32-byte encapsulated key, payload + tag.
  EXPECT_EQ(sealed->size(), 1 + 32 + 1 + 32 + 16u);
  auto opened = open_device_link(*pair, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Bytes(opened->begin(), opened->end()), seed);

  auto other = new_link_key_pair(rng);
  ASSERT_TRUE(other);
  // The typed code belongs to the first pair. Sealing compares it with the code of the key it was
  // given, so a swapped public key is refused before anything is encrypted to it.
  EXPECT_EQ(seal_device_link(other->public_key, typed, seed, rng).error(), CryptoError::unexpected_identity());
  EXPECT_EQ(open_device_link(*other, *sealed).error(), CryptoError::invalid_signature());

  Bytes appended = *sealed;
  // The two length-prefixed fields must use up the input exactly. One byte more or one byte less
  // is a malformed message, not a failed decryption.
  appended.push_back(0);
  EXPECT_EQ(open_device_link(*pair, appended).error(), CryptoError::invalid_message());
  EXPECT_EQ(open_device_link(*pair, Bytes(sealed->begin(), sealed->end() - 1)).error(), CryptoError::invalid_message());
  // The 32-byte key's length written in two bytes.
  const Bytes non_minimal = concat({Bytes{0x40, 0x20}, ByteView(*sealed).subspan(1)});
  EXPECT_EQ(open_device_link(*pair, non_minimal).error(), CryptoError::invalid_message());
  Bytes altered = *sealed;
  // The ciphertext starts at offset 1 + 32 + 1 = 34, so offset 40 lies inside it. The message
  // still parses, and the authentication tag is what fails.
  altered[40] ^= 1;
  EXPECT_EQ(open_device_link(*pair, altered).error(), CryptoError::invalid_signature());
  // Associated data is the public key: a pair with the right private key but another public key
  // does not open.
  LinkKeyPair mismatched{other->public_key, SecretBytes(pair->private_key.view())};
  EXPECT_EQ(open_device_link(mismatched, *sealed).error(), CryptoError::invalid_signature());
}

TEST(SigningKeyFromBytes, ExactlyThirtyTwoBytes) {
  // The bytes are the Ed25519 seed alone, so 64 bytes are refused as well as 31.
  auto key = signing_key_from_bytes(Bytes(32, 9));
  ASSERT_TRUE(key);
  auto again = crypto::Ed25519KeyPair::from_seed(Bytes(32, 9));
  EXPECT_EQ(key->public_key(), again->public_key());
  EXPECT_EQ(signing_key_from_bytes(Bytes(31, 9)).error(), CryptoError::invalid_message());
  EXPECT_EQ(signing_key_from_bytes(Bytes(64, 9)).error(), CryptoError::invalid_message());
}

TEST(LinkedSigningKey, MustBeTheAccountsPublishedKey) {
  SeededRandom rng(3);
  auto identity = crypto::Ed25519KeyPair::generate(rng);
  auto signing = crypto::Ed25519KeyPair::generate(rng);
  const std::string account = identity::account_id_from_public_key(identity.public_key());
  AccountDirectory dir;
  dir.account_id = account;
  dir.identity_public_key.assign(identity.public_key().begin(), identity.public_key().end());
  dir.signing_public_key = Bytes(signing.public_key().begin(), signing.public_key().end());
  auto sig = identity::sign_with_context(identity, identity::ContextLabel::device_signing_key, *dir.signing_public_key);
  dir.signing_signature = Bytes(sig.begin(), sig.end());

  EXPECT_TRUE(check_linked_signing_key(signing, dir, account));
  auto stranger = crypto::Ed25519KeyPair::generate(rng);
  // The three ways to get unexpected_identity are a key the directory does not publish, a
  // directory for another account, and a signing key published without a signature. A signature
  // that is present but wrong gives invalid_signature instead.
  EXPECT_EQ(check_linked_signing_key(stranger, dir, account).error(), CryptoError::unexpected_identity());
  EXPECT_EQ(check_linked_signing_key(signing, dir, std::string(32, 'a')).error(), CryptoError::unexpected_identity());
  AccountDirectory forged = dir;
  (*forged.signing_signature)[0] ^= 1;
  EXPECT_EQ(check_linked_signing_key(signing, forged, account).error(), CryptoError::invalid_signature());
  AccountDirectory unsigned_dir = dir;
  unsigned_dir.signing_signature.reset();
  EXPECT_EQ(check_linked_signing_key(signing, unsigned_dir, account).error(), CryptoError::unexpected_identity());
}

}  // namespace
}  // namespace quorvelle::core
