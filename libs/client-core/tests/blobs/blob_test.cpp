#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/post.hpp>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/runtime/runtime.hpp"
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

// The blob functions without a pool (0) and with the hashing on a runtime of one or two threads.
class BlobPool : public testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (GetParam() > 0) runtime_ = std::make_unique<Runtime>(GetParam());
  }
  boost::asio::any_io_executor pool() { return runtime_ ? runtime_->executor() : boost::asio::any_io_executor{}; }
  std::unique_ptr<Runtime> runtime_;
};

INSTANTIATE_TEST_SUITE_P(Threads, BlobPool, testing::Values(std::size_t{0}, std::size_t{1}, std::size_t{2}),
                         [](const auto& info) {
                           return info.param == 0 ? std::string("NoPool") : "Pool" + std::to_string(info.param);
                         });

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

TEST_P(BlobPool, AnyChangedByteFailsOnTheDigest) {
  SeededRandom rng(3);
  auto sealed = seal_blob(file_of(1500), pool(), rng);
  ASSERT_TRUE(sealed);
  // Magic, prefix, first ciphertext byte, a tag byte, the last byte.
  for (std::size_t pos : {std::size_t{0}, std::size_t{10}, std::size_t{27}, std::size_t{27 + 1020}, sealed->bytes.size() - 1}) {
    Bytes changed = sealed->bytes;
    changed[pos] ^= 0x01;
    EXPECT_EQ(open_blob(changed, sealed->key, sealed->digest, 1500, pool()).error(), CryptoError::invalid_signature())
        << pos;
  }
  Bytes longer = sealed->bytes;
  longer.push_back(0);
  EXPECT_EQ(open_blob(longer, sealed->key, sealed->digest, 1500, pool()).error(), CryptoError::invalid_signature());

  // The digest's verdict comes before every other fault the container or the reference has: a
  // first chunk that fails with more chunks after it, a wrong key, a wrong size, a short blob.
  auto two = seal_blob(file_of(65536), pool(), rng);
  ASSERT_TRUE(two);
  Bytes first_chunk = two->bytes;
  first_chunk[40] ^= 0x01;
  Bytes wrong_key(two->key.begin(), two->key.end());
  wrong_key[0] ^= 1;
  const Bytes other_digest(32, 0x42);
  EXPECT_EQ(open_blob(first_chunk, two->key, two->digest, 65536, pool()).error(), CryptoError::invalid_signature());
  EXPECT_EQ(open_blob(two->bytes, wrong_key, other_digest, 65536, pool()).error(), CryptoError::invalid_signature());
  EXPECT_EQ(open_blob(two->bytes, two->key, other_digest, 65537, pool()).error(), CryptoError::invalid_signature());
  EXPECT_EQ(open_blob(Bytes(42, 0), two->key, other_digest, 0, pool()).error(), CryptoError::invalid_signature());
  EXPECT_EQ(open_blob(two->bytes, ByteView(two->key).first(31), other_digest, 65536, pool()).error(),
            CryptoError::invalid_signature());
}

