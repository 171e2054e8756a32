#include "quorvelle/core/blobs/upload.hpp"

#include "quorvelle/core/blobs/blob.hpp"

namespace quorvelle::core {

Task<ClientResult<UploadedBlob>> upload_blob(ApiClient& api, ByteView file, bool profile,
                                             boost::asio::any_io_executor pool, Random& rng) {
  auto sealed = seal_blob(file, pool, rng);
  if (!sealed) co_return std::unexpected(ClientError::from_crypto(sealed.error()));
  // The key's only working copy: a wiping buffer, released on every path below.
  SecretBytes key = std::move(sealed->key);
  const std::string_view path = profile ? "/v1/blobs?kind=profile" : "/v1/blobs?kind=attachment";
  // The container is not secret: both attempts of the request send it from this one buffer.
  auto container = std::make_shared<Bytes>(std::move(sealed->bytes));
  auto sending = api.request_bytes(HttpMethod::post, path, std::shared_ptr<const Bytes>(container));
  auto reply = co_await std::move(sending);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  auto uploaded = json::from_text<Uploaded>(as_text(*reply));
  if (!uploaded) co_return std::unexpected(ClientError::protocol());
  UploadedBlob out;
  out.ref.id = uploaded->id;
  out.ref.key = Bytes(key.view().begin(), key.view().end());
  out.ref.digest = std::move(sealed->digest);
  out.ref.size = file.size();
  // The request let go of the buffer before answering, so it is normally ours alone again.
  if (container.use_count() == 1) out.container = std::move(*container);
  else out.container = *container;
  co_return out;
}

}  // namespace quorvelle::core
