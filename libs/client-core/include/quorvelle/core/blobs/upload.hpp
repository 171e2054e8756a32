#pragma once
// Uploading a file as a sealed blob: sealed on the device ("ENCBLOB1"), sent as raw bytes, and
// described by the `BlobRef` that a message or profile carries to its readers.
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "quorvelle/base/buffer.hpp"
#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/api/api_client.hpp"
#include "quorvelle/core/api/streamed_bytes.hpp"
#include "quorvelle/core/messaging/attachment.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::core {

struct UploadedBlob {
  BlobRef ref;  // id from the service; key, digest and plaintext size from the sealing
  std::shared_ptr<const BufferBytes> container;  // the sealed bytes as uploaded, for the local copy
};

// Seals `file` and sends it with POST /v1/blobs?kind=profile (profile and group images) or
// ?kind=attachment through ApiClient::request_streamed_bytes (bearer, one refresh and repeat on
// 401, the raw time-out): the request starts at once and each batch of sealed chunks goes out
// while the next ones are sealed. A sealing failure is invalid input with its text; a reply that
// is not {"id": UUID} is a protocol error. The working copy of the key is wiped on every path;
// the key lives on only in the returned reference. `pool` shares the container's hashing
// (seal_blob). `on_start`, when given, is handed the container before its sealing begins: its
// bytes can be read as they are published (its local copy written meanwhile); it ends, whole
// or short, before the upload's result is known.
[[nodiscard]] Task<ClientResult<UploadedBlob>> upload_blob(
    ApiClient& api, ByteView file, bool profile, boost::asio::any_io_executor pool = {}, Random& rng = system_random(),
    std::function<void(std::shared_ptr<const StreamedBytes>)> on_start = {});

}  // namespace quorvelle::core
