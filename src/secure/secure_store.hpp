#pragma once
// The client's small secrets (session tokens, device identifier, the recovery phrase awaiting
// backup, the device signing seed, the local state key) and the app-lock configuration, one
// credential-store entry each. While the app lock is on, the secret entries are stored sealed
// under the 32-byte lock key ("enc1:" texts); while the app is locked nothing can be read or
// written. When the credential store fails, secrets stay in memory for the rest of the run and
// one line on standard error says so.
//
// Every public operation holds the store's one mutex from start to end, credential-store calls
// included; none of them suspends a coroutine.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/core/records/lock_sync.hpp"
#include "secure/secret_backend.hpp"

namespace quorvelle::app {

namespace entry {
inline constexpr std::string_view session = "session";
inline constexpr std::string_view device = "device";
inline constexpr std::string_view pending_recovery_phrase = "pending-recovery-phrase";
inline constexpr std::string_view device_signing_key = "device-signing-key";
inline constexpr std::string_view state_key = "e2ee-state-key";
// The lock configuration: never sealed, never kept in memory.
inline constexpr std::string_view app_lock = "app-lock";
}  // namespace entry

// The secret entries, in the order in which every operation on all of them visits them.
inline constexpr std::array<std::string_view, 5> kSecretEntries = {
    entry::session, entry::device, entry::pending_recovery_phrase, entry::device_signing_key, entry::state_key};

inline constexpr std::string_view kSealedPrefix = "enc1:";
inline constexpr std::size_t kLockKeyBytes = 32;
inline constexpr std::size_t kSealNonceBytes = 24;
inline constexpr std::size_t kSealTagBytes = 16;
inline constexpr std::string_view kLockKeyLabel = "quorvelle/app-lock/v1";
// Waits after wrong codes never exceed this.
inline constexpr std::int64_t kLongestLockWaitSeconds = 900;

// A lock code has 6 to 128 characters (Unicode scalar values).
bool lock_code_length_ok(std::string_view code);

struct LockError {
  enum class Kind { length, wrong, wait, storage, already_enabled, not_enabled };
  Kind kind;
  std::uint64_t wait_seconds = 0;  // for `wait`

  static LockError of(Kind k) { return {k, 0}; }
  std::string_view code() const;
  std::string message() const;
  friend bool operator==(const LockError&, const LockError&) = default;
};

template <class T = void>
using LockResult = std::expected<T, LockError>;

// Why an entry that must not be made up anew could not be read or kept.
enum class EntryFailure {
  unreadable,  // the credential store failed, or the stored value is sealed and does not open
  sealed,      // the app is locked
  not_stored,  // the credential store refused the new value
};

class SecureStore {
 public:
  struct Options {
    const Clock* clock = &system_clock();
    Random* random = &system_random();
  };

  // Reads "app-lock": a readable configuration makes the store start sealed. Never fails.
  explicit SecureStore(std::unique_ptr<SecretBackend> backend) : SecureStore(std::move(backend), Options{}) {}
  SecureStore(std::unique_ptr<SecretBackend> backend, Options options);
  ~SecureStore();
  SecureStore(const SecureStore&) = delete;
  SecureStore& operator=(const SecureStore&) = delete;

  // The entry's plain value; none when missing, unreadable, or while sealed.
  std::optional<SecretString> get(std::string_view name);
  // The entry's plain value, or none when it is truly absent; a credential store that fails or
  // holds the entry locked, and a sealed value that does not open, are `unreadable`, and the app
  // being locked is `sealed`. For the entries that must not be made up anew when unreadable.
  [[nodiscard]] std::expected<std::optional<SecretString>, EntryFailure> read(std::string_view name);
  // Stores the value (sealed while the lock key is held); nothing while sealed; credential-store
  // failures keep the value in memory instead.
  void set(std::string_view name, std::string_view value);
  // Nothing while sealed; a missing entry is fine.
  void remove(std::string_view name);
  // Every secret entry and the lock configuration are deleted and the lock is off; works in
  // every state.
  void forget_all();

  // Sealed: the lock is on and its key is not held.
  bool is_locked() const;
  bool memory_only() const;
  // Drops the lock key (the store becomes sealed); nothing when the lock is off.
  void lock();

  // The entry's plain value when `usable` accepts it, else the value of `make`, stored first, all
  // under one hold of the mutex so that two first-time callers cannot make two values. Unlike
  // `get`, a value is made only when the entry is truly absent or its plain value unusable:
  // a failing credential store, a sealed store or a sealed value that does not open fail, and so
  // does a new value that the credential store does not take (no memory copy is kept then).
  [[nodiscard]] std::expected<SecretString, EntryFailure> get_or_create(std::string_view name,
                                                          const std::function<bool(std::string_view)>& usable,
                                                          const std::function<SecretString()>& make);

  // --- the app lock ---
  [[nodiscard]] LockResult<> enable_lock(std::string_view code, std::uint32_t auto_minutes);
  [[nodiscard]] LockResult<> unlock(std::string_view code);
  [[nodiscard]] LockResult<> change_code(std::string_view old_code, std::string_view new_code);
  [[nodiscard]] LockResult<> disable_lock(std::string_view code);
  [[nodiscard]] LockResult<> set_lock_minutes(std::uint32_t auto_minutes);
  // Present exactly while the lock is enabled (sealed or open).
  std::optional<std::uint32_t> lock_minutes() const;
  // 0 without a configuration, else the time left before the next attempt, at most 900 s.
  std::uint64_t lock_wait_seconds() const;

  // base64url of (24-byte nonce ‖ XChaCha20-Poly1305 ciphertext ‖ tag); none if sealing fails.
  static std::optional<std::string> seal_text(ByteView key, ByteView associated_data, ByteView plaintext,
                                              Random& random = system_random());
  static std::optional<SecretBytes> open_sealed_text(ByteView key, ByteView associated_data, std::string_view text);
  // Argon2id (version 0x13, 64 MiB, 3 passes, 1 lane, 32 bytes) of the code under the decoded
  // salt; none when the salt does not decode or the function fails.
  static std::optional<SecretBytes> derive_lock_key(std::string_view code, std::string_view salt);
  // A fresh salt, and the lock key wrapped under the key derived from the code.
  std::optional<core::LockConfig> new_lock_config(std::string_view code, ByteView lock_key,
                                                  std::uint32_t auto_minutes);

 private:
  using Lock = std::unique_lock<std::mutex>;
  std::int64_t now() const;
  void backend_failed(const std::string& text);
  [[nodiscard]] BackendResult<std::optional<SecretString>> read_raw(std::string_view name);
  std::optional<SecretString> get_raw(std::string_view name);
  [[nodiscard]] std::expected<std::optional<SecretString>, EntryFailure> read_locked(std::string_view name);
  void delete_raw(std::string_view name);
  std::optional<SecretString> open_value(std::string_view name, std::string_view stored) const;
  void hold_key(SecretBytes key);
  void drop_key();
  [[nodiscard]] LockResult<> save_lock_config(const core::LockConfig& config);
  [[nodiscard]] LockResult<SecretBytes> try_unlock(std::string_view code);
  [[nodiscard]] LockResult<> reseal_entries(const SecretBytes* target);

  std::unique_ptr<SecretBackend> backend_;
  const Clock& clock_;
  Random& random_;
  mutable std::mutex mutex_;
  std::optional<core::LockConfig> config_;
  std::map<std::string, SecretString, std::less<>> memory_;
  bool memory_only_ = false;
  std::optional<SecretBytes> lock_key_;
};

}  // namespace quorvelle::app
