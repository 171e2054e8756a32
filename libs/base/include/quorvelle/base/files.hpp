#pragma once
// Replacing a file whole: what the sealed local files and every other state file are written
// with, so that no reader ever finds half of one.
#include <expected>
#include <filesystem>
#include <system_error>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle {

// Replaces the file at `path` so that a reader, even after a crash or a power cut, finds either
// the old contents or all of the new ones: the bytes go to the path with the extension "tmp"
// beside it, which is flushed to disk, renamed over the target, and the folder flushed. Missing
// folders are created. Writers of one target (one temporary file) within the process take turns.
// The first failing step's error is returned; the temporary file is removed then.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteView bytes);
// The same, the new file getting the permission bits `mode` (0600 above), whatever the umask:
// how a program file is replaced by its executable new version.
[[nodiscard]] std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteView bytes,
                                                       std::filesystem::perms mode);

// The temporary file of an atomic write of `path`: its extension replaced by "tmp".
std::filesystem::path temporary_path_for(const std::filesystem::path& path);

}  // namespace quorvelle
