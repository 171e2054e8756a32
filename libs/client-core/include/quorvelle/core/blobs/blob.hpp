#pragma once
// The "ENCBLOB1" container of every file that leaves the device: the plaintext padded to hide its
// exact length, sealed as a STREAM of 64 KiB XChaCha20-Poly1305 chunks, and a SHA-256 digest of
// the whole container whose verdict the reader gives before any other.
//
//   "ENCBLOB1" (8) ‖ nonce prefix (19) ‖ chunk 0 ‖ ... ‖ last chunk
//   chunk i = XChaCha20-Poly1305(key, prefix ‖ be32(i) ‖ last?, aad = "", 65,536 plaintext bytes)
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/e2ee/crypto_error.hpp"
#include "quorvelle/core/messaging/attachment.hpp"

namespace quorvelle::core {

inline constexpr std::string_view kBlobMagic = "ENCBLOB1";
inline constexpr std::size_t kBlobPrefixBytes = 19;
inline constexpr std::size_t kBlobHeaderBytes = 8 + kBlobPrefixBytes;
inline constexpr std::size_t kBlobChunkBytes = 65536;
inline constexpr std::size_t kBlobKeyBytes = 32;
inline constexpr std::size_t kBlobDigestBytes = 32;

// 541 below 542 bytes; above, the next integer part of a power of 1.05 (at most 5 % more).
[[nodiscard]] std::uint64_t padded_blob_length(std::uint64_t n);
// 27 + padded length + 16 per chunk.
[[nodiscard]] std::uint64_t sealed_blob_length(std::uint64_t n);

struct SealedBlob {
  Bytes bytes;      // the container, as uploaded
  SecretBytes key;  // 32 bytes, travels in the end-to-end sealed message
  Bytes digest;     // SHA-256 of `bytes`
};

// A fresh key and nonce prefix come from `rng` for every blob.
[[nodiscard]] std::expected<SealedBlob, CryptoError> seal_blob(ByteView plaintext, Random& rng = system_random());
// The first `size` plaintext bytes. A digest that differs always gives InvalidSignature; a container
// that is malformed, fails to open, or whose padded length is not that of `size` gives
// InvalidMessage. Nothing of the plaintext leaves on failure.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_blob(ByteView bytes, ByteView key, ByteView digest,
                                                                std::uint64_t size);
// open_blob with the parts of a blob reference: a key or digest that is not 32 bytes is a
// protocol error, any failure to open is invalid input "fichier corrompu ou modifié".
[[nodiscard]] std::expected<SecretBytes, ClientError> decrypt_blob(ByteView key, ByteView digest, std::uint64_t size,
                                                                   ByteView bytes);
[[nodiscard]] inline std::expected<SecretBytes, ClientError> decrypt_blob(const BlobRef& ref, ByteView bytes) {
  return decrypt_blob(ref.key, ref.digest, ref.size, bytes);
}

}  // namespace quorvelle::core
