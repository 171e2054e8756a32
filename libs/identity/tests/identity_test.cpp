/*
 * Covers the path from recovery phrase to identity key, signatures and account id, then the
 * username and password rules. Seeded generators make the phrases the same on every run, and
 * literal keys and ids pin the derivation, so a change to its constants or byte layouts shows up
 * here. The table-driven tests name the failing input in their messages.
 */
#include <gtest/gtest.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/identity/bip39.hpp"
#include "quorvelle/identity/identity.hpp"

namespace quorvelle::identity {
namespace {

// In a 24-word phrase the last word holds 3 entropy bits and 8 checksum bits, which is why it
// differs from the other 23.
std::string zero_phrase() {
  std::string p;
  for (int i = 0; i < 23; ++i) p += "abandon ";
  return p + "art";
}

// A valid 24-word phrase other than the all-zero one.
std::string sample_phrase() {
  // The seed is fixed because the normalisation table relies on properties of this one phrase,
  // such as its last word no longer being a word once its final letter is cut.
  SeededRandom rng(99);
  return std::string(generate_recovery_phrase(rng).view());
}

TEST(RecoveryPhrase, GeneratedPhrasesAreCanonicalAndFresh) {
  SeededRandom rng(1);
  // Both phrases are drawn from one generator in turn; two generators with the same seed would
  // give equal phrases.
  auto a = generate_recovery_phrase(rng), b = generate_recovery_phrase(rng);
  EXPECT_FALSE(a == b);
  auto words = phrase_words(a.view());
  EXPECT_EQ(words.size(), kPhraseWords);
  // Normalising a generated phrase must change nothing.
  auto again = normalize_recovery_phrase(a.view());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->view(), a.view());
}

// Each accepted row must come back as exactly the original phrase; the rows differ in spacing,
// letter case or words.
TEST(RecoveryPhrase, NormalisationTable) {
  const std::string p = sample_phrase();
  auto words = phrase_words(p);
  ASSERT_EQ(words.size(), 24u);
  // The default for upper lies beyond the 24 words, so no word is capitalised unless a row asks
  // for it.
  auto joined = [&](std::string_view sep, std::size_t upper = 99) {
    std::string s;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (i) s += sep;
      std::string w(words[i].view());
      if (i == upper) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      s += w;
    }
    return s;
  };
  std::string swapped = joined(" ");
  {
    // Swap two different words: the checksum (almost surely) breaks; the seed is fixed, so the
    // outcome is too.
    auto ws = phrase_words(swapped);
    std::string s;
    for (std::size_t i = 0; i < ws.size(); ++i) {
      s += (i ? " " : "");
      s += std::string((i == 0 ? ws[1] : i == 1 ? ws[0] : ws[i]).view());
    }
    swapped = s;
  }
  // This phrase has a correct checksum, so its row reaches the entropy size check and fails only
  // there.
  const std::string twelve = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  struct Case {
    std::string name, input;
    bool ok;
  } cases[] = {
      {"canonical", p, true},
      {"tabs and line breaks", "\t" + joined("\t\n") + "\r\n", true},
      {"double spaces", "  " + joined("  ") + "  ", true},
      {"no-break and ideographic spaces", joined("\u00a0") + "\u3000", true},
      {"one word in capitals", joined(" ", 5), false},
      {"swapped words", swapped, false},
      {"valid twelve-word mnemonic", twelve, false},
      {"unknown word", joined(" ").substr(0, joined(" ").rfind(' ')) + " qwerty", false},
      {"prefix abbreviation", joined(" ").substr(0, joined(" ").size() - 1), false},
      {"empty", "", false},
      {"blank", " \t ", false},
  };
  for (const auto& c : cases) {
    auto r = normalize_recovery_phrase(c.input);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (r && c.ok) {
      EXPECT_EQ(r->view(), p) << c.name;
    }
  }
}

TEST(IdentityKey, DerivationMatchesFixtureAndIsStable) {
  // Fixture computed independently (HKDF-SHA256 then Ed25519) for the all-zero entropy.
  auto key = derive_identity_key(zero_phrase());
  ASSERT_TRUE(key);
  // These literals fix the salt, the info string and the key derivation together. If they stop
  // matching, existing phrases no longer lead to their accounts.
  EXPECT_EQ(hex_encode(key->public_key()), "5773e70a50ab8fa8a7efe89a872ef2fefdf8b7531a4239ee99c3d6d080917cfe");
  EXPECT_EQ(account_id_from_public_key(key->public_key()), "zkdvy4p7sbdq3od3r2kdumamak6ndnhs");
  auto again = derive_identity_key(zero_phrase());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->public_key(), key->public_key());
  // Two words are below the minimum of twelve, so this fails before any checksum is computed.
  EXPECT_EQ(derive_identity_key("abandon abandon").error(), InvalidPhrase{});
}

