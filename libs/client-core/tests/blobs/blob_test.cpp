#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "quorvelle/base/random.hpp"
#include "quorvelle/core/api/streamed_bytes.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/runtime/beside.hpp"
#include "quorvelle/core/runtime/block_on.hpp"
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

// A container and its reference with one thing changed, and what opening them gives.
struct Altered {
  std::string name;
  Bytes bytes;
  Bytes key;
  Bytes digest;
  std::uint64_t size;
  CryptoError error;
};

// Changes that the digest catches: any changed byte, and the digest's verdict before every other
// fault the container or the reference has (a first chunk that fails with more chunks after it,
// a wrong key, a wrong size, a short blob, a short key).
std::vector<Altered> changed_containers(const boost::asio::any_io_executor& pool) {
  SeededRandom rng(3);
  auto sealed = seal_blob(file_of(1500), pool, rng);
  EXPECT_TRUE(sealed);
  if (!sealed) return {};
  const Bytes key(sealed->key.begin(), sealed->key.end());
  const auto bad = CryptoError::invalid_signature();
  std::vector<Altered> out;
  // Magic, prefix, first ciphertext byte, a tag byte, the last byte.
  for (std::size_t pos : {std::size_t{0}, std::size_t{10}, std::size_t{27}, std::size_t{27 + 1020}, sealed->bytes.size() - 1}) {
    Bytes changed = sealed->bytes;
    changed[pos] ^= 0x01;
    out.push_back({"byte " + std::to_string(pos), std::move(changed), key, sealed->digest, 1500, bad});
  }
  Bytes longer = sealed->bytes;
  longer.push_back(0);
  out.push_back({"one byte more", std::move(longer), key, sealed->digest, 1500, bad});

  auto two = seal_blob(file_of(65536), pool, rng);
  EXPECT_TRUE(two);
  if (!two) return out;
  const Bytes two_key(two->key.begin(), two->key.end());
  Bytes first_chunk = two->bytes;
  first_chunk[40] ^= 0x01;
  Bytes wrong_key = two_key;
  wrong_key[0] ^= 1;
  const Bytes other_digest(32, 0x42);
  out.push_back({"first of two chunks", std::move(first_chunk), two_key, two->digest, 65536, bad});
  out.push_back({"wrong key", two->bytes, wrong_key, other_digest, 65536, bad});
  out.push_back({"wrong size", two->bytes, two_key, other_digest, 65537, bad});
  out.push_back({"short blob", Bytes(42, 0), two_key, other_digest, 0, bad});
  out.push_back({"short key", two->bytes, Bytes(two_key.begin(), two_key.end() - 1), other_digest, 65536, bad});
  return out;
}

// Faults under a digest that matches the bytes.
std::vector<Altered> structural_failures(const boost::asio::any_io_executor& pool) {
  SeededRandom rng(4);
  auto sealed = seal_blob(file_of(65536), pool, rng);
  EXPECT_TRUE(sealed);
  if (!sealed) return {};
  const Bytes key(sealed->key.begin(), sealed->key.end());
  const auto bad = CryptoError::invalid_message();
  std::vector<Altered> out;
  // The last chunk dropped: the chunk now last was sealed as a non-last one.
  Bytes dropped(sealed->bytes.begin(), sealed->bytes.begin() + 27 + 65552);
  out.push_back({"last chunk dropped", dropped, key, digest_of(dropped), 65536, bad});
  // A ciphertext byte changed and the digest recomputed: the chunk does not authenticate.
  Bytes forged = sealed->bytes;
  forged[100] ^= 0x80;
  out.push_back({"forged chunk", forged, key, digest_of(forged), 65536, bad});
  Bytes magic = sealed->bytes;
  magic[7] = '2';
  out.push_back({"magic", magic, key, digest_of(magic), 65536, bad});
  const Bytes short_blob(42, 0);
  out.push_back({"short blob", short_blob, key, digest_of(short_blob), 0, bad});
  Bytes wrong_key = key;
  wrong_key[0] ^= 1;
  out.push_back({"wrong key", sealed->bytes, wrong_key, sealed->digest, 65536, bad});
  return out;
}

