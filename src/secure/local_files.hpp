#pragma once
// Local files and the local secrets that go with them: the atomic replacement of a file, the
// local state key that seals the group-encryption state and the message store, the device
// signing seed, the group-encryption state file's path and the stored device identifier.
#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/files.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/core/localstore/local_files.hpp"
#include "quorvelle/core/messaging/store.hpp"
#include "quorvelle/crypto/ed25519.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app {

inline constexpr std::size_t kStateKeyBytes = 32;

// The atomic write lives with the base library so that the client core writes its sealed files
// the same way.
using quorvelle::temporary_path_for;
using quorvelle::write_file_atomic;

// The 32-byte key of "e2ee-state-key", or a fresh one stored first when the entry is absent
// or malformed. Fails rather than make a key when the entry cannot be read (a key made then
// would orphan every file sealed under the real one) or when the new key is not stored.
[[nodiscard]] std::expected<SecretBytes, EntryFailure> load_or_create_state_key(SecureStore& store,
                                                                  Random& random = system_random());
// The French text of a failure of the above.
std::string_view entry_failure_text(EntryFailure failure);

// The device signing key of "device-signing-key"; none when missing or not a 32-byte seed, an
// entry that cannot be read being the failure.
[[nodiscard]] std::expected<std::optional<crypto::Ed25519KeyPair>, EntryFailure> read_device_signing_key(
    SecureStore& store);
// The same, with an unreadable entry as none too.
std::optional<crypto::Ed25519KeyPair> load_device_signing_key(SecureStore& store);
void save_device_signing_key(SecureStore& store, const crypto::Ed25519KeyPair& key);

// data directory / "e2ee-<account>.bin" (none for an identifier that is not a plain file-name
// part): the client core's, beside the message store's path.
using core::e2ee_state_path;

// The UUID in "device"; none when missing or unparsable.
std::optional<Uuid> stored_device_id(SecureStore& store);

// The blobs that the local store still refers to: message attachments, profile images (others'
// and ours) and group avatars. What the file cache may keep.
std::unordered_set<Uuid> file_ids_in_use(const core::Store& store);

}  // namespace quorvelle::app
