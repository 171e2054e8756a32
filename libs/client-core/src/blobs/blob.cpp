#include "quorvelle/core/blobs/blob.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include <boost/asio/post.hpp>

#include "quorvelle/base/texts.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/crypto/hash.hpp"
#include "quorvelle/crypto/random.hpp"

namespace quorvelle::core {

namespace {

constexpr std::size_t kTag = crypto::kAeadTagBytes;
constexpr std::size_t kSealedChunkBytes = kBlobChunkBytes + kTag;
constexpr auto kAead = crypto::Aead::xchacha20_poly1305;

std::uint64_t chunk_count(std::uint64_t padded) { return (padded + kBlobChunkBytes - 1) / kBlobChunkBytes; }

void chunk_nonce(ByteView prefix, std::uint64_t index, bool last, std::uint8_t (&nonce)[24]) {
  std::memcpy(nonce, prefix.data(), kBlobPrefixBytes);
  nonce[19] = static_cast<std::uint8_t>(index >> 24);
  nonce[20] = static_cast<std::uint8_t>(index >> 16);
  nonce[21] = static_cast<std::uint8_t>(index >> 8);
  nonce[22] = static_cast<std::uint8_t>(index);
  nonce[23] = last ? 0x01 : 0x00;
}

// Batches of 16 chunks (about 1 MiB) go to the digest one at a time: large enough that posting
// costs nothing next to hashing them, small enough that the hash of the last one, which cannot
// overlap the cipher, stays short.
constexpr std::uint64_t kBatchChunks = 16;

// The container's SHA-256, fed in order, batch by batch. With a pool, each batch is hashed there
// while the caller goes on with the cipher; at most one batch is pending at a time. Whoever claims
// a pending batch first runs it: a pool thread, or the caller when it needs the result (the next
// batch, or the end) and no pool thread has started on it. So the caller never waits for a task
// that has not started, and a pool of one thread (or a call from the pool itself) cannot stall.
// A posted task the caller has claimed does nothing when it runs later, and touches nothing but
// its own shared slot.
class HashBeside {
 public:
  HashBeside(crypto::Sha256& hasher, const boost::asio::any_io_executor& pool) : hasher_(hasher), pool_(pool) {}
  HashBeside(const HashBeside&) = delete;
  HashBeside& operator=(const HashBeside&) = delete;
  ~HashBeside() { join(); }

  // Hashes `data` after everything given before; `data` must stay alive and unchanged until the
  // next update or the destruction.
  void update(ByteView data) {
    join();
    if (!pool_) {
      hasher_.update(data);
      return;
    }
    pending_ = std::make_shared<Slot>(hasher_, data);
    boost::asio::post(pool_, [slot = pending_] {
      if (slot->claim()) slot->run();
    });
  }

  // Waits for the pending batch's hash (running it here when no pool thread has begun it).
  void join() {
    if (!pending_) return;
    if (pending_->claim()) {
      pending_->run();
    } else {
      // A pool thread is hashing it right now.
      for (int s = pending_->state.load(std::memory_order_acquire); s != Slot::done;
           s = pending_->state.load(std::memory_order_acquire)) {
        pending_->state.wait(s, std::memory_order_acquire);
      }
    }
    pending_.reset();
  }

 private:
  struct Slot {
    enum State : int { posted, running, done };
    Slot(crypto::Sha256& h, ByteView d) : hasher(h), data(d) {}
    crypto::Sha256& hasher;
    ByteView data;
    std::atomic<int> state{posted};

    bool claim() {
      int expected = posted;
      return state.compare_exchange_strong(expected, running, std::memory_order_acquire);
    }
    void run() {
      hasher.update(data);
      state.store(done, std::memory_order_release);
      state.notify_all();
    }
  };

