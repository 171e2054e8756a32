#pragma once
// SHA-256 and SHA-512 (one-shot and incremental) and HMAC over them, and HMAC-SHA-1.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::crypto {

inline constexpr std::size_t kSha1Bytes = 20;
inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kSha512Bytes = 64;
using Sha1Digest = std::array<std::uint8_t, kSha1Bytes>;
using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;
using Sha512Digest = std::array<std::uint8_t, kSha512Bytes>;

enum class HashAlg { sha256, sha512 };
constexpr std::size_t digest_bytes(HashAlg h) noexcept { return h == HashAlg::sha256 ? kSha256Bytes : kSha512Bytes; }

[[nodiscard]] Sha256Digest sha256(ByteView data);
[[nodiscard]] Sha512Digest sha512(ByteView data);
// The digest of `alg` as a byte string of digest_bytes(alg).
[[nodiscard]] Bytes hash(HashAlg alg, ByteView data);

namespace detail {
struct DigestContext;
struct DigestContextDeleter {
  void operator()(DigestContext* ctx) const noexcept;
};
using DigestContextPtr = std::unique_ptr<DigestContext, DigestContextDeleter>;
}  // namespace detail

// Incremental hashing. Copying a hasher forks it: both go on from the same bytes (handy for
// transcript hashes). finish() may be called once; the hasher is spent afterwards.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);
  Sha256(Sha256&&) noexcept = default;
  Sha256& operator=(Sha256&&) noexcept = default;
  ~Sha256();
  Sha256& update(ByteView data);
  [[nodiscard]] Sha256Digest finish();

 private:
  detail::DigestContextPtr ctx_;
};

class Sha512 {
 public:
  Sha512();
  Sha512(const Sha512& other);
  Sha512& operator=(const Sha512& other);
  Sha512(Sha512&&) noexcept = default;
  Sha512& operator=(Sha512&&) noexcept = default;
  ~Sha512();
  Sha512& update(ByteView data);
  [[nodiscard]] Sha512Digest finish();

 private:
  detail::DigestContextPtr ctx_;
};

// HMAC (RFC 2104) with a key of any length. HMAC-SHA-1 serves only the one-time codes of
// RFC 6238 (authenticator apps speak nothing else); nothing here hashes with SHA-1 alone.
[[nodiscard]] Sha1Digest hmac_sha1(ByteView key, ByteView message);
[[nodiscard]] Sha256Digest hmac_sha256(ByteView key, ByteView message);
[[nodiscard]] Sha512Digest hmac_sha512(ByteView key, ByteView message);
[[nodiscard]] Bytes hmac(HashAlg alg, ByteView key, ByteView message);
// Checks a tag in constant time; a tag of the wrong length never matches.
[[nodiscard]] bool hmac_verify(HashAlg alg, ByteView key, ByteView message, ByteView tag);

}  // namespace quorvelle::crypto
