#include "quorvelle/core/blobs/upload.hpp"

#include <exception>

#include <boost/asio/this_coro.hpp>

#include "quorvelle/core/api/streamed_bytes.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/runtime/beside.hpp"

namespace quorvelle::core {

Task<ClientResult<UploadedBlob>> upload_blob(ApiClient& api, ByteView file, bool profile,
                                             boost::asio::any_io_executor pool, Random& rng,
                                             std::function<void(std::shared_ptr<const StreamedBytes>)> on_start) {
  // Sealed straight into the buffer that is sent: not zero-filled first, and in huge pages of
  // its own when large, so that its first write takes few page faults (a file in memory is at
  // most 5 % and a few bytes shorter than its container, which fits the address space too).
  auto container = std::make_shared<StreamedBytes>(static_cast<std::size_t>(sealed_blob_length(file.size())));
  const std::string_view path = profile ? "/v1/blobs?kind=profile" : "/v1/blobs?kind=attachment";
  // The upload starts at once and sends each batch of chunks as soon as it is sealed, so the
  // sealing and the transfer run side by side. The container is not secret: both attempts of
  // the request send it from this one buffer.
  Beside<ClientResult<BufferBytes>> sending(co_await boost::asio::this_coro::executor,
                                            api.request_streamed_bytes(HttpMethod::post, path, container));
  // The request uses the client and the container: it is awaited on every path, a throw
  // included. A sealing that fails or throws ends the container short, which fails the transfer.
  std::expected<BlobSeal, CryptoError> sealed = std::unexpected(CryptoError::invalid_message());
  std::exception_ptr thrown;
  try {
    if (on_start) on_start(container);
    sealed = seal_blob_into(file, container->writable(), rng, pool,
                            [&container](std::size_t ready) { container->publish(ready); });
  } catch (...) {
    thrown = std::current_exception();
  }
  container->end();
  auto reply = co_await sending.result();
  if (thrown) std::rethrow_exception(thrown);
  if (!sealed) co_return std::unexpected(ClientError::from_crypto(sealed.error()));
  // The key's only working copy: a wiping buffer, released on every path below.
  SecretBytes key = std::move(sealed->key);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto uploaded = json::from_text<Uploaded>(as_text(*reply));
  if (!uploaded) co_return std::unexpected(ClientError::protocol());
  UploadedBlob out;
  out.ref.id = uploaded->id;
  out.ref.key = Bytes(key.view().begin(), key.view().end());
  out.ref.digest = std::move(sealed->digest);
  out.ref.size = file.size();
  out.container = container->buffer();
  co_return out;
}

}  // namespace quorvelle::core
