#include "quorvelle/core/blobs/upload.hpp"

#include "quorvelle/core/blobs/blob.hpp"

namespace quorvelle::core {

Task<ClientResult<UploadedBlob>> upload_blob(ApiClient& api, ByteView file, bool profile,
                                             boost::asio::any_io_executor pool, Random& rng,
                                             std::function<void(std::shared_ptr<const BufferBytes>)> on_sealed) {
  // Sealed straight into the buffer that is sent: not zero-filled first, and in huge pages of
  // its own when large, so that its first write takes few page faults (a file in memory is at
  // most 5 % and a few bytes shorter than its container, which fits the address space too).
  auto container = std::make_shared<BufferBytes>(static_cast<std::size_t>(sealed_blob_length(file.size())));
  auto sealed = seal_blob_into(file, *container, rng, pool);
  if (!sealed) co_return std::unexpected(ClientError::from_crypto(sealed.error()));
  // The key's only working copy: a wiping buffer, released on every path below.
  SecretBytes key = std::move(sealed->key);
  const std::string_view path = profile ? "/v1/blobs?kind=profile" : "/v1/blobs?kind=attachment";
  std::shared_ptr<const BufferBytes> shared = std::move(container);
  if (on_sealed) on_sealed(shared);
  // The container is not secret: both attempts of the request send it from this one buffer.
  auto sending = api.request_bytes(HttpMethod::post, path, shared);
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto uploaded = json::from_text<Uploaded>(as_text(*reply));
  if (!uploaded) co_return std::unexpected(ClientError::protocol());
  UploadedBlob out;
  out.ref.id = uploaded->id;
  out.ref.key = Bytes(key.view().begin(), key.view().end());
  out.ref.digest = std::move(sealed->digest);
  out.ref.size = file.size();
  out.container = std::move(shared);
  co_return out;
}

}  // namespace quorvelle::core
