#pragma once
// The local copies of blobs: one file per blob in the folder "files" of the data directory,
// named by the blob's lower-case UUID and holding the sealed container exactly as uploaded or
// downloaded, never the plaintext. A copy is a cache: one that is missing or does not open is
// replaced by a download (Core::fetch_blob, Core::find_attachment in blob_copies.cpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/api/streamed_bytes.hpp"
#include "quorvelle/core/messaging/attachment.hpp"
#include "lib/bridge.hpp"
#include "lib/command_error.hpp"
#include "quorvelle/core/runtime/runtime.hpp"

namespace quorvelle::app {

class Core;

// data_dir/files/<id in lower-case hyphenated form>.
std::filesystem::path blob_cache_path(const std::filesystem::path& data_dir, const Uuid& id);
// Writes the sealed bytes as the blob's copy, creating the folder: a new file written beside the
// copy and renamed over it, so that a copy already there is replaced whole and never changes
// under a reader that has it mapped. Every failure is ignored (the copy is only a cache) and
// leaves no partial file behind.
void store_blob_copy(Core& core, const Uuid& id, ByteView sealed);
// The copy of a blob whose fate is not settled yet, written on the runtime's pool while its
// bytes are still coming: one being sealed and uploaded, kept once the service has given the
// blob's id, or one being downloaded, kept once it has opened. The write follows the bytes as
// they are published (without holding a thread while it waits for more) under a temporary name
// in the copies' folder; then the file is renamed into place (keep), or removed (discard, the
// destruction of a writer not kept, or bytes that ended short).
class PendingCopy {
 public:
  explicit PendingCopy(Core& core);
  ~PendingCopy();
  PendingCopy(const PendingCopy&) = delete;
  PendingCopy& operator=(const PendingCopy&) = delete;

  // Starts writing the bytes as they are published (once; a later call is ignored).
  void follow(std::shared_ptr<const core::StreamedBytes> bytes);
  // Once the bytes have ended (the caller ends them first): the written file, as the copy of
  // blob `id`. Nothing without a follow, or when the bytes or the write fell short.
  core::Task<void> keep(Uuid id);
  // No copy: once the bytes have ended, the file is removed before this returns. (A writer
  // destroyed neither kept nor discarded leaves the removal to the end of the write.)
  core::Task<void> discard();

  // The state the write shares with its writer.
  struct Following;

 private:
  // The file is not to be kept: removed now, or by the end of its write.
  static void abandon(Following& following);
  Core& core_;
  std::shared_ptr<Following> following_;
};
// Removes the blob's copy; a failure is ignored.
void remove_blob_copy(Core& core, const Uuid& id);
// A whole copy, mapped read-only from its file (no copy of the bytes is made). The copies are
// only ever replaced by a rename, so the mapped file never shrinks under the reader.
class BlobCopy {
 public:
  BlobCopy() = default;
  BlobCopy(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  BlobCopy(BlobCopy&& other) noexcept;
  BlobCopy& operator=(BlobCopy&& other) noexcept;
  ~BlobCopy();
  ByteView view() const { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;  // mapped; null when empty
  std::size_t size_ = 0;
};
// The whole copy, or none when it cannot be read.
std::optional<BlobCopy> read_blob_copy(const std::filesystem::path& data_dir, const Uuid& id);

// Core::fetch_blob with the plaintext opened straight into `out`, a buffer of exactly the blob's
// length (its former content is dropped). On any failure `out` is left zeroed and empty.
core::Task<CommandResult<void>> fetch_blob_into(Core& core, core::BlobRef blob, ReplyBytes& out);

}  // namespace quorvelle::app
