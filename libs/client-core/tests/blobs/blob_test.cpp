#include <gtest/gtest.h>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/hash.hpp"

namespace quorvelle::core {
namespace {

Bytes file_of(std::size_t n, std::uint8_t seed = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
  return b;
}

Bytes digest_of(ByteView b) {
  auto d = crypto::sha256(b);
  return Bytes(d.begin(), d.end());
}

TEST(BlobPadding, Table) {
  const std::pair<std::uint64_t, std::uint64_t> table[] = {
      {0, 541}, {1, 541}, {541, 541}, {542, 568}, {1000, 1020}, {65536, 67789}, {1000000, 1041743},
  };
  for (auto [n, padded] : table) EXPECT_EQ(padded_blob_length(n), padded) << n;
  // Never shorter than the file, at most 5 % above it past the floor.
  for (std::uint64_t n : {542ull, 600ull, 70000ull, 123456789ull}) {
    EXPECT_GE(padded_blob_length(n), n);
    EXPECT_LE(padded_blob_length(n), n + n / 20 + 1);
  }
}

TEST(Blob, SizesOfEmptyAndTwoChunkFiles) {
  SeededRandom rng(1);
  auto empty = seal_blob({}, rng);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->bytes.size(), 584u);
  EXPECT_EQ(sealed_blob_length(0), 584u);
  auto opened = open_blob(empty->bytes, empty->key, empty->digest, 0);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());

  const Bytes file = file_of(65536);
  auto two = seal_blob(file, rng);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->bytes.size(), 67848u);  // 27 + (65,536 + 16) + (2,253 + 16)
  EXPECT_EQ(two->key.size(), 32u);
  EXPECT_EQ(two->digest, digest_of(two->bytes));
  EXPECT_EQ(std::string(two->bytes.begin(), two->bytes.begin() + 8), "ENCBLOB1");
  auto back = open_blob(two->bytes, two->key, two->digest, file.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(Bytes(back->begin(), back->end()), file);
}

TEST(Blob, ChunksAreTheStreamConstruction) {
  // Each chunk is XChaCha20-Poly1305 under prefix ‖ be32(i) ‖ last flag over the padded file,
  // rebuilt here from the primitive alone.
  SeededRandom rng(2);
  const Bytes file = file_of(70000);
  auto sealed = seal_blob(file, rng);
  ASSERT_TRUE(sealed);
  Bytes padded = file;
  padded.resize(padded_blob_length(file.size()), 0);
  const ByteView prefix = ByteView(sealed->bytes).subspan(8, 19);
  Bytes expected(sealed->bytes.begin(), sealed->bytes.begin() + 27);
  for (std::uint32_t i = 0; i * 65536 < padded.size(); ++i) {
    const std::size_t len = std::min<std::size_t>(65536, padded.size() - i * 65536);
    Bytes nonce(prefix.begin(), prefix.end());
    for (int s = 24; s >= 0; s -= 8) nonce.push_back(static_cast<std::uint8_t>(i >> s));
    nonce.push_back((i + 1) * 65536 >= padded.size() ? 1 : 0);
    auto chunk = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, sealed->key, nonce, {},
                                   ByteView(padded).subspan(i * 65536, len));
    ASSERT_TRUE(chunk);
    expected.insert(expected.end(), chunk->begin(), chunk->end());
  }
  EXPECT_EQ(expected, sealed->bytes);
}

TEST(Blob, AnyChangedByteFailsOnTheDigest) {
  SeededRandom rng(3);
  auto sealed = seal_blob(file_of(1500), rng);
  ASSERT_TRUE(sealed);
  // Magic, prefix, first ciphertext byte, a tag byte, the last byte.
  for (std::size_t pos : {std::size_t{0}, std::size_t{10}, std::size_t{27}, std::size_t{27 + 1020}, sealed->bytes.size() - 1}) {
    Bytes changed = sealed->bytes;
    changed[pos] ^= 0x01;
    EXPECT_EQ(open_blob(changed, sealed->key, sealed->digest, 1500).error(), CryptoError::invalid_signature()) << pos;
  }
  Bytes longer = sealed->bytes;
  longer.push_back(0);
  EXPECT_EQ(open_blob(longer, sealed->key, sealed->digest, 1500).error(), CryptoError::invalid_signature());

  // The digest's verdict comes before every other fault the container or the reference has: a
  // first chunk that fails with more chunks after it, a wrong key, a wrong size, a short blob.
  auto two = seal_blob(file_of(65536), rng);
  ASSERT_TRUE(two);
  Bytes first_chunk = two->bytes;
  first_chunk[40] ^= 0x01;
  Bytes wrong_key(two->key.begin(), two->key.end());
  wrong_key[0] ^= 1;
  const Bytes other_digest(32, 0x42);
  EXPECT_EQ(open_blob(first_chunk, two->key, two->digest, 65536).error(), CryptoError::invalid_signature());
  EXPECT_EQ(open_blob(two->bytes, wrong_key, other_digest, 65536).error(), CryptoError::invalid_signature());
  EXPECT_EQ(open_blob(two->bytes, two->key, other_digest, 65537).error(), CryptoError::invalid_signature());
  EXPECT_EQ(open_blob(Bytes(42, 0), two->key, other_digest, 0).error(), CryptoError::invalid_signature());
  EXPECT_EQ(open_blob(two->bytes, ByteView(two->key).first(31), other_digest, 65536).error(),
            CryptoError::invalid_signature());
}