TEST(ContextSignatures, LabelsBindThePurpose) {
  auto key = derive_identity_key(sample_phrase());
  ASSERT_TRUE(key);
  const Bytes payload = to_bytes("payload");
  // The registration label is 29 bytes, followed by the zero byte and the payload. The recovery
  // label is 25, so 26 with an empty payload, and the device label is 35, so 35 + 1 + 32 = 68.
  EXPECT_EQ(signing_context_message(ContextLabel::registration, payload).size(), 29u + 1 + payload.size());
  EXPECT_EQ(signing_context_message(ContextLabel::recovery, {}).size(), 26u);
  EXPECT_EQ(signing_context_message(ContextLabel::device_signing_key, Bytes(32)).size(), 68u);
  auto sig = sign_with_context(key->signing_key(), ContextLabel::registration, payload);
  const auto& pk = key->public_key();
  EXPECT_TRUE(verify_with_context(pk, ContextLabel::registration, payload, sig));
  // The same key, payload and signature fail under another label, because the label is part of the
  // signed message.
  EXPECT_EQ(verify_with_context(pk, ContextLabel::recovery, payload, sig).error(), VerifyError::bad_signature);
  EXPECT_EQ(verify_with_context(pk, ContextLabel::device_signing_key, payload, sig).error(),
            VerifyError::bad_signature);
  // A key cut to 31 bytes is reported as bad_key although the signature itself is good.
  EXPECT_EQ(verify_with_context(ByteView(pk).first(31), ContextLabel::registration, payload, sig).error(),
            VerifyError::bad_key);
  EXPECT_EQ(verify_with_context(pk, ContextLabel::registration, payload, ByteView(sig).first(63)).error(),
            VerifyError::bad_signature);
  // A plain signature of the payload (no label) is not a labelled one.
  EXPECT_FALSE(verify_with_context(pk, ContextLabel::registration, payload, key->signing_key().sign(payload)));
}

TEST(AccountId, ShapeAndKnownValue) {
  // Pins the hash, the cut to 20 bytes and the base32 alphabet at once.
  EXPECT_EQ(account_id_from_public_key(Bytes(32, 0)), "mzuhvlpymk6xo3epygfy5h4oeaejofef");
  EXPECT_TRUE(is_account_id("mzuhvlpymk6xo3epygfy5h4oeaejofef"));
  // Upper case is refused, not folded; the rows after it try 31 characters, then a digit and a
  // padding sign outside the alphabet.
  EXPECT_FALSE(is_account_id("MZUHVLPYMK6XO3EPYGFY5H4OEAEJOFEF"));
  EXPECT_FALSE(is_account_id("mzuhvlpymk6xo3epygfy5h4oeaejofe"));
  EXPECT_FALSE(is_account_id("mzuhvlpymk6xo3epygfy5h4oeaejofe1"));
  EXPECT_FALSE(is_account_id("mzuhvlpymk6xo3epygfy5h4oeaejofe="));
}

TEST(RegistrationPayload, UsernameZeroDigest) {
  auto p = registration_payload("alice", Bytes(192, 1));
  // An ASSERT, because the checks below index into the payload. The 192-byte upload counts for
  // only 32 bytes, its digest.
  ASSERT_EQ(p.size(), 5u + 1 + 32);
  EXPECT_EQ(p[5], 0);
  EXPECT_EQ(std::string(p.begin(), p.begin() + 5), "alice");
}

TEST(Username, RulesInOrder) {
  using E = UsernameError;
  // Each row sets exactly one of accepted and error; the loop reads error whenever accepted is
  // empty.
  struct Case {
    std::string input;
    std::optional<std::string> accepted;
    std::optional<E> error;
  } cases[] = {
      {"  Alice.B  ", "alice.b", {}},
      {"BOB_42", "bob_42", {}},
      {"a.b.c", "a.b.c", {}},
      {"admins", "admins", {}},
      {std::string(32, 'x'), std::string(32, 'x'), {}},
      {"ab", {}, E::length},
      {"a.", {}, E::length},  // length is checked before dots
      {std::string(33, 'a'), {}, E::length},
      {"   ", {}, E::length},
      {"al-ice", {}, E::characters},
      {"al ice", {}, E::characters},
      {"élodie", {}, E::characters},
      {".alice", {}, E::dots},
      {"alice.", {}, E::dots},
      {"al..ice", {}, E::dots},
      {"Admin", {}, E::reserved},
      {" ROOT ", {}, E::reserved},
      {"quorvelle", {}, E::reserved},
  };
  // Rows with capitals or outer spaces show that trimming and lower-casing come before the
  // reserved check, as " ROOT " is refused as reserved. An inner space is not trimmed and counts
  // as a bad character.
  for (const auto& c : cases) {
    auto r = validate_username(c.input);
    if (c.accepted) {
      ASSERT_TRUE(r) << c.input;
      EXPECT_EQ(*r, *c.accepted);
    } else {
      ASSERT_FALSE(r) << c.input;
      EXPECT_EQ(r.error(), *c.error) << c.input;
    }
  }
  EXPECT_EQ(username_error_text(E::dots), "ne peut ni commencer ni finir par un point, ni en contenir deux à la suite");
}

TEST(Password, LengthInCharacters) {
  // The limits are tested on both sides: 9 and 10 characters, then 256 and 257.
  EXPECT_FALSE(password_length_ok("123456789"));
  EXPECT_TRUE(password_length_ok("1234567890"));
  std::string accented;
  for (int i = 0; i < 10; ++i) accented += "é";
  // Confirms that each letter takes two bytes here; otherwise the test could not tell a byte count
  // from a character count.
  EXPECT_EQ(accented.size(), 20u);
  EXPECT_TRUE(password_length_ok(accented));
  std::string five;
  for (int i = 0; i < 5; ++i) five += "é";
  EXPECT_FALSE(password_length_ok(five));  // 10 bytes, 5 characters
  EXPECT_TRUE(password_length_ok(std::string(256, 'a')));
  EXPECT_FALSE(password_length_ok(std::string(257, 'a')));
}

}  // namespace
}  // namespace quorvelle::identity