  crypto::Sha256& hasher_;
  boost::asio::any_io_executor pool_;
  std::shared_ptr<Slot> pending_;
};

}  // namespace

std::uint64_t padded_blob_length(std::uint64_t n) {
  if (n < 542) return 541;
  // Computed in double precision exactly this way, so that every client pads to the same length.
  constexpr double kLn105 = 0.04879016416943205;
  const double k = std::ceil(std::log(static_cast<double>(n)) / kLn105);
  const double power = std::floor(std::pow(1.05, k));
  // Sizes near 2^64 (only ever seen in a forged reference) have no representable padded length.
  if (!(power < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return std::max(n, static_cast<std::uint64_t>(power));
}

std::uint64_t sealed_blob_length(std::uint64_t n) {
  const std::uint64_t padded = padded_blob_length(n);
  return kBlobHeaderBytes + padded + kTag * chunk_count(padded);
}

std::expected<BlobSeal, CryptoError> seal_blob_into(ByteView plaintext, std::span<std::uint8_t> out, Random& rng,
                                                    const boost::asio::any_io_executor& pool,
                                                    const std::function<void(std::size_t)>& on_batch) {
  const std::uint64_t padded = padded_blob_length(plaintext.size());
  const std::uint64_t chunks = chunk_count(padded);
  if (chunks > std::numeric_limits<std::uint32_t>::max() + std::uint64_t{1} ||  // the 32-bit counter would wrap
      out.size() != kBlobHeaderBytes + padded + kTag * chunks) {
    return std::unexpected(CryptoError::invalid_message());
  }
  BlobSeal result;
  result.key = crypto::random_secret(kBlobKeyBytes, rng);
  const Bytes prefix = crypto::random_bytes(kBlobPrefixBytes, rng);
  std::memcpy(out.data(), kBlobMagic.data(), kBlobMagic.size());
  std::memcpy(out.data() + kBlobMagic.size(), prefix.data(), kBlobPrefixBytes);

  // Chunks made only of file bytes are sealed straight from the input; the ones that reach into
  // the zero padding are assembled in a wiping scratch buffer first. Each finished batch goes to
  // the digest (beside us, when there is a pool) while the next one is sealed.
  crypto::Sha256 digest;
  std::size_t hashed = 0;  // the container's bytes handed to the digest so far
  {
    HashBeside hasher(digest, pool);
    SecretBytes scratch;
    std::uint8_t nonce[24];
    for (std::uint64_t i = 0; i < chunks; ++i) {
      const std::uint64_t begin = i * kBlobChunkBytes;
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kBlobChunkBytes, padded - begin));
      ByteView chunk;
      if (begin + len <= plaintext.size()) {
        chunk = plaintext.subspan(begin, len);
      } else {
        scratch.resize(len);
        std::fill(scratch.begin(), scratch.end(), 0);
        if (begin < plaintext.size()) {
          const std::size_t have = plaintext.size() - static_cast<std::size_t>(begin);
          std::memcpy(scratch.data(), plaintext.data() + begin, have);
        }
        chunk = scratch.view();
      }
      const bool last = i + 1 == chunks;
      chunk_nonce(prefix, i, last, nonce);
      const std::size_t at = kBlobHeaderBytes + static_cast<std::size_t>(i) * kSealedChunkBytes;
      std::span<std::uint8_t> dst = out.subspan(at, len + kTag);
      if (!crypto::aead_seal_into(kAead, result.key, nonce, {}, chunk, dst)) {
        return std::unexpected(CryptoError::invalid_message());
      }
      if (last || (i + 1) % kBatchChunks == 0) {
        const std::size_t end = at + len + kTag;
        hasher.update(ByteView(out.data() + hashed, end - hashed));
        hashed = end;
        if (on_batch) on_batch(end);
      }
    }
  }  // waits for the last batch's hash
  const auto d = digest.finish();
  result.digest.assign(d.begin(), d.end());
  return result;
}

std::expected<SealedBlob, CryptoError> seal_blob(ByteView plaintext, const boost::asio::any_io_executor& pool,
                                                 Random& rng) {
  SealedBlob out;
  out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(sealed_blob_length(plaintext.size()),
                                                                    std::numeric_limits<std::size_t>::max())));
  auto sealed = seal_blob_into(plaintext, out.bytes, rng, pool);
  if (!sealed) return std::unexpected(sealed.error());
  out.key = std::move(sealed->key);
  out.digest = std::move(sealed->digest);
  return out;
}

std::expected<SealedBlob, CryptoError> seal_blob(ByteView plaintext, Random& rng) {
  return seal_blob(plaintext, boost::asio::any_io_executor{}, rng);
}