TEST(Blob, StructuralFailuresWithAMatchingDigest) {
  SeededRandom rng(4);
  const Bytes file = file_of(65536);
  auto sealed = seal_blob(file, rng);
  ASSERT_TRUE(sealed);

  // The last chunk dropped: the chunk now last was sealed as a non-last one.
  Bytes dropped(sealed->bytes.begin(), sealed->bytes.begin() + 27 + 65552);
  EXPECT_EQ(open_blob(dropped, sealed->key, digest_of(dropped), 65536).error(), CryptoError::invalid_message());

  // A ciphertext byte changed and the digest recomputed: the chunk does not authenticate.
  Bytes forged = sealed->bytes;
  forged[100] ^= 0x80;
  EXPECT_EQ(open_blob(forged, sealed->key, digest_of(forged), 65536).error(), CryptoError::invalid_message());

  Bytes magic = sealed->bytes;
  magic[7] = '2';
  EXPECT_EQ(open_blob(magic, sealed->key, digest_of(magic), 65536).error(), CryptoError::invalid_message());

  Bytes short_blob(42, 0);
  EXPECT_EQ(open_blob(short_blob, sealed->key, digest_of(short_blob), 0).error(), CryptoError::invalid_message());

  Bytes wrong_key(sealed->key.begin(), sealed->key.end());
  wrong_key[0] ^= 1;
  EXPECT_EQ(open_blob(sealed->bytes, wrong_key, sealed->digest, 65536).error(), CryptoError::invalid_message());
}

TEST(Blob, SizeOffByOne) {
  SeededRandom rng(5);
  // 568 bytes pad to exactly 568, 569 to 596: one more byte in the reference is refused.
  const Bytes file = file_of(568);
  auto sealed = seal_blob(file, rng);
  ASSERT_TRUE(sealed);
  ASSERT_NE(padded_blob_length(569), padded_blob_length(568));
  auto longer = open_blob(sealed->bytes, sealed->key, sealed->digest, 569);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error(), CryptoError::invalid_message());
  // 567 shares the padded length 568: the plaintext comes back cut.
  auto cut = open_blob(sealed->bytes, sealed->key, sealed->digest, 567);
  ASSERT_TRUE(cut);
  EXPECT_EQ(Bytes(cut->begin(), cut->end()), Bytes(file.begin(), file.end() - 1));
  // 100 and 101 share 541: the plaintext comes back extended with a padding zero.
  const Bytes small = file_of(100);
  auto s = seal_blob(small, rng);
  ASSERT_TRUE(s);
  auto extended = open_blob(s->bytes, s->key, s->digest, 101);
  ASSERT_TRUE(extended);
  Bytes with_zero = small;
  with_zero.push_back(0);
  EXPECT_EQ(Bytes(extended->begin(), extended->end()), with_zero);
  // A forged size close to 2^64 has no padded length and fails cleanly.
  auto huge = open_blob(s->bytes, s->key, s->digest, ~0ull);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), CryptoError::invalid_message());
}

TEST(Blob, FreshKeysAndPrefixesEveryTime) {
  const Bytes file = file_of(3000);
  auto a = seal_blob(file);
  auto b = seal_blob(file);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->key == b->key);
  EXPECT_NE(Bytes(a->bytes.begin() + 8, a->bytes.begin() + 27), Bytes(b->bytes.begin() + 8, b->bytes.begin() + 27));
  EXPECT_NE(a->bytes, b->bytes);
  EXPECT_NE(a->digest, b->digest);
}

TEST(DecryptBlob, ReferenceChecksAndErrorTexts) {
  SeededRandom rng(6);
  const Bytes file = file_of(2000);
  auto sealed = seal_blob(file, rng);
  ASSERT_TRUE(sealed);
  const BlobRef ref{Uuid{}, Bytes(sealed->key.begin(), sealed->key.end()), sealed->digest, file.size()};
  auto ok = decrypt_blob(ref, sealed->bytes);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Bytes(ok->begin(), ok->end()), file);

  EXPECT_EQ(decrypt_blob(ByteView(sealed->key).first(31), sealed->digest, file.size(), sealed->bytes).error(),
            ClientError::protocol());
  EXPECT_EQ(decrypt_blob(sealed->key, Bytes(33, 0), file.size(), sealed->bytes).error(), ClientError::protocol());
  auto corrupted = decrypt_blob(sealed->key, Bytes(32, 0), file.size(), sealed->bytes);
  ASSERT_FALSE(corrupted);
  EXPECT_EQ(corrupted.error().code(), "invalid_input");
  EXPECT_EQ(corrupted.error().message(), "fichier corrompu ou modifié");
}

}  // namespace
}  // namespace quorvelle::core
