#pragma once
// The "ENCBLOB1" container of every file that leaves the device: the plaintext padded to hide its
// exact length, sealed as a STREAM of 64 KiB XChaCha20-Poly1305 chunks, and a SHA-256 digest of
// the whole container whose verdict the reader gives before any other.
//
//   "ENCBLOB1" (8) ‖ nonce prefix (19) ‖ chunk 0 ‖ ... ‖ last chunk
//   chunk i = XChaCha20-Poly1305(key, prefix ‖ be32(i) ‖ last?, aad = "", 65,536 plaintext bytes)
//
// The SHA-256 of the container is sequential and costs about half the cipher's time. Given the
// runtime's executor, sealing and opening hash each batch of sealed chunks (about 1 MiB) on the
// pool beside the cipher: the hash of a batch is posted there, and when the calling thread needs
// it and no pool thread has started it yet, the calling thread runs it itself, so a pool of one
// thread, a busy pool, or a call from inside the pool never stalls. The pool only ever reads
// sealed bytes, and the output is the same byte for byte with and without a pool.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/api/client_error.hpp"
#include "quorvelle/core/api/streamed_bytes.hpp"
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

struct BlobSeal {
  SecretBytes key;  // 32 bytes
  Bytes digest;     // SHA-256 of the container
};

// A fresh key and nonce prefix come from `rng` for every blob. Without an executor (or with an
// empty one) everything runs on the calling thread.
[[nodiscard]] std::expected<SealedBlob, CryptoError> seal_blob(ByteView plaintext, Random& rng = system_random());
[[nodiscard]] std::expected<SealedBlob, CryptoError> seal_blob(ByteView plaintext,
                                                               const boost::asio::any_io_executor& pool,
                                                               Random& rng = system_random());
// Seals into `out`, which must be exactly sealed_blob_length(plaintext.size()) bytes long
// (InvalidMessage otherwise, with `out` untouched). `on_batch`, when given, is called on the
// calling thread after each batch of chunks with the length of the container that is final from
// its start (the header and the chunks so far), so that it can be sent while the rest is sealed;
// the last call gives the whole length.
[[nodiscard]] std::expected<BlobSeal, CryptoError> seal_blob_into(
    ByteView plaintext, std::span<std::uint8_t> out, Random& rng, const boost::asio::any_io_executor& pool = {},
    const std::function<void(std::size_t)>& on_batch = {});

// The first `size` plaintext bytes. A digest that differs always gives InvalidSignature; a container
// that is malformed, fails to open, or whose padded length is not that of `size` gives
// InvalidMessage. Nothing of the plaintext leaves on failure.
[[nodiscard]] std::expected<SecretBytes, CryptoError> open_blob(ByteView bytes, ByteView key, ByteView digest,
                                                                std::uint64_t size,
                                                                const boost::asio::any_io_executor& pool = {});
// Opens into `out`, which must be exactly `size` bytes long (a container it does not fit is
// InvalidMessage, after the digest's verdict). The errors are those of open_blob; on failure `out`
// is zeroed.
[[nodiscard]] std::expected<void, CryptoError> open_blob_into(ByteView bytes, ByteView key, ByteView digest,
                                                              std::uint64_t size, std::span<std::uint8_t> out,
                                                              const boost::asio::any_io_executor& pool = {});
// open_blob with the parts of a blob reference: a key or digest that is not 32 bytes is a
// protocol error, any failure to open is invalid input "fichier corrompu ou modifié".
[[nodiscard]] std::expected<SecretBytes, ClientError> decrypt_blob(ByteView key, ByteView digest, std::uint64_t size,
                                                                   ByteView bytes,
                                                                   const boost::asio::any_io_executor& pool = {});
// decrypt_blob into `out`, which must be exactly `ref.size` bytes long (see open_blob_into); on
// failure `out` is zeroed.
[[nodiscard]] std::expected<void, ClientError> decrypt_blob_into(const BlobRef& ref, ByteView bytes,
                                                                 std::span<std::uint8_t> out,
                                                                 const boost::asio::any_io_executor& pool = {});
// decrypt_blob_into for a container that is still arriving in `in`, a started StreamedBytes:
// each batch of chunks is opened (and hashed, on the pool beside) as soon as it has been
// published, so the opening runs beside the download rather than after it. Same errors and same
// wiping of `out`; bytes that end short of their length are "fichier corrompu ou modifié" too
// (the download's own error says more). A container whose sizes do not fit the reference is
// judged whole, once it has all come.
[[nodiscard]] Task<std::expected<void, ClientError>> decrypt_blob_arriving(const BlobRef& ref,
                                                                           const StreamedBytes& in,
                                                                           std::span<std::uint8_t> out,
                                                                           boost::asio::any_io_executor pool = {});
[[nodiscard]] inline std::expected<SecretBytes, ClientError> decrypt_blob(const BlobRef& ref, ByteView bytes,
                                                                          const boost::asio::any_io_executor& pool = {}) {
  return decrypt_blob(ref.key, ref.digest, ref.size, bytes, pool);
}

}  // namespace quorvelle::core