namespace {

// How a container splits into chunks, once its sizes have been checked against the reference.
struct Layout {
  std::uint64_t chunks = 0;
  std::size_t last_len = 0;   // the last sealed chunk, tag included
  std::size_t plain_len = 0;  // the padded plaintext
};

std::optional<Layout> layout_of(ByteView bytes, ByteView key, std::uint64_t size) {
  if (bytes.size() < kBlobHeaderBytes + kTag || !std::equal(kBlobMagic.begin(), kBlobMagic.end(), bytes.begin()) ||
      key.size() != kBlobKeyBytes) {
    return std::nullopt;
  }
  const std::size_t body = bytes.size() - kBlobHeaderBytes;
  Layout l;
  l.chunks = (body + kSealedChunkBytes - 1) / kSealedChunkBytes;
  l.last_len = body - static_cast<std::size_t>((l.chunks - 1) * kSealedChunkBytes);
  l.plain_len = body - static_cast<std::size_t>(l.chunks * kTag);
  // A wrong padded length is known from the sizes alone; nothing needs opening then.
  if (l.last_len < kTag || l.chunks > std::numeric_limits<std::uint32_t>::max() + std::uint64_t{1} ||
      l.plain_len != padded_blob_length(size)) {
    return std::nullopt;
  }
  return l;
}

bool digest_matches(crypto::Sha256& hasher, ByteView digest) {
  return crypto::constant_time_equal(hasher.finish(), digest);
}

// A container that cannot be opened at all: still the digest's verdict first.
std::unexpected<CryptoError> malformed(ByteView bytes, ByteView digest) {
  crypto::Sha256 hasher;
  hasher.update(bytes);
  if (!digest_matches(hasher, digest)) return std::unexpected(CryptoError::invalid_signature());
  return std::unexpected(CryptoError::invalid_message());
}

// Each batch of the container is hashed (on the pool when there is one) while it is opened, each
// sealed chunk opened into `out` (the first `size` plaintext bytes) or, where it reaches past
// them into the padding, into a wiping scratch buffer. The batches are taken in order, each once
// its bytes are there (all at once, or as a download brings them). The digest still decides
// first: whatever else is wrong, a container whose digest differs gives InvalidSignature, and
// `out` is wiped on any failure.
class Opening {
 public:
  Opening(ByteView bytes, ByteView key, const Layout& l, std::span<std::uint8_t> out,
          const boost::asio::any_io_executor& pool)
      : bytes_(bytes), key_(key), layout_(l), out_(out), beside_(hasher_, pool) {}
  Opening(const Opening&) = delete;
  Opening& operator=(const Opening&) = delete;

  std::uint64_t batches() const { return (layout_.chunks + kBatchChunks - 1) / kBatchChunks; }
  // Where batch `batch` ends in the container (the first batch begins with the header).
  std::size_t batch_end(std::uint64_t batch) const {
    const std::uint64_t end_chunk = std::min(layout_.chunks, (batch + 1) * kBatchChunks);
    return end_chunk == layout_.chunks ? bytes_.size()
                                       : kBlobHeaderBytes + static_cast<std::size_t>(end_chunk) * kSealedChunkBytes;
  }

  // The next batch, whose bytes must all be there.
  void open_next() {
    const std::uint64_t batch = next_++;
    const std::size_t from = batch == 0 ? 0 : batch_end(batch - 1);
    // Hashed while it is opened.
    beside_.update(bytes_.subspan(from, batch_end(batch) - from));
    if (!opened_) return;  // only the digest is still needed, to name the failure
    const ByteView prefix = bytes_.subspan(8, kBlobPrefixBytes);
    const ByteView body = bytes_.subspan(kBlobHeaderBytes);
    std::uint8_t nonce[24];
    const std::uint64_t end_chunk = std::min(layout_.chunks, (batch + 1) * kBatchChunks);
    for (std::uint64_t i = batch * kBatchChunks; i < end_chunk && opened_; ++i) {
      const bool last = i + 1 == layout_.chunks;
      const ByteView sealed = body.subspan(static_cast<std::size_t>(i) * kSealedChunkBytes,
                                           last ? layout_.last_len : kSealedChunkBytes);
      const std::size_t begin = static_cast<std::size_t>(i) * kBlobChunkBytes;
      const std::size_t len = sealed.size() - kTag;
      chunk_nonce(prefix, i, last, nonce);
      if (begin + len <= out_.size()) {
        opened_ = static_cast<bool>(crypto::aead_open_into(kAead, key_, nonce, {}, sealed, out_.subspan(begin, len)));
      } else {
        scratch_.resize(len);
        opened_ = static_cast<bool>(crypto::aead_open_into(kAead, key_, nonce, {}, sealed, scratch_.span()));
        if (opened_ && begin < out_.size()) std::memcpy(out_.data() + begin, scratch_.data(), out_.size() - begin);
      }
    }
  }

  // The verdict, once every batch was opened; `out` is wiped unless it is a success. A caller
  // that stops short (its bytes never came) calls abandon instead.
  std::expected<void, CryptoError> finish(ByteView digest) {
    beside_.join();
    if (!digest_matches(hasher_, digest)) return fail(CryptoError::invalid_signature());
    if (!opened_) return fail(CryptoError::invalid_message());
    return {};
  }
  void abandon() {
    beside_.join();
    wipe_out();
  }

 private:
  void wipe_out() {
    if (!out_.empty()) secure_wipe(out_.data(), out_.size());
  }
  std::unexpected<CryptoError> fail(CryptoError e) {
    wipe_out();
    return std::unexpected(std::move(e));
  }

  ByteView bytes_;
  ByteView key_;
  Layout layout_;
  std::span<std::uint8_t> out_;
  crypto::Sha256 hasher_;
  HashBeside beside_;
  SecretBytes scratch_;
  std::uint64_t next_ = 0;
  bool opened_ = true;
};

std::expected<void, CryptoError> open_laid_out(ByteView bytes, ByteView key, ByteView digest, const Layout& l,
                                               std::span<std::uint8_t> out, const boost::asio::any_io_executor& pool) {
  Opening opening(bytes, key, l, out, pool);
  for (std::uint64_t b = 0; b < opening.batches(); ++b) opening.open_next();
  return opening.finish(digest);
}

}  // namespace

