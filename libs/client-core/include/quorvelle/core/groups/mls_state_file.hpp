#pragma once
// The account's MLS state file, "e2ee-<account>.bin" in the data directory: the "ENCMLS01"
// container of the whole state under the local state key. The application's persist_mls_state
// holds its MLS-state lock and the key around write_mls_state_file; the session bootstrap reads
// the file back with read_mls_state_file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/core/groups/e2ee_state.hpp"

namespace quorvelle::core {

// Seals the state and replaces its account's file atomically. The failure's text: the
// CryptoError's, or the operating system's.
[[nodiscard]] std::expected<void, std::string> write_mls_state_file(const E2eeState& state,
                                                                    const std::filesystem::path& data_dir,
                                                                    ByteView key, Random& random = system_random());

// The state of the account's file when it opens under the key and belongs to this account and
// device. None when there is no file (or the account identifier names none); a file whose bytes
// were read but do not open, or that holds another account's or device's state, is set aside
// (local_files.hpp) and gives none, so that the next write cannot replace it. A file that could
// not be read (out of descriptors, an I/O error, no permission, a key of the wrong size) is the
// error: the file stays where it is, and the caller must not make a new state in its place.
[[nodiscard]] std::expected<std::optional<E2eeState>, std::error_code> read_mls_state_file(
    const std::filesystem::path& data_dir, std::string_view account_id, std::string_view device_id, ByteView key,
    Random& random = system_random(), const Clock& clock = system_clock());

}  // namespace quorvelle::core
