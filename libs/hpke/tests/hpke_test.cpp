/*
 * Tests HPKE sealing, opening, contexts and secret export with freshly generated X25519 keys. Each
 * test draws keys and ephemeral bytes from its own SeededRandom with a fixed seed, so adding or
 * moving a draw changes the values that follow it. Successful results are guarded by ASSERT_TRUE
 * before use, and refusals are checked by their exact Error, since telling a bad key, a bad input,
 * a wrong role and a failed open apart is part of what is tested.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvelle/hpke/hpke.hpp"

namespace quorvelle::hpke {
namespace {

TEST(Hpke, SingleShotRoundTripAndAlterations) {
  SeededRandom rng(42);
  for (Suite suite : {kX25519Sha256Aes128Gcm, kX25519Sha256ChaCha20}) {
    KeyPair r = generate_key_pair(Kem::x25519_sha256, rng);
    const Bytes info = to_bytes("info"), aad = to_bytes("aad"), msg = to_bytes("a secret");
    auto sealed = seal_base(suite, r.public_key, info, aad, msg, rng);
    ASSERT_TRUE(sealed);
    auto opened = open_base(suite, sealed->enc, r.private_key, info, aad, sealed->ciphertext);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), msg);

    // From here each check changes one argument and keeps the rest as sealed. A different info
    // leads to a different key schedule and a different aad fails authentication, so both show up
    // as open_failed.
    EXPECT_EQ(open_base(suite, sealed->enc, r.private_key, to_bytes("other"), aad, sealed->ciphertext).error(),
              Error::open_failed);
    EXPECT_EQ(open_base(suite, sealed->enc, r.private_key, info, to_bytes("x"), sealed->ciphertext).error(),
              Error::open_failed);
    // This key is well formed but not the recipient's. The agreement succeeds with a different
    // shared secret, hence open_failed and not invalid_key.
    KeyPair other = generate_key_pair(Kem::x25519_sha256, rng);
    EXPECT_EQ(open_base(suite, sealed->enc, other.private_key, info, aad, sealed->ciphertext).error(),
              Error::open_failed);
    Bytes enc = sealed->enc;
    // Dropping a byte leaves 31 of the 32 that an X25519 public key has, so the key itself is
    // refused before decryption matters.
    enc.pop_back();
    EXPECT_EQ(open_base(suite, enc, r.private_key, info, aad, sealed->ciphertext).error(), Error::invalid_key);
    // A small-order encapsulated key gives an all-zero agreement and is refused.
    EXPECT_EQ(open_base(suite, Bytes(32, 0), r.private_key, info, aad, sealed->ciphertext).error(),
              Error::invalid_key);
  }
}

TEST(Hpke, OneSealerServesManyRecipients) {
  SeededRandom rng(7);
  const Bytes info(100'000, 0x5a), aad = to_bytes("aad");
  // The long info is given to the sealer once, while every open_base below has to be given the
  // same info again.
  BaseSealer sealer(kX25519Sha256Aes128Gcm, info);
  std::vector<KeyPair> recipients;
  for (int i = 0; i < 3; ++i) recipients.push_back(generate_key_pair(Kem::x25519_sha256, rng));
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    const Bytes msg = to_bytes("secret " + std::to_string(i));
    auto sealed = sealer.seal(recipients[i].public_key, aad, msg, rng);
    ASSERT_TRUE(sealed);
    auto opened = open_base(kX25519Sha256Aes128Gcm, sealed->enc, recipients[i].private_key, info, aad, sealed->ciphertext);
    ASSERT_TRUE(opened);
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), msg);
    // Picks the next recipient and wraps at the end: for i = 2 of 3, (2 + 1) % 3 is 0, so a
    // message is never tried with its own recipient's key.
    const KeyPair& other = recipients[(i + 1) % recipients.size()];
    EXPECT_EQ(open_base(kX25519Sha256Aes128Gcm, sealed->enc, other.private_key, info, aad, sealed->ciphertext).error(),
              Error::open_failed);
  }
  EXPECT_EQ(sealer.seal(Bytes(31, 1), aad, {}, rng).error(), Error::invalid_key);
}

// Drawing every recipient's ephemeral bytes first and sealing afterwards, in another order, gives
// the ciphertexts of sealing one after the other from the same stream.
TEST(Hpke, SealingFromDrawnBytesMatchesSealingFromTheGenerator) {
  // Recipient keys come from a separate generator, so that both streams below are still at their
  // start when the sealing begins.
  SeededRandom keys(11);
  std::vector<KeyPair> recipients;
  for (int i = 0; i < 4; ++i) recipients.push_back(generate_key_pair(Kem::x25519_sha256, keys));
  const Bytes info = to_bytes("info"), aad = to_bytes("aad");
  BaseSealer sealer(kX25519Sha256Aes128Gcm, info);

  SeededRandom in_turn(12), drawn(12);
  std::vector<Sealed> expected;
  for (const auto& r : recipients) expected.push_back(*sealer.seal(r.public_key, aad, to_bytes("m"), in_turn));
  std::vector<Bytes> ikms;
  // One draw per recipient, in the order used by the loop above, so ikms[i] holds the bytes that
  // seal took for recipient i.
  for (std::size_t i = 0; i < recipients.size(); ++i) ikms.push_back(drawn.bytes(kX25519PrivateKeyBytes));
  // The test comes before the decrement, so with four recipients the body sees 3, 2, 1, 0 and no
  // wrapped index is used.
  for (std::size_t i = recipients.size(); i-- > 0;) {
    auto sealed = sealer.seal_derived(recipients[i].public_key, aad, to_bytes("m"), ikms[i]);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->enc, expected[i].enc) << i;
    EXPECT_EQ(sealed->ciphertext, expected[i].ciphertext) << i;
  }
  // Both streams are at the same place afterwards: nothing else was drawn.
  EXPECT_EQ(in_turn.bytes(8), drawn.bytes(8));

  // Short key material is an invalid_input, while a short recipient key with good material is an
  // invalid_key.
  EXPECT_EQ(sealer.seal_derived(recipients[0].public_key, aad, {}, Bytes(31, 1)).error(), Error::invalid_input);
  EXPECT_EQ(sealer.seal_derived(Bytes(31, 1), aad, {}, ikms[0]).error(), Error::invalid_key);
  // A key refused before anything is drawn leaves the stream where it was.
  SeededRandom refused(13), untouched(13);
  EXPECT_EQ(sealer.seal(Bytes(31, 1), aad, {}, refused).error(), Error::invalid_key);
  EXPECT_EQ(refused.bytes(8), untouched.bytes(8));
}

TEST(Hpke, ExportOnlyAndSecretExport) {
  SeededRandom rng(1);
  KeyPair r = generate_key_pair(Kem::x25519_sha256, rng);
  auto sent = send_export_base(kX25519Sha256Aes128Gcm, r.public_key, to_bytes("i"), to_bytes("ctx"), 48, rng);
  ASSERT_TRUE(sent);
  auto got = receive_export_base(kX25519Sha256Aes128Gcm, sent->enc, r.private_key, to_bytes("i"), to_bytes("ctx"), 48);
  ASSERT_TRUE(got);
  EXPECT_EQ(sent->secret, *got);
  EXPECT_EQ(got->size(), 48u);
  auto s = setup_base_sender(kX25519Sha256Aes128Gcm, r.public_key, {}, rng);
  ASSERT_TRUE(s);
  // HKDF-Expand with SHA-256 yields at most 255 blocks of 32 bytes, 8160 in all, so 8161 is the
  // smallest length to be refused.
  EXPECT_EQ(s->context.export_secret({}, 255 * 32 + 1).error(), Error::invalid_input);
  // A sender's context cannot open. The 20 bytes are longer than a 16-byte tag, so the role and
  // not the length is the reason.
  EXPECT_EQ(s->context.open({}, Bytes(20)).error(), Error::wrong_role);
}

TEST(Hpke, PskAndAuthInputsMustFitTheMode) {
  SeededRandom rng(2);
  KeyPair r = generate_key_pair(Kem::x25519_sha256, rng);
  KeyPair sender = generate_key_pair(Kem::x25519_sha256, rng);
  const Bytes psk(32, 7), psk_id = to_bytes("id");
  const Suite suite = kX25519Sha256ChaCha20;
  // The five calls below each break one rule: base takes no PSK, psk needs a PSK, a PSK needs its
  // id, auth needs a sender key, and base takes no sender key.
  EXPECT_EQ(setup_sender(suite, Mode::base, r.public_key, {}, {psk, psk_id}, {}, rng).error(), Error::invalid_input);
  EXPECT_EQ(setup_sender(suite, Mode::psk, r.public_key, {}, {}, {}, rng).error(), Error::invalid_input);
  EXPECT_EQ(setup_sender(suite, Mode::psk, r.public_key, {}, {psk, {}}, {}, rng).error(), Error::invalid_input);
  EXPECT_EQ(setup_sender(suite, Mode::auth, r.public_key, {}, {}, {}, rng).error(), Error::invalid_input);
  EXPECT_EQ(setup_sender(suite, Mode::base, r.public_key, {}, {}, sender.private_key, rng).error(),
            Error::invalid_input);

  // Auth-PSK binds the sender: the receiver with another sender key cannot open.
  auto s = setup_sender(suite, Mode::auth_psk, r.public_key, {}, {psk, psk_id}, sender.private_key, rng);
  ASSERT_TRUE(s);
  auto ct = s->context.seal({}, to_bytes("m"));
  ASSERT_TRUE(ct);
  KeyPair impostor = generate_key_pair(Kem::x25519_sha256, rng);
  auto wrong = setup_receiver(suite, Mode::auth_psk, s->enc, r.private_key, {}, {psk, psk_id}, impostor.public_key);
  // Setup with the wrong sender key still succeeds, because the receiver derives other keys
  // without noticing; only opening a message reveals the mismatch.
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->open({}, *ct).error(), Error::open_failed);
  auto right = setup_receiver(suite, Mode::auth_psk, s->enc, r.private_key, {}, {psk, psk_id}, sender.public_key);
  ASSERT_TRUE(right);
  EXPECT_TRUE(right->open({}, *ct));
}

TEST(Hpke, ContextOpensInOrderOnly) {
  SeededRandom rng(3);
  KeyPair r = generate_key_pair(Kem::x25519_sha256, rng);
  auto s = setup_base_sender(kX25519Sha256Aes128Gcm, r.public_key, {}, rng);
  ASSERT_TRUE(s);
  // The two seals use sequence numbers 0 and 1, and each nonce depends on its number.
  auto c0 = s->context.seal({}, to_bytes("zero"));
  auto c1 = s->context.seal({}, to_bytes("one"));
  ASSERT_TRUE(c0 && c1);
  auto recv = setup_base_receiver(kX25519Sha256Aes128Gcm, s->enc, r.private_key, {});
  ASSERT_TRUE(recv);
  // The receiver is still at 0, so it tries the second message with the first one's nonce and
  // authentication fails.
  EXPECT_EQ(recv->open({}, *c1).error(), Error::open_failed);
  EXPECT_EQ(recv->sequence(), 0u);  // a failed open does not advance
  // Opening the first message moves the receiver to 1, after which the ciphertext refused above
  // opens.
  EXPECT_TRUE(recv->open({}, *c0));
  EXPECT_TRUE(recv->open({}, *c1));
}

}  // namespace
}  // namespace quorvelle::hpke