std::expected<void, CryptoError> open_blob_into(ByteView bytes, ByteView key, ByteView digest, std::uint64_t size,
                                                std::span<std::uint8_t> out, const boost::asio::any_io_executor& pool) {
  const auto layout = layout_of(bytes, key, size);
  if (!layout || out.size() != size) {
    if (!out.empty()) secure_wipe(out.data(), out.size());
    return malformed(bytes, digest);
  }
  return open_laid_out(bytes, key, digest, *layout, out, pool);
}

std::expected<SecretBytes, CryptoError> open_blob(ByteView bytes, ByteView key, ByteView digest, std::uint64_t size,
                                                  const boost::asio::any_io_executor& pool) {
  const auto layout = layout_of(bytes, key, size);
  if (!layout) return malformed(bytes, digest);
  // The checked layout bounds `size` by the container's own length.
  SecretBytes out(static_cast<std::size_t>(size));
  if (auto ok = open_laid_out(bytes, key, digest, *layout, out.span(), pool); !ok) return std::unexpected(ok.error());
  return out;
}

Task<std::expected<void, ClientError>> decrypt_blob_arriving(const BlobRef& ref, const StreamedBytes& in,
                                                             std::span<std::uint8_t> out,
                                                             boost::asio::any_io_executor pool) {
  const auto corrupted = [&out] {
    if (!out.empty()) secure_wipe(out.data(), out.size());
    return std::unexpected(ClientError::invalid_input(std::string(texts::blob_corrupted)));
  };
  if (ref.key.size() != kBlobKeyBytes || ref.digest.size() != kBlobDigestBytes) {
    if (!out.empty()) secure_wipe(out.data(), out.size());
    co_return std::unexpected(ClientError::protocol());
  }
  // A wait that throws (a cancelled download) leaves nothing opened behind either.
  struct WipeOnThrow {
    std::span<std::uint8_t> out;
    int exceptions = std::uncaught_exceptions();
    ~WipeOnThrow() {
      if (std::uncaught_exceptions() > exceptions && !out.empty()) secure_wipe(out.data(), out.size());
    }
  } wipe_on_throw{out};
  co_await in.wait_for(kBlobHeaderBytes);
  const ByteView bytes = in.bytes();
  const auto layout = in.ready() >= kBlobHeaderBytes ? layout_of(bytes, ref.key, ref.size) : std::nullopt;
  if (!layout || out.size() != ref.size) {
    // Nothing to open as it comes: the digest's verdict over the whole container, then the error.
    co_await in.wait_for(in.size());
    if (!in.complete()) co_return corrupted();
    if (open_blob_into(bytes, ref.key, ref.digest, ref.size, out, pool)) co_return std::expected<void, ClientError>{};
    co_return corrupted();
  }
  Opening opening(bytes, ref.key, *layout, out, pool);
  for (std::uint64_t b = 0; b < opening.batches(); ++b) {
    const std::size_t end = opening.batch_end(b);
    co_await in.wait_for(end);
    if (in.ready() < end) {
      opening.abandon();
      co_return corrupted();
    }
    opening.open_next();
  }
  if (!opening.finish(ref.digest)) co_return corrupted();
  co_return std::expected<void, ClientError>{};
}

[[nodiscard]] std::expected<SecretBytes, ClientError> decrypt_blob(ByteView key, ByteView digest, std::uint64_t size,
                                                     ByteView bytes, const boost::asio::any_io_executor& pool) {
  if (key.size() != kBlobKeyBytes || digest.size() != kBlobDigestBytes) {
    return std::unexpected(ClientError::protocol());
  }
  auto plain = open_blob(bytes, key, digest, size, pool);
  if (!plain) return std::unexpected(ClientError::invalid_input(std::string(texts::blob_corrupted)));
  return std::move(*plain);
}

std::expected<void, ClientError> decrypt_blob_into(const BlobRef& ref, ByteView bytes, std::span<std::uint8_t> out,
                                                   const boost::asio::any_io_executor& pool) {
  if (ref.key.size() != kBlobKeyBytes || ref.digest.size() != kBlobDigestBytes) {
    if (!out.empty()) secure_wipe(out.data(), out.size());
    return std::unexpected(ClientError::protocol());
  }
  if (!open_blob_into(bytes, ref.key, ref.digest, ref.size, out, pool))
    return std::unexpected(ClientError::invalid_input(std::string(texts::blob_corrupted)));
  return {};
}

}  // namespace quorvelle::core
