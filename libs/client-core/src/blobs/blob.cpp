#include "quorvelle/core/blobs/blob.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

[[nodiscard]] std::expected<SealedBlob, CryptoError> seal_blob(ByteView plaintext, Random& rng) {
  const std::uint64_t padded = padded_blob_length(plaintext.size());
  const std::uint64_t chunks = chunk_count(padded);
  if (chunks > std::numeric_limits<std::uint32_t>::max() + std::uint64_t{1}) {
    return std::unexpected(CryptoError::invalid_message());  // the 32-bit counter would wrap
  }
  SealedBlob out;
  out.key = crypto::random_secret(kBlobKeyBytes, rng);
  const Bytes prefix = crypto::random_bytes(kBlobPrefixBytes, rng);

  out.bytes.resize(kBlobHeaderBytes + padded + kTag * chunks);
  std::memcpy(out.bytes.data(), kBlobMagic.data(), kBlobMagic.size());
  std::memcpy(out.bytes.data() + kBlobMagic.size(), prefix.data(), kBlobPrefixBytes);

  // Chunks made only of file bytes are sealed straight from the input; the ones that reach into
  // the zero padding are assembled in a wiping scratch buffer first. The digest follows each
  // chunk while it is still in cache.
  crypto::Sha256 digest;
  digest.update(ByteView(out.bytes).first(kBlobHeaderBytes));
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
    chunk_nonce(prefix, i, i + 1 == chunks, nonce);
    std::span<std::uint8_t> dst(out.bytes.data() + kBlobHeaderBytes + i * kSealedChunkBytes, len + kTag);
    if (!crypto::aead_seal_into(kAead, out.key, nonce, {}, chunk, dst)) {
      return std::unexpected(CryptoError::invalid_message());
    }
    digest.update(dst);
  }
  const auto d = digest.finish();
  out.digest.assign(d.begin(), d.end());
  return out;
}

[[nodiscard]] std::expected<SecretBytes, CryptoError> open_blob(ByteView bytes, ByteView key, ByteView digest, std::uint64_t size) {
  // One pass over the container: each sealed chunk is hashed and then opened while it is still
  // in cache. The digest still decides first: whatever else is wrong, a container whose digest
  // differs gives InvalidSignature, and no plaintext of it leaves this function.
  const auto digest_fails = [&](crypto::Sha256& hasher) {
    return !crypto::constant_time_equal(hasher.finish(), digest);
  };
  crypto::Sha256 hasher;
  const auto malformed = [&]() -> std::unexpected<CryptoError> {
    hasher.update(bytes);
    if (digest_fails(hasher)) return std::unexpected(CryptoError::invalid_signature());
    return std::unexpected(CryptoError::invalid_message());
  };
  if (bytes.size() < kBlobHeaderBytes + kTag || !std::equal(kBlobMagic.begin(), kBlobMagic.end(), bytes.begin()) ||
      key.size() != kBlobKeyBytes) {
    return malformed();
  }
  const ByteView prefix = bytes.subspan(8, kBlobPrefixBytes);
  const ByteView body = bytes.subspan(kBlobHeaderBytes);
  const std::uint64_t chunks = (body.size() + kSealedChunkBytes - 1) / kSealedChunkBytes;
  const std::size_t last_len = body.size() - static_cast<std::size_t>((chunks - 1) * kSealedChunkBytes);
  const std::size_t plain_len = body.size() - static_cast<std::size_t>(chunks * kTag);
  // A wrong padded length is known from the sizes alone; nothing needs opening then.
  if (last_len < kTag || chunks > std::numeric_limits<std::uint32_t>::max() + std::uint64_t{1} ||
      plain_len != padded_blob_length(size)) {
    return malformed();
  }
  hasher.update(bytes.first(kBlobHeaderBytes));
  SecretBytes out(plain_len);
  bool opened = true;
  std::uint8_t nonce[24];
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const bool last = i + 1 == chunks;
    const ByteView sealed = body.subspan(i * kSealedChunkBytes, last ? last_len : kSealedChunkBytes);
    hasher.update(sealed);
    if (!opened) continue;  // only the digest is still needed, to name the failure
    chunk_nonce(prefix, i, last, nonce);
    std::span<std::uint8_t> dst(out.data() + i * kBlobChunkBytes, sealed.size() - kTag);
    if (!crypto::aead_open_into(kAead, key, nonce, {}, sealed, dst)) opened = false;
  }
  if (digest_fails(hasher)) {
    out.wipe();
    return std::unexpected(CryptoError::invalid_signature());
  }
  if (!opened) {
    out.wipe();
    return std::unexpected(CryptoError::invalid_message());
  }
  out.resize(static_cast<std::size_t>(size));
  return out;
}

[[nodiscard]] std::expected<SecretBytes, ClientError> decrypt_blob(ByteView key, ByteView digest, std::uint64_t size,
                                                     ByteView bytes) {
  if (key.size() != kBlobKeyBytes || digest.size() != kBlobDigestBytes) {
    return std::unexpected(ClientError::protocol());
  }
  auto plain = open_blob(bytes, key, digest, size);
  if (!plain) return std::unexpected(ClientError::invalid_input(std::string(texts::blob_corrupted)));
  return std::move(*plain);
}

}  // namespace quorvelle::core
