/*
 * Stores the sealed MLS client state on disk and reads it back, with the path taken from the data
 * directory and the account id. The writer seals the whole state before it touches the file. The
 * reader opens the file, then compares both ids in it with the ones asked for, since the device id
 * plays no part in the path. A file that fails either step is set aside, so that the next write
 * can't replace it.
 */
#include "quorvelle/core/groups/mls_state_file.hpp"

#include <system_error>

#include "quorvelle/base/files.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/localstore/local_files.hpp"
#include "quorvelle/crypto/aead.hpp"

namespace quorvelle::core {

namespace fs = std::filesystem;

std::expected<void, std::string> write_mls_state_file(const E2eeState& state, const fs::path& data_dir, ByteView key,
                                                      Random& random) {
  auto path = e2ee_state_path(data_dir, state.account_id());
  if (!path) return std::unexpected(std::string(texts::account_id_invalid));
  auto bytes = save_mls_state(state, key, random);
  if (!bytes) return std::unexpected(bytes.error().text());
  if (auto written = write_file_atomic(*path, *bytes); !written) return std::unexpected(written.error().message());
  return {};
}

// An empty optional means there is no state to use: the account id gives no path, the file doesn't
// exist, or it was set aside. An error means a wrong key size, a failed read or a failed setting
// aside.
std::expected<std::optional<E2eeState>, std::error_code> read_mls_state_file(const fs::path& data_dir,
                                                                            std::string_view account_id,
                                                                            std::string_view device_id, ByteView key,
                                                                            Random& random, const Clock& clock) {
  auto path = e2ee_state_path(data_dir, account_id);
  if (!path) return std::nullopt;
  // A key of the wrong size is the caller's fault, not the file's.
  if (key.size() != crypto::kXChaCha20Poly1305KeyBytes) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto bytes = read_whole_file(*path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return std::nullopt;
    // Other read errors say nothing about the contents, so the file stays where it is.
    return std::unexpected(bytes.error());
  }
  auto state = load_mls_state(*bytes, key, random, clock);
  // A key of the right size but the wrong value also fails here, and the file is then set aside
  // like a damaged one.
  if (state && state->account_id() == account_id && state->device_id() == device_id) return std::move(*state);
  // Kept under its name, it would be replaced by the next write.
  if (!set_aside_unreadable(*path, clock)) return std::unexpected(std::make_error_code(std::errc::io_error));
  return std::nullopt;
}

}  // namespace quorvelle::core