TEST_P(BlobPool, StructuralFailuresWithAMatchingDigest) {
  SeededRandom rng(4);
  const Bytes file = file_of(65536);
  auto sealed = seal_blob(file, pool(), rng);
  ASSERT_TRUE(sealed);

  // The last chunk dropped: the chunk now last was sealed as a non-last one.
  Bytes dropped(sealed->bytes.begin(), sealed->bytes.begin() + 27 + 65552);
  EXPECT_EQ(open_blob(dropped, sealed->key, digest_of(dropped), 65536, pool()).error(), CryptoError::invalid_message());

  // A ciphertext byte changed and the digest recomputed: the chunk does not authenticate.
  Bytes forged = sealed->bytes;
  forged[100] ^= 0x80;
  EXPECT_EQ(open_blob(forged, sealed->key, digest_of(forged), 65536, pool()).error(), CryptoError::invalid_message());

  Bytes magic = sealed->bytes;
  magic[7] = '2';
  EXPECT_EQ(open_blob(magic, sealed->key, digest_of(magic), 65536, pool()).error(), CryptoError::invalid_message());

  Bytes short_blob(42, 0);
  EXPECT_EQ(open_blob(short_blob, sealed->key, digest_of(short_blob), 0, pool()).error(), CryptoError::invalid_message());

  Bytes wrong_key(sealed->key.begin(), sealed->key.end());
  wrong_key[0] ^= 1;
  EXPECT_EQ(open_blob(sealed->bytes, wrong_key, sealed->digest, 65536, pool()).error(), CryptoError::invalid_message());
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

// Containers sealed before the hashing moved beside the cipher: their digests and lengths, from
// SeededRandom(100 + n) over file_of_pattern(n). The sizes cover one chunk, a file that ends just
// past a 16-chunk batch, and several batches followed by padding-only chunks.
Bytes file_of_pattern(std::size_t n) {
  Bytes f(n);
  for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>(7 + i * 131 + (i >> 9));
  return f;
}

struct Known {
  std::size_t size;
  const char* digest;
  std::size_t sealed;
};
const Known kKnown[] = {
    {0, "017c8755d0308306d5f8affdce5343ce4a3fecaf9a62ae4d65dcebe1c3a468f6", 584},
    {1500, "11b7b3b665fbddc7824c3ccb1b06312d414e7a157a1694103ce71fd19eaba345", 1550},
    {16 * 65536 + 5, "5da280ee7257aa00f154218b3ccf350307e34aed6a8a1ee540916fdacc17c4f2", 1094130},
    {3 * 1048576 + 7, "ad1b09bc841d369db7330411a9ccaac4eb600a5084364c2c832bd9fba601c7f2", 3200551},
};

TEST_P(BlobPool, SealsTheKnownContainersAndOpensThem) {
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.size);
    const Bytes file = file_of_pattern(k.size);
    SeededRandom rng(100 + k.size);
    auto sealed = seal_blob(file, pool(), rng);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(hex_encode(sealed->digest), k.digest);
    EXPECT_EQ(sealed->bytes.size(), k.sealed);
    EXPECT_EQ(digest_of(sealed->bytes), sealed->digest);

    // Into a buffer of its own: the same bytes, key and digest.
    Bytes into(sealed_blob_length(k.size), 0xee);
    SeededRandom again(100 + k.size);
    auto parts = seal_blob_into(file, into, again, pool());
    ASSERT_TRUE(parts);
    EXPECT_TRUE(into == sealed->bytes);
    EXPECT_TRUE(parts->key == sealed->key);
    EXPECT_EQ(parts->digest, sealed->digest);

    auto opened = open_blob(sealed->bytes, sealed->key, sealed->digest, k.size, pool());
    ASSERT_TRUE(opened);
    EXPECT_TRUE(Bytes(opened->begin(), opened->end()) == file);
    Bytes plain(k.size, 0xee);
    ASSERT_TRUE(open_blob_into(sealed->bytes, sealed->key, sealed->digest, k.size, plain, pool()));
    EXPECT_TRUE(plain == file);
  }
  // A buffer of the wrong length is refused without being written.
  Bytes short_out(sealed_blob_length(1500) - 1, 0xee);
  SeededRandom rng(1);
  EXPECT_EQ(seal_blob_into(file_of_pattern(1500), short_out, rng, pool()).error(), CryptoError::invalid_message());
  EXPECT_EQ(short_out, Bytes(short_out.size(), 0xee));
}

TEST_P(BlobPool, ManyBatchesStillGiveTheDigestsVerdictFirst) {
  // A container of several batches: a byte changed in the first batch, in a middle one or in
  // the last chunk fails on the digest, although the chunk also fails to open; the same change
  // with the digest recomputed fails to open. The output buffer holds no plaintext afterwards.
  const std::size_t n = 3 * 1048576 + 7;
  const Bytes file = file_of_pattern(n);
  SeededRandom rng(7);
  auto sealed = seal_blob(file, pool(), rng);
  ASSERT_TRUE(sealed);
  for (std::size_t pos : {std::size_t{30}, std::size_t{40 * 65552 + 9}, sealed->bytes.size() - 1}) {
    SCOPED_TRACE(pos);
    Bytes changed = sealed->bytes;
    changed[pos] ^= 0x04;
    Bytes out(n, 0xee);
    EXPECT_EQ(open_blob_into(changed, sealed->key, sealed->digest, n, out, pool()).error(),
              CryptoError::invalid_signature());
    EXPECT_TRUE(out == Bytes(n, 0));
    EXPECT_EQ(open_blob(changed, sealed->key, sealed->digest, n, pool()).error(), CryptoError::invalid_signature());
    EXPECT_EQ(open_blob(changed, sealed->key, digest_of(changed), n, pool()).error(), CryptoError::invalid_message());
  }
  // A plaintext buffer that does not fit the reference is wiped and refused after the digest.
  Bytes wrong(n - 1, 0xee);
  EXPECT_EQ(open_blob_into(sealed->bytes, sealed->key, Bytes(32, 0), n, wrong, pool()).error(),
            CryptoError::invalid_signature());
  EXPECT_EQ(open_blob_into(sealed->bytes, sealed->key, sealed->digest, n, wrong, pool()).error(),
            CryptoError::invalid_message());
  EXPECT_TRUE(wrong == Bytes(n - 1, 0));
}

TEST(BlobPoolThread, CalledFromInsideAOneThreadPool) {
  // The only pool thread is the caller: every batch it posts is still waiting when it needs it,
  // so it hashes them all itself and finishes.
  Runtime runtime(1);
  const Bytes file = file_of_pattern(3 * 1048576 + 7);
  std::promise<bool> result;
  boost::asio::post(runtime.executor(), [&] {
    SeededRandom rng(100 + file.size());
    auto sealed = seal_blob(file, runtime.executor(), rng);
    bool ok = sealed && hex_encode(sealed->digest) == kKnown[3].digest;
    if (ok) {
      auto opened = open_blob(sealed->bytes, sealed->key, sealed->digest, file.size(), runtime.executor());
      ok = opened && Bytes(opened->begin(), opened->end()) == file;
    }
    result.set_value(ok);
  });
  auto done = result.get_future();
  ASSERT_EQ(done.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "the blob stalled the pool";
  EXPECT_TRUE(done.get());
}

}  // namespace
}  // namespace quorvelle::core
