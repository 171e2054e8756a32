#pragma once
// The folder "files" of the data directory keeps one sealed copy of each blob the device uploaded
// or downloaded, named by the blob's identifier, so that a file already here is not downloaded
// again. Inbox synchronisation prunes it down to what the local store still refers to.
#include <filesystem>
#include <unordered_set>

#include "quorvelle/base/uuid.hpp"

namespace quorvelle::app {

// Removes from `data_dir`/files every file that is not the copy of a blob in `retain`: names that
// do not read as a UUID (in any of the forms Uuid::parse accepts, either case) and copies of
// other blobs. Subfolders stay. A missing folder and failed removals are ignored.
void prune_file_cache(const std::filesystem::path& data_dir, const std::unordered_set<Uuid>& retain);

}  // namespace quorvelle::app