TEST_P(BlobPool, AnyChangedByteFailsOnTheDigest) {
  for (const auto& c : changed_containers(pool())) {
    EXPECT_EQ(open_blob(c.bytes, c.key, c.digest, c.size, pool()).error(), c.error) << c.name;
  }
}

TEST_P(BlobPool, StructuralFailuresWithAMatchingDigest) {
  for (const auto& c : structural_failures(pool())) {
    EXPECT_EQ(open_blob(c.bytes, c.key, c.digest, c.size, pool()).error(), c.error) << c.name;
  }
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

// Bytes changed in a container of several batches: in the first batch, in a middle one, in the
// last chunk.
std::vector<std::size_t> changed_in_batches(std::size_t container) { return {30, 40 * 65552 + 9, container - 1}; }

TEST_P(BlobPool, ManyBatchesStillGiveTheDigestsVerdictFirst) {
  // A container of several batches: a byte changed in the first batch, in a middle one or in
  // the last chunk fails on the digest, although the chunk also fails to open; the same change
  // with the digest recomputed fails to open. The output buffer holds no plaintext afterwards.
  const std::size_t n = 3 * 1048576 + 7;
  const Bytes file = file_of_pattern(n);
  SeededRandom rng(7);
  auto sealed = seal_blob(file, pool(), rng);
  ASSERT_TRUE(sealed);
  for (std::size_t pos : changed_in_batches(sealed->bytes.size())) {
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

constexpr std::size_t kSealedChunk = 65536 + 16;
constexpr std::size_t kSealedBatch = 16 * kSealedChunk;

TEST_P(BlobPool, EachBatchIsFinalWhenItIsAnnounced) {
  // One batch; a file that ends one chunk past the first batch; four batches, the last of them
  // short and mostly padding.
  for (const std::size_t n : {std::size_t{1500}, std::size_t{16 * 65536 + 5}, std::size_t{3 * 1048576 + 7}}) {
    SCOPED_TRACE(n);
    const Bytes file = file_of_pattern(n);
    const std::size_t total = sealed_blob_length(n);
    Bytes out(total, 0xee);
    struct Seen {
      std::size_t length;
      Bytes prefix;
      std::thread::id thread;
    };
    std::vector<Seen> seen;
    SeededRandom rng(100 + n);
    auto sealed = seal_blob_into(file, out, rng, pool(), [&](std::size_t length) {
      seen.push_back({length, Bytes(out.begin(), out.begin() + std::min(length, out.size())),
                      std::this_thread::get_id()});
    });
    ASSERT_TRUE(sealed);
    // The container is the one sealed without being told of the batches.
    SeededRandom again(100 + n);
    auto plain = seal_blob(file, pool(), again);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(out == plain->bytes);
    EXPECT_EQ(sealed->digest, plain->digest);

    const std::size_t batches = (total - 27 + kSealedBatch - 1) / kSealedBatch;
    ASSERT_EQ(seen.size(), batches);
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      // Every batch but the last ends on a batch boundary; the last call gives the whole length.
      EXPECT_EQ(seen[i].length, i + 1 == seen.size() ? total : 27 + (i + 1) * kSealedBatch);
      if (i > 0) {
        EXPECT_GT(seen[i].length, seen[i - 1].length);
      }
      // What was announced was already the finished container's.
      EXPECT_TRUE(seen[i].prefix == Bytes(out.begin(), out.begin() + seen[i].prefix.size()));
      EXPECT_EQ(seen[i].thread, std::this_thread::get_id());
    }
  }
  // A buffer of the wrong length announces nothing.
  Bytes short_out(sealed_blob_length(1500) - 1);
  SeededRandom rng(1);
  bool called = false;
  EXPECT_FALSE(seal_blob_into(file_of(1500), short_out, rng, pool(), [&](std::size_t) { called = true; }));
  EXPECT_FALSE(called);
}

// The lengths the writers below publish in turn: pieces far below a chunk, one that ends inside
// the header and one just past it, and ones that cross batch boundaries.
constexpr std::size_t kPieces[] = {1, 26, 3, 65551, 700, kSealedBatch + 5, 17, 200000};

// Writes the next piece of `bytes` (at most up to `upto`) and publishes it.
void write_piece(StreamedBytes& in, ByteView bytes, std::size_t upto, std::size_t& at, std::size_t& piece) {
  const std::size_t n = std::min(kPieces[piece++ % std::size(kPieces)], upto - at);
  std::memcpy(in.writable().data() + at, bytes.data() + at, n);
  at += n;
  in.publish(at);
}

// A writer on the runtime itself: the reader runs between its pieces even with one thread.
Task<void> write_between_awaits(std::shared_ptr<StreamedBytes> in, ByteView bytes, std::size_t upto) {
  const auto executor = co_await boost::asio::this_coro::executor;
  for (std::size_t at = 0, piece = 0; at < upto;) {
    write_piece(*in, bytes, upto, at, piece);
    auto yielding = boost::asio::post(executor, boost::asio::use_awaitable);
    co_await std::move(yielding);
  }
  in->end();
}

void write_from_thread(StreamedBytes& in, ByteView bytes, std::size_t upto) {
  for (std::size_t at = 0, piece = 0; at < upto;) {
    write_piece(in, bytes, upto, at, piece);
    if (piece % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    else std::this_thread::yield();
  }
  in.end();
}

BlobRef ref_of(ByteView key, ByteView digest, std::uint64_t size) {
  return BlobRef{Uuid{}, Bytes(key.begin(), key.end()), Bytes(digest.begin(), digest.end()), size};
}

std::expected<void, ClientError> corrupted() {
  return std::unexpected(ClientError::invalid_input("fichier corrompu ou modifié"));
}

// decrypt_blob_arriving on a runtime of one or two threads (the hashing on the same runtime), fed
// by a coroutine on that runtime or by a thread of its own.
class BlobArriving : public testing::TestWithParam<std::tuple<std::size_t, bool>> {
 protected:
  BlobArriving() : runtime_(std::get<0>(GetParam())) {}
  bool from_thread() const { return std::get<1>(GetParam()); }

  // Opens `container` while it is written, ended after its first `upto` bytes.
  std::expected<void, ClientError> open_arriving(const BlobRef& ref, ByteView container, std::span<std::uint8_t> out,
                                                 std::size_t upto = std::string::npos) {
    upto = std::min(upto, container.size());
    auto in = std::make_shared<StreamedBytes>(container.size());
    auto reading = boost::asio::co_spawn(runtime_.executor(), decrypt_blob_arriving(ref, *in, out, runtime_.executor()),
                                         boost::asio::use_future);
    if (from_thread()) {
      std::jthread writer([&] { write_from_thread(*in, container, upto); });
      return wait(reading);
    }
    auto writing = boost::asio::co_spawn(runtime_.executor(), write_between_awaits(in, container, upto),
                                         boost::asio::use_future);
    auto result = wait(reading);
    writing.get();
    return result;
  }

  static std::expected<void, ClientError> wait(std::future<std::expected<void, ClientError>>& reading) {
    if (reading.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      ADD_FAILURE() << "the opening stalled";
      std::abort();  // the reader's frame refers to this one
    }
    return reading.get();
  }

  Runtime runtime_;
};

INSTANTIATE_TEST_SUITE_P(Feeds, BlobArriving,
                         testing::Combine(testing::Values(std::size_t{1}, std::size_t{2}), testing::Bool()),
                         [](const auto& info) {
                           return "Threads" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "WriterThread" : "WriterCoroutine");
                         });

TEST_P(BlobArriving, OpensToTheSamePlaintextAsTheWholeContainer) {
  for (const auto& k : kKnown) {
    SCOPED_TRACE(k.size);
    const Bytes file = file_of_pattern(k.size);
    SeededRandom rng(100 + k.size);
    auto sealed = seal_blob(file, rng);
    ASSERT_TRUE(sealed);
    const BlobRef ref = ref_of(sealed->key, sealed->digest, k.size);
    Bytes whole(k.size, 0xee);
    ASSERT_TRUE(decrypt_blob_into(ref, sealed->bytes, whole));
    Bytes arriving(k.size, 0xee);
    const auto opened = open_arriving(ref, sealed->bytes, arriving);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_TRUE(arriving == file);
    EXPECT_TRUE(arriving == whole);
  }
}

TEST_P(BlobArriving, AlteredContainersFailAsWhenTheyCameWhole) {
  std::vector<Altered> cases = changed_containers({});
  for (auto& c : structural_failures({})) cases.push_back(std::move(c));
  // The same across batches: a changed byte under the digest of the original and under its own.
  const std::size_t n = 3 * 1048576 + 7;
  SeededRandom rng(7);
  auto sealed = seal_blob(file_of_pattern(n), rng);
  ASSERT_TRUE(sealed);
  const Bytes key(sealed->key.begin(), sealed->key.end());
  for (std::size_t pos : changed_in_batches(sealed->bytes.size())) {
    Bytes changed = sealed->bytes;
    changed[pos] ^= 0x04;
    cases.push_back({"batches, byte " + std::to_string(pos), changed, key, sealed->digest, n,
                     CryptoError::invalid_signature()});
    cases.push_back({"batches, byte " + std::to_string(pos) + " with its digest", changed, key, digest_of(changed), n,
                     CryptoError::invalid_message()});
  }
  cases.push_back({"batches, last batch dropped", Bytes(sealed->bytes.begin(), sealed->bytes.begin() + 27 + 3 * kSealedBatch),
                   key, digest_of(ByteView(sealed->bytes).first(27 + 3 * kSealedBatch)), n, CryptoError::invalid_message()});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BlobRef ref = ref_of(c.key, c.digest, c.size);
    Bytes whole(c.size, 0xee);
    const auto expected = decrypt_blob_into(ref, c.bytes, whole);
    ASSERT_FALSE(expected);
    // A key of the wrong length is the reference's fault, anything else the container's.
    EXPECT_EQ(expected.error(), c.key.size() == 32 ? corrupted().error() : ClientError::protocol());
    Bytes arriving(c.size, 0xee);
    const auto opened = open_arriving(ref, c.bytes, arriving);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), expected.error());
    EXPECT_TRUE(arriving == Bytes(c.size, 0));
  }
}

