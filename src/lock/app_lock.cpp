// The app lock's operations on the secure store: the lock key wrapped under an Argon2id key of
// the code, the failure count and waits kept in "app-lock" so that they survive restarts, and
// the re-sealing of the secret entries.
#include <algorithm>
#include <limits>

#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/crypto/kdf.hpp"
#include "quorvelle/crypto/random.hpp"
#include "quorvelle/json/json.hpp"
#include "secure/secure_store.hpp"

namespace quorvelle::app {
namespace {

constexpr std::size_t kLockSaltBytes = 16;
constexpr crypto::Argon2idParams kLockKdf{.passes = 3, .memory_kib = 65536, .output_bytes = 32};
constexpr std::uint32_t kFailuresBeforeWait = 5;
constexpr std::int64_t kFirstWaitSeconds = 30;
constexpr std::uint32_t kMostDoublings = 10;

bool is_sealed_value(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

// 30 s at the fifth consecutive failure, doubling with each further one, at most 900 s.
std::int64_t wait_after(std::uint32_t failures) {
  std::uint32_t doublings = std::min(failures - kFailuresBeforeWait, kMostDoublings);
  return std::min(kFirstWaitSeconds << doublings, kLongestLockWaitSeconds);
}

}  // namespace

bool lock_code_length_ok(std::string_view code) {
  std::size_t n = text::char_count(code);
  return n >= 6 && n <= 128;
}

std::string_view LockError::code() const {
  switch (kind) {
    case Kind::length: return "lock_length";
    case Kind::wrong: return "lock_wrong";
    case Kind::wait: return "lock_wait";
    case Kind::storage: return "lock_storage";
    case Kind::already_enabled:
    case Kind::not_enabled: return "lock_state";
  }
  return "lock_state";
}

std::string LockError::message() const {
  switch (kind) {
    case Kind::length: return std::string(texts::lock_length);
    case Kind::wrong: return std::string(texts::lock_wrong);
    case Kind::wait:
      return std::string(texts::lock_wait_before) + std::to_string(wait_seconds) + std::string(texts::lock_wait_after);
    case Kind::storage: return std::string(texts::lock_storage);
    case Kind::already_enabled: return std::string(texts::lock_already_enabled);
    case Kind::not_enabled: return std::string(texts::lock_not_enabled);
  }
  return {};
}

std::optional<SecretBytes> SecureStore::derive_lock_key(std::string_view code, std::string_view salt) {
  auto decoded = base64url_decode(salt);
  if (!decoded) return std::nullopt;
  auto key = crypto::argon2id(as_bytes(code), *decoded, kLockKdf);
  if (!key) return std::nullopt;
  return std::move(*key);
}

std::optional<core::LockConfig> SecureStore::new_lock_config(std::string_view code, ByteView lock_key,
                                                             std::uint32_t auto_minutes) {
  std::string salt = base64url_encode(crypto::random_bytes(kLockSaltBytes, random_));
  auto kek = derive_lock_key(code, salt);
  if (!kek) return std::nullopt;
  auto wrapped = seal_text(*kek, as_bytes(kLockKeyLabel), lock_key, random_);
  kek->wipe();
  if (!wrapped) return std::nullopt;
  return core::LockConfig{std::move(salt), std::move(*wrapped), auto_minutes, 0, 0};
}

LockResult<> SecureStore::save_lock_config(const core::LockConfig& config) {
  if (!backend_->set(entry::app_lock, json::to_text(config))) return std::unexpected(LockError::of(LockError::Kind::storage));
  return {};
}

LockResult<SecretBytes> SecureStore::try_unlock(std::string_view code) {
  using Kind = LockError::Kind;
  if (!config_) return std::unexpected(LockError::of(Kind::not_enabled));
  const std::int64_t t = now();
  // A wait further ahead than the longest one can only come from a clock that was set back:
  // hold it to the longest wait from now so that the lock does not stay shut for that long.
  if (config_->wait_until > t + kLongestLockWaitSeconds) {
    config_->wait_until = t + kLongestLockWaitSeconds;
    (void)save_lock_config(*config_);
  }
  if (config_->wait_until > t) {
    return std::unexpected(LockError{Kind::wait, static_cast<std::uint64_t>(config_->wait_until - t)});
  }

  // The failure is counted and saved before the code is tested, so that stopping the process
  // during the slow derivation cannot be used to try codes without waits.
  core::LockConfig counted = *config_;
  if (counted.failed < std::numeric_limits<std::uint32_t>::max()) ++counted.failed;
  if (counted.failed >= kFailuresBeforeWait) counted.wait_until = t + wait_after(counted.failed);
  if (auto saved = save_lock_config(counted); !saved) return std::unexpected(saved.error());
  config_ = counted;

  auto kek = derive_lock_key(code, config_->salt);
  if (!kek) return std::unexpected(LockError::of(Kind::wrong));
  auto opened = open_sealed_text(*kek, as_bytes(kLockKeyLabel), config_->wrapped);
  kek->wipe();
  if (!opened || opened->size() != kLockKeyBytes) return std::unexpected(LockError::of(Kind::wrong));

  core::LockConfig reset = *config_;
  reset.failed = 0;
  reset.wait_until = 0;
  (void)save_lock_config(reset);
  config_ = std::move(reset);
  return std::move(*opened);
}

LockResult<> SecureStore::reseal_entries(const SecretBytes* target) {
  const auto storage = std::unexpected(LockError::of(LockError::Kind::storage));
  for (auto name : kSecretEntries) {
    auto stored = get_raw(name);
    if (!stored) continue;
    SecretString plain;
    if (is_sealed_value(stored->view())) {
      auto opened = open_value(name, stored->view());
      if (!opened) return storage;
      plain = std::move(*opened);
    } else {
      plain = std::move(*stored);
    }
    SecretString to_store;
    if (target) {
      auto sealed = seal_text(*target, as_bytes(name), plain.bytes(), random_);
      if (!sealed) return storage;
      to_store.append(kSealedPrefix);
      to_store.append(*sealed);
    } else {
      to_store = std::move(plain);
    }
    if (!backend_->set(name, to_store.view())) return storage;
    if (auto it = memory_.find(name); it != memory_.end()) memory_.erase(it);
  }
  return {};
}

LockResult<> SecureStore::enable_lock(std::string_view code, std::uint32_t auto_minutes) {
  using Kind = LockError::Kind;
  if (!lock_code_length_ok(code)) return std::unexpected(LockError::of(Kind::length));
  Lock lock(mutex_);
  if (config_) return std::unexpected(LockError::of(Kind::already_enabled));
  // Never over a failing credential store: the sealed entries would live only in memory.
  if (memory_only_) return std::unexpected(LockError::of(Kind::storage));
  SecretBytes key = crypto::random_secret(kLockKeyBytes, random_);
  auto config = new_lock_config(code, key, auto_minutes);
  if (!config) return std::unexpected(LockError::of(Kind::storage));
  if (auto saved = save_lock_config(*config); !saved) return saved;
  config_ = std::move(*config);
  hold_key(key);
  auto resealed = reseal_entries(&key);
  key.wipe();
  if (resealed) return {};
  // Back to plain, then off; if the way back fails too, the lock stays on and open, which still
  // reads every entry.
  if (reseal_entries(nullptr) && backend_->remove(entry::app_lock)) {
    config_.reset();
    drop_key();
  }
  return resealed;
}

LockResult<> SecureStore::unlock(std::string_view code) {
  Lock lock(mutex_);
  auto key = try_unlock(code);
  if (!key) return std::unexpected(key.error());
  hold_key(std::move(*key));
  // Entries left plain by an interrupted re-sealing, or written while the lock was unreadable,
  // are sealed now.
  for (auto name : kSecretEntries) {
    auto stored = get_raw(name);
    if (stored && !is_sealed_value(stored->view())) {
      (void)reseal_entries(&*lock_key_);
      break;
    }
  }
  return {};
}

LockResult<> SecureStore::change_code(std::string_view old_code, std::string_view new_code) {
  using Kind = LockError::Kind;
  if (!lock_code_length_ok(new_code)) return std::unexpected(LockError::of(Kind::length));
  Lock lock(mutex_);
  auto key = try_unlock(old_code);
  if (!key) return std::unexpected(key.error());
  auto config = new_lock_config(new_code, *key, config_->auto_minutes);
  key->wipe();
  if (!config) return std::unexpected(LockError::of(Kind::storage));
  if (auto saved = save_lock_config(*config); !saved) return saved;
  config_ = std::move(*config);
  return {};
}

LockResult<> SecureStore::disable_lock(std::string_view code) {
  using Kind = LockError::Kind;
  Lock lock(mutex_);
  auto key = try_unlock(code);
  if (!key) return std::unexpected(key.error());
  hold_key(std::move(*key));
  if (!reseal_entries(nullptr)) return std::unexpected(LockError::of(Kind::storage));
  if (!backend_->remove(entry::app_lock)) return std::unexpected(LockError::of(Kind::storage));
  config_.reset();
  drop_key();
  return {};
}

LockResult<> SecureStore::set_lock_minutes(std::uint32_t auto_minutes) {
  using Kind = LockError::Kind;
  Lock lock(mutex_);
  if (!config_) return std::unexpected(LockError::of(Kind::not_enabled));
  if (!lock_key_) return std::unexpected(LockError::of(Kind::storage));
  core::LockConfig changed = *config_;
  changed.auto_minutes = auto_minutes;
  if (auto saved = save_lock_config(changed); !saved) return saved;
  config_ = std::move(changed);
  return {};
}

std::optional<std::uint32_t> SecureStore::lock_minutes() const {
  Lock lock(mutex_);
  if (!config_) return std::nullopt;
  return config_->auto_minutes;
}

std::uint64_t SecureStore::lock_wait_seconds() const {
  Lock lock(mutex_);
  if (!config_) return 0;
  const std::int64_t t = now();
  if (config_->wait_until <= t) return 0;
  if (config_->wait_until > t + kLongestLockWaitSeconds) return kLongestLockWaitSeconds;
  return static_cast<std::uint64_t>(config_->wait_until - t);
}

}  // namespace quorvelle::app
