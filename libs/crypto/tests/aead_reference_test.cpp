// From 2 KiB on, the ChaCha20-Poly1305 AEADs run on OpenSSL's cipher (with libsodium's HChaCha20
// for the extended nonce), below on libsodium's; libsodium's own AEADs are the reference both must
// match byte for byte, over lengths around the 16-byte Poly1305 blocks, the 64-byte ChaCha20
// blocks, the bound between the two paths and the 64 KiB blob chunks.
#include <gtest/gtest.h>
#include <sodium.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/crypto/aead.hpp"

namespace quorvelle::crypto {
namespace {

const std::size_t kLengths[] = {0,    1,    15,   16,   17,   63,    64,    65,    255,
                                2047, 2048, 2049, 4095, 4096, 65536, 65537, (1u << 20) + 3};
const std::size_t kAadLengths[] = {0, 1, 13, 16, 100};

using ReferenceSeal = int (*)(unsigned char*, unsigned long long*, const unsigned char*, unsigned long long,
                              const unsigned char*, unsigned long long, const unsigned char*, const unsigned char*,
                              const unsigned char*);
using ReferenceOpen = int (*)(unsigned char*, unsigned long long*, unsigned char*, const unsigned char*,
                              unsigned long long, const unsigned char*, unsigned long long, const unsigned char*,
                              const unsigned char*);

struct Reference {
  const char* name;
  Aead aead;
  ReferenceSeal seal;
  ReferenceOpen open;
};

const Reference kReferences[] = {
    {"xchacha20-poly1305", Aead::xchacha20_poly1305, crypto_aead_xchacha20poly1305_ietf_encrypt,
     crypto_aead_xchacha20poly1305_ietf_decrypt},
    {"chacha20-poly1305", Aead::chacha20_poly1305, crypto_aead_chacha20poly1305_ietf_encrypt,
     crypto_aead_chacha20poly1305_ietf_decrypt},
};

// Never a null pointer, even for empty inputs.
const unsigned char* at(const Bytes& b) {
  static const unsigned char kNone = 0;
  return b.empty() ? &kNone : b.data();
}

TEST(AeadReference, MatchesLibsodiumBothWays) {
  ASSERT_GE(sodium_init(), 0);
  SeededRandom rng(44);
  for (const auto& ref : kReferences) {
    SCOPED_TRACE(ref.name);
    std::size_t round = 0;
    for (std::size_t n : kLengths) {
      SCOPED_TRACE(n);
      const std::size_t aad_len = kAadLengths[round++ % std::size(kAadLengths)];
      const Bytes key = rng.bytes(aead_key_bytes(ref.aead));
      const Bytes nonce = rng.bytes(aead_nonce_bytes(ref.aead));
      const Bytes aad = rng.bytes(aad_len);
      const Bytes plaintext = rng.bytes(n);

      Bytes expected(n + kAeadTagBytes);
      ASSERT_EQ(ref.seal(expected.data(), nullptr, at(plaintext), n, at(aad), aad.size(), nullptr, nonce.data(),
                         key.data()),
                0);
      auto sealed = aead_seal(ref.aead, key, nonce, aad, plaintext);
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(*sealed == expected) << "ciphertext or tag differs from libsodium's";

      // What libsodium sealed opens here, and what was sealed here opens in libsodium.
      auto opened = aead_open(ref.aead, key, nonce, aad, expected);
      ASSERT_TRUE(opened);
      ASSERT_TRUE(Bytes(opened->begin(), opened->end()) == plaintext);
      Bytes back(n);
      ASSERT_EQ(ref.open(n == 0 ? expected.data() : back.data(), nullptr, nullptr, sealed->data(), sealed->size(),
                         at(aad), aad.size(), nonce.data(), key.data()),
                0);
      ASSERT_TRUE(back == plaintext);

      // A changed tag byte, ciphertext byte, associated-data byte or nonce byte is refused, and
      // the output buffer holds nothing of the plaintext afterwards.
      std::vector<Bytes> bad_cts, bad_aads, bad_nonces;
      for (std::size_t pos : {n, n + kAeadTagBytes - 1}) {
        bad_cts.push_back(expected);
        bad_cts.back()[pos] ^= 0x01;
      }
      if (n > 0) {
        bad_cts.push_back(expected);
        bad_cts.back()[n / 2] ^= 0x80;
      }
      bad_aads.push_back(aad);
      if (aad.empty()) bad_aads.back().push_back(0); else bad_aads.back()[0] ^= 0x01;
      bad_nonces.push_back(nonce);
      bad_nonces.back().front() ^= 0x01;  // the HChaCha20 input for the extended nonce
      bad_nonces.push_back(nonce);
      bad_nonces.back().back() ^= 0x01;
      const auto refused = [&](ByteView ct, ByteView a, ByteView nc) {
        Bytes out(n, 0x55);
        const auto r = aead_open_into(ref.aead, key, nc, a, ct, out);
        return !r && r.error() == Error::authentication_failed && out == Bytes(n, 0);
      };
      for (const auto& ct : bad_cts) EXPECT_TRUE(refused(ct, aad, nonce));
      for (const auto& a : bad_aads) EXPECT_TRUE(refused(expected, a, nonce));
      for (const auto& nc : bad_nonces) EXPECT_TRUE(refused(expected, aad, nc));
    }
  }
}

TEST(AeadReference, SealsInPlace) {
  // libsodium allows the output to be the input's own buffer; so must the OpenSSL core.
  SeededRandom rng(45);
  for (const auto& ref : kReferences) {
    SCOPED_TRACE(ref.name);
    const Bytes key = rng.bytes(32), nonce = rng.bytes(aead_nonce_bytes(ref.aead)), aad = rng.bytes(7);
    const Bytes plaintext = rng.bytes(70000);
    Bytes buffer = plaintext;
    buffer.resize(plaintext.size() + kAeadTagBytes);
    ASSERT_TRUE(aead_seal_into(ref.aead, key, nonce, aad, ByteView(buffer).first(plaintext.size()), buffer));
    EXPECT_TRUE(buffer == *aead_seal(ref.aead, key, nonce, aad, plaintext));
    std::span<std::uint8_t> head(buffer.data(), plaintext.size());
    ASSERT_TRUE(aead_open_into(ref.aead, key, nonce, aad, buffer, head));
    EXPECT_TRUE(Bytes(head.begin(), head.end()) == plaintext);
  }
}

// Takes the jobs from the last to the first, on this thread, and counts them.
class ReversedRunner final : public Parallel {
 public:
  void run(std::size_t count, const std::function<void(std::size_t)>& job) const override {
    jobs += count;
    for (std::size_t i = count; i-- > 0;) job(i);
  }
  mutable std::size_t jobs = 0;
};

// Long XChaCha20-Poly1305 messages opened side by side: libsodium's plaintext over lengths around
// the bound and the 1 MiB slices, every alteration refused with nothing of the plaintext left,
// and an output that overlaps the ciphertext opened in place as before.
TEST(AeadReference, OpensLongMessagesSideBySideAsLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  SeededRandom rng(46);
  constexpr std::size_t MiB = std::size_t{1} << 20;
  const std::size_t lengths[] = {4 * MiB - 1, 4 * MiB, 4 * MiB + 1, 4 * MiB + 63, 5 * MiB + 65, 9 * MiB + 7};
  std::size_t round = 0;
  for (std::size_t n : lengths) {
    SCOPED_TRACE(n);
    const Bytes key = rng.bytes(32), nonce = rng.bytes(24), aad = rng.bytes(kAadLengths[round++ % std::size(kAadLengths)]);
    const Bytes plaintext = rng.bytes(n);
    Bytes sealed(n + kAeadTagBytes);
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), nullptr, plaintext.data(), n, at(aad),
                                                         aad.size(), nullptr, nonce.data(), key.data()),
              0);
    const ReversedRunner runner;
    Bytes out(n, 0x55);
    ASSERT_TRUE(aead_open_into(Aead::xchacha20_poly1305, key, nonce, aad, sealed, out, &runner));
    EXPECT_TRUE(out == plaintext);
    EXPECT_EQ(runner.jobs, n < 4 * MiB ? 0 : 1 + (n + MiB - 1) / MiB) << "the tag and every slice through the runner";

