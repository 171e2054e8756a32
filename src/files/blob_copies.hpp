#pragma once
// The local copies of blobs: one file per blob in the folder "files" of the data directory,
// named by the blob's lower-case UUID and holding the sealed container exactly as uploaded or
// downloaded, never the plaintext. A copy is a cache: one that is missing or does not open is
// replaced by a download (Core::fetch_blob, Core::find_attachment in blob_copies.cpp).
#include <filesystem>
#include <optional>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"

namespace quorvelle::app {

class Core;

// data_dir/files/<id in lower-case hyphenated form>.
std::filesystem::path blob_cache_path(const std::filesystem::path& data_dir, const Uuid& id);
// Writes the sealed bytes as the blob's copy, creating the folder and creating or truncating the
// file; every failure is ignored (the copy is only a cache).
void store_blob_copy(Core& core, const Uuid& id, ByteView sealed);
// Removes the blob's copy; a failure is ignored.
void remove_blob_copy(Core& core, const Uuid& id);
// The whole copy, or none when it cannot be read.
std::optional<Bytes> read_blob_copy(const std::filesystem::path& data_dir, const Uuid& id);

}  // namespace quorvelle::app