TEST_P(BlobArriving, BytesEndedShortAreCorruptedAndLeaveNothing) {
  const std::size_t n = 3 * 1048576 + 7;
  const Bytes file = file_of_pattern(n);
  SeededRandom rng(8);
  auto sealed = seal_blob(file, rng);
  ASSERT_TRUE(sealed);
  const BlobRef ref = ref_of(sealed->key, sealed->digest, n);
  const std::pair<const char*, std::size_t> ends[] = {
      {"nothing", 0},
      {"inside the header", 10},
      {"after the header", 27},
      {"inside the first chunk", 27 + 100},
      {"inside a batch", 27 + 5 * kSealedChunk + 100},
      {"on a batch boundary", 27 + kSealedBatch},
      {"on the last batch boundary", 27 + 3 * kSealedBatch},
      {"one byte short", sealed->bytes.size() - 1},
  };
  for (const auto& [name, upto] : ends) {
    SCOPED_TRACE(name);
    Bytes out(n, 0xee);
    EXPECT_EQ(open_arriving(ref, sealed->bytes, out, upto), corrupted());
    EXPECT_TRUE(out == Bytes(n, 0));
  }
  // A download that fails before it knows its length never starts the bytes.
  StreamedBytes never;
  never.end();
  Bytes out(n, 0xee);
  EXPECT_EQ(block_on(runtime_, decrypt_blob_arriving(ref, never, out, runtime_.executor())), corrupted());
  EXPECT_TRUE(out == Bytes(n, 0));
}