    std::vector<std::pair<Bytes, Bytes>> altered;  // ciphertext, associated data
    for (std::size_t pos : {std::size_t{0}, n - 1, n / 2, n, n + kAeadTagBytes - 1}) {
      altered.emplace_back(sealed, aad);
      altered.back().first[pos] ^= 0x01;
    }
    altered.emplace_back(sealed, aad);
    altered.back().second.push_back(0);
    for (const auto& [ct, a] : altered) {
      Bytes refused(n, 0x55);
      const auto r = aead_open_into(Aead::xchacha20_poly1305, key, nonce, a, ct, refused, &runner);
      EXPECT_TRUE(!r && r.error() == Error::authentication_failed && refused == Bytes(n, 0));
    }
    Bytes other_nonce = nonce;
    other_nonce[3] ^= 0x01;
    Bytes refused(n, 0x55);
    EXPECT_FALSE(aead_open_into(Aead::xchacha20_poly1305, key, other_nonce, aad, sealed, refused, &runner));
    EXPECT_TRUE(refused == Bytes(n, 0));

    Bytes in_place = sealed;
    ASSERT_TRUE(aead_open_into(Aead::xchacha20_poly1305, key, nonce, aad, in_place,
                               std::span<std::uint8_t>(in_place.data(), n), &runner));
    EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), in_place.begin()));
  }
}

}  // namespace
}  // namespace quorvelle::crypto
