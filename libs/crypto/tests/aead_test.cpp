/*
 * Checks three AEAD ciphers against published answers, against altered input and against buffers
 * of the wrong size. The first two tests walk the same table of hex strings, so a new row is
 * sealed, opened and tampered with at once; such a row needs a non-empty plaintext, because the
 * tampering test treats byte 0 as ciphertext and the last byte as tag. The size test builds its
 * own keys and nonces from the lengths the library reports.
 */
#include <gtest/gtest.h>

#include "quorvelle/crypto/aead.hpp"
#include "test_util.hpp"

namespace quorvelle::crypto {
namespace {
using test::hex;
using test::unhex;

// kVectors converts this text to hex while it is being initialised, so the string has to stay
// defined above the table.
const std::string kSunscreen =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
    "it.";

struct Vector {
  const char* name;
  Aead aead;
  // Each of these holds hex digits, and ciphertext_and_tag is the ciphertext with its 16-byte tag
  // appended: GCM case 2 has 16 bytes of plaintext and 32 bytes here.
  std::string key, nonce, aad, plaintext_hex, ciphertext_and_tag;
};

const Vector kVectors[] = {
    {"xchacha20 (draft A.3.1)", Aead::xchacha20_poly1305,
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f", "404142434445464748494a4b4c4d4e4f5051525354555657",
     "50515253c0c1c2c3c4c5c6c7", hex(as_bytes(kSunscreen)),
     "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c2"
     "16cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68"
     "b13b52ec0875924c1c7987947deafd8780acf49"},
    {"chacha20 (RFC 8439 2.8.2)", Aead::chacha20_poly1305,
     "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f", "070000004041424344454647",
     "50515253c0c1c2c3c4c5c6c7", hex(as_bytes(kSunscreen)),
     "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
     "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586ce"
     "c64b61161ae10b594f09e26a7e902ecbd0600691"},
    {"aes128gcm (GCM case 2)", Aead::aes128_gcm, "00000000000000000000000000000000", "000000000000000000000000", "",
     "00000000000000000000000000000000", "0388dace60b6a392f328c2b971b2fe78ab6e47d42cec13bdf53a67b21257bddf"},
    {"aes128gcm (GCM case 4)", Aead::aes128_gcm, "feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b39",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac"
     "973d58e0915bc94fbc3221a5db94fae95ae7121a47"},
};

TEST(Aead, KnownAnswersSealAndOpen) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    auto sealed = aead_seal(v.aead, unhex(v.key), unhex(v.nonce), unhex(v.aad), unhex(v.plaintext_hex));
    // Fatal on purpose: the next line dereferences the result, which must hold a value.
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex(*sealed), v.ciphertext_and_tag);
    auto opened = aead_open(v.aead, unhex(v.key), unhex(v.nonce), unhex(v.aad), *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(hex(*opened), v.plaintext_hex);
  }
}

TEST(Aead, TamperingFailsAndClearsTheOutput) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const Bytes key = unhex(v.key), nonce = unhex(v.nonce), aad = unhex(v.aad), ct = unhex(v.ciphertext_and_tag);
    for (std::size_t pos : {std::size_t{0}, ct.size() - 1}) {
      Bytes bad = ct;
      bad[pos] ^= 0x80;
      EXPECT_EQ(aead_open(v.aead, key, nonce, aad, bad).error(), Error::authentication_failed);
    }
    // Appending a zero byte also works for the row with empty associated data, where there is no
    // byte to flip. GCM pads with zeros, so there only the authenticated length tells the two
    // inputs apart.
    Bytes other_aad = aad;
    other_aad.push_back(0);
    EXPECT_EQ(aead_open(v.aead, key, nonce, other_aad, ct).error(), Error::authentication_failed);
    // Fifteen bytes are one short of a tag, and the expected error is the same as for a forged
    // message.
    EXPECT_EQ(aead_open(v.aead, key, nonce, aad, ByteView(ct).first(15)).error(), Error::authentication_failed);

    // Filled with 0x55 so that the zeros expected below can only come from the failed call.
    Bytes out(ct.size() - kAeadTagBytes, 0x55);
    Bytes bad = ct;
    bad.back() ^= 1;
    EXPECT_FALSE(aead_open_into(v.aead, key, nonce, aad, bad, out));
    EXPECT_EQ(out, Bytes(out.size(), 0));
  }
}

TEST(Aead, RefusesWrongSizes) {
  for (Aead a : {Aead::xchacha20_poly1305, Aead::chacha20_poly1305, Aead::aes128_gcm}) {
    const Bytes key(aead_key_bytes(a), 1), nonce(aead_nonce_bytes(a), 2);
    EXPECT_EQ(aead_seal(a, Bytes(key.size() + 1, 1), nonce, {}, {}).error(), Error::invalid_length);
    EXPECT_EQ(aead_seal(a, key, Bytes(nonce.size() - 1, 2), {}, {}).error(), Error::invalid_length);
    // Sealing 4 bytes needs room for 4 + 16 = 20, so a 3-byte output has to be refused.
    Bytes out(3);
    EXPECT_EQ(aead_seal_into(a, key, nonce, {}, Bytes(4), out).error(), Error::invalid_length);
    // The empty message still carries a tag.
    auto sealed = aead_seal(a, key, nonce, {}, {});
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), kAeadTagBytes);
    auto opened = aead_open(a, key, nonce, {}, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
  }
}

}  // namespace
}  // namespace quorvelle::crypto