TEST_P(BlobArriving, ReferenceOfTheWrongShapeIsAProtocolError) {
  SeededRandom rng(9);
  auto sealed = seal_blob(file_of(5000), rng);
  ASSERT_TRUE(sealed);
  const Bytes key(sealed->key.begin(), sealed->key.end());
  Bytes long_key = key;
  long_key.push_back(0);
  const std::pair<Bytes, Bytes> refs[] = {
      {Bytes(key.begin(), key.end() - 1), sealed->digest},
      {long_key, sealed->digest},
      {key, Bytes(33, 0)},
      {key, Bytes{}},
  };
  for (const auto& [k, d] : refs) {
    SCOPED_TRACE(k.size() * 100 + d.size());
    Bytes out(5000, 0xee);
    EXPECT_EQ(open_arriving(ref_of(k, d, 5000), sealed->bytes, out), std::unexpected(ClientError::protocol()));
    EXPECT_TRUE(out == Bytes(5000, 0));
  }
}

// What cannot be opened as it comes is judged once the whole container is there: the reader
// does not finish while a byte is missing.
TEST_P(BlobArriving, SizesThatDoNotFitAreJudgedOnceEverythingCame) {
  const std::size_t n = 16 * 65536 + 5;
  SeededRandom rng(10);
  auto sealed = seal_blob(file_of_pattern(n), rng);
  ASSERT_TRUE(sealed);
  Bytes magic = sealed->bytes;
  magic[7] = '2';
  struct Case {
    const char* name;
    const Bytes& bytes;
    std::uint64_t size;
    std::size_t out;
  };
  const Case cases[] = {
      {"an output one byte short", sealed->bytes, n, n - 1},
      {"an output one byte long", sealed->bytes, n, n + 1},
      {"a size the container cannot hold", sealed->bytes, n + 200000, n + 200000},
      {"a size too small for the container", sealed->bytes, n / 2, n / 2},
      {"a changed magic", magic, n, n},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const BlobRef ref = ref_of(sealed->key, sealed->digest, c.size);
    StreamedBytes in(c.bytes.size());
    Bytes out(c.out, 0xee);
    auto reading = boost::asio::co_spawn(runtime_.executor(), decrypt_blob_arriving(ref, in, out, runtime_.executor()),
                                         boost::asio::use_future);
    const std::size_t last = c.bytes.size() - 1;
    std::memcpy(in.writable().data(), c.bytes.data(), last);
    for (std::size_t at : {std::size_t{10}, std::size_t{27}, std::size_t{27 + kSealedBatch}, last}) in.publish(at);
    EXPECT_EQ(reading.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    in.writable()[last] = c.bytes[last];
    in.publish(c.bytes.size());
    in.end();
    EXPECT_EQ(wait(reading), corrupted());
    EXPECT_TRUE(out == Bytes(c.out, 0));
  }
}

TEST(BlobArrivingOneThread, EachBatchIsOpenedOnceItHasCome) {
  // One thread for the reader, the writer and the hashing, so what the reader has done between
  // the writer's pieces can be looked at without a race.
  Runtime runtime(1);
  const std::size_t n = 3 * 1048576 + 7;
  const Bytes file = file_of_pattern(n);
  SeededRandom rng(11);
  auto sealed = seal_blob(file, rng);
  ASSERT_TRUE(sealed);
  const BlobRef ref = ref_of(sealed->key, sealed->digest, n);
  Bytes out(n, 0xee);
  const ByteView first_batch = ByteView(file).first(16 * 65536);
  const auto outcome = block_on(runtime, [&]() -> Task<std::tuple<bool, bool, std::expected<void, ClientError>>> {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto in = std::make_shared<StreamedBytes>(sealed->bytes.size());
    Beside<std::expected<void, ClientError>> reading(executor, decrypt_blob_arriving(ref, *in, out, executor));
    // The first batch and part of the second.
    const std::size_t part = 27 + kSealedBatch + 1000;
    std::memcpy(in->writable().data(), sealed->bytes.data(), part);
    in->publish(part);
    bool first_open = false;
    for (int i = 0; i < 16 && !first_open; ++i) {
      auto yielding = boost::asio::post(executor, boost::asio::use_awaitable);
      co_await std::move(yielding);
      first_open = std::equal(first_batch.begin(), first_batch.end(), out.begin());
    }
    const bool rest_untouched = std::all_of(out.begin() + 16 * 65536, out.end(), [](std::uint8_t b) { return b == 0xee; });
    std::memcpy(in->writable().data() + part, sealed->bytes.data() + part, sealed->bytes.size() - part);
    in->publish(sealed->bytes.size());
    in->end();
    auto result = co_await reading.result();
    co_return std::tuple{first_open, rest_untouched, std::move(result)};
  }());
  EXPECT_TRUE(std::get<0>(outcome)) << "the first batch was not opened before the rest came";
  EXPECT_TRUE(std::get<1>(outcome));
  EXPECT_TRUE(std::get<2>(outcome));
  EXPECT_TRUE(out == file);
}

}  // namespace
}  // namespace quorvelle::core
