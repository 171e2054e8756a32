/*
 * Layers sealing and a memory fallback over a SecretBackend. A read passes through read_locked,
 * which refuses while the app is locked, then read_raw, which prefers the memory copy to the
 * backend, then open_value, which unseals. Writes seal first and then try the backend. The private
 * helpers take no lock themselves, so public methods must already hold the mutex, which is not
 * recursive.
 */
#include "secure/secure_store.hpp"

#include <cstdio>

#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::app {
namespace {

bool is_sealed_value(std::string_view stored) { return stored.starts_with(kSealedPrefix); }

}  // namespace

// The clock and random source are kept as references, so the pointers in `options` must be
// non-null and outlive the store.
SecureStore::SecureStore(std::unique_ptr<SecretBackend> backend, Options options)
    : backend_(std::move(backend)), clock_(*options.clock), random_(*options.random) {
  auto stored = backend_->get(entry::app_lock);
  if (!stored) {
    backend_failed(stored.error());
    return;
  }
  if (*stored) {
    // An unreadable configuration leaves the lock off; sealed entries then read as absent.
    if (auto config = json::from_text<core::LockConfig>((*stored)->view())) config_ = std::move(*config);
  }
}

SecureStore::~SecureStore() { drop_key(); }

std::int64_t SecureStore::now() const {
  std::int64_t t = clock_.now_unix();
  return t < 0 ? 0 : t;
}

// Only the first failure is reported. The flag does not stop later backend calls: each operation
// still tries the credential store again.
void SecureStore::backend_failed(const std::string& text) {
  if (memory_only_) return;
  memory_only_ = true;
  std::string line;
  line += texts::keyring_unavailable_before;
  line += text;
  line += texts::keyring_unavailable_after;
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A value is in memory because the backend refused it, so it is newer than whatever the backend
// still holds and must win.
BackendResult<std::optional<SecretString>> SecureStore::read_raw(std::string_view name) {
  if (!memory_.empty()) {
    if (auto it = memory_.find(name); it != memory_.end()) return std::optional<SecretString>{it->second};
  }
  auto stored = backend_->get(name);
  if (!stored) backend_failed(stored.error());
  return stored;
}

std::optional<SecretString> SecureStore::get_raw(std::string_view name) {
  auto stored = read_raw(name);
  if (!stored) return std::nullopt;
  return std::move(*stored);
}

// Both copies have to go, or read_raw would keep finding the one in memory.
void SecureStore::delete_raw(std::string_view name) {
  if (auto it = memory_.find(name); it != memory_.end()) memory_.erase(it);
  if (auto removed = backend_->remove(name); !removed) backend_failed(removed.error());
}

// The entry name is the associated data, so a sealed text copied from "session" to "device" does
// not open there. Text without the prefix is returned as it stands, with or without a key.
std::optional<SecretString> SecureStore::open_value(std::string_view name, std::string_view stored) const {
  if (!is_sealed_value(stored)) return SecretString(stored);
  if (!lock_key_) return std::nullopt;
  auto opened = open_sealed_text(*lock_key_, as_bytes(name), stored.substr(kSealedPrefix.size()));
  if (!opened) return std::nullopt;
  std::string_view text = as_text(opened->view());
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return SecretString(text);
}

std::expected<std::optional<SecretString>, EntryFailure> SecureStore::read_locked(std::string_view name) {
  if (config_ && !lock_key_) return std::unexpected(EntryFailure::sealed);
  auto stored = read_raw(name);
  if (!stored) return std::unexpected(EntryFailure::unreadable);
  if (!*stored) return std::optional<SecretString>{};
  auto plain = open_value(name, (*stored)->view());
  if (!plain) return std::unexpected(EntryFailure::unreadable);
  return plain;
}

// Folds every failure into none; callers that must tell absent from unreadable use `read`.
std::optional<SecretString> SecureStore::get(std::string_view name) {
  Lock lock(mutex_);
  return read_locked(name).value_or(std::nullopt);
}

std::expected<std::optional<SecretString>, EntryFailure> SecureStore::read(std::string_view name) {
  Lock lock(mutex_);
  return read_locked(name);
}

void SecureStore::set(std::string_view name, std::string_view value) {
  Lock lock(mutex_);
  if (config_ && !lock_key_) return;
  SecretString to_store;
  if (lock_key_) {
    auto sealed = seal_text(*lock_key_, as_bytes(name), as_bytes(value), random_);
    if (!sealed) return;
    to_store.append(kSealedPrefix);
    to_store.append(*sealed);
  } else {
    // A sealed value is never replaced by a plain one.
    if (auto existing = get_raw(name); existing && is_sealed_value(existing->view())) return;
    to_store.append(value);
  }
  // Once the backend has the new value, an older memory copy must be dropped, since read_raw would
  // return it first.
  if (auto written = backend_->set(name, to_store.view()); written) {
    if (auto it = memory_.find(name); it != memory_.end()) memory_.erase(it);
  } else {
    backend_failed(written.error());
    // The memory copy has the same form as the stored one, sealed if a key is held, so open_value
    // treats both alike.
    memory_.insert_or_assign(std::string(name), std::move(to_store));
  }
}

void SecureStore::remove(std::string_view name) {
  Lock lock(mutex_);
  if (config_ && !lock_key_) return;
  delete_raw(name);
}

// Calls delete_raw directly, without the locked check of `remove`, which is what lets it work
// while sealed. The lock configuration is not among kSecretEntries and needs its own deletion.
void SecureStore::forget_all() {
  Lock lock(mutex_);
  for (auto name : kSecretEntries) delete_raw(name);
  delete_raw(entry::app_lock);
  config_.reset();
  drop_key();
}

bool SecureStore::is_locked() const {
  Lock lock(mutex_);
  return config_.has_value() && !lock_key_.has_value();
}

bool SecureStore::memory_only() const {
  Lock lock(mutex_);
  return memory_only_;
}

void SecureStore::lock() {
  Lock lock(mutex_);
  if (config_) drop_key();
}

// Wipes the previous key before the new one takes its place.
void SecureStore::hold_key(SecretBytes key) {
  drop_key();
  lock_key_.emplace(std::move(key));
}

void SecureStore::drop_key() {
  if (lock_key_) {
    lock_key_->wipe();
    lock_key_.reset();
  }
}

std::expected<SecretString, EntryFailure> SecureStore::get_or_create(
    std::string_view name, const std::function<bool(std::string_view)>& usable,
    const std::function<SecretString()>& make) {
  Lock lock(mutex_);
  auto plain = read_locked(name);
  if (!plain) return std::unexpected(plain.error());
  // Falls through to `make` when the entry is absent or its plain value is rejected; an unreadable
  // entry has already returned above.
  if (*plain && usable((*plain)->view())) return std::move(**plain);
  SecretString fresh = make();
  SecretString to_store;
  if (lock_key_) {
    auto sealed = seal_text(*lock_key_, as_bytes(name), fresh.bytes(), random_);
    if (!sealed) return std::unexpected(EntryFailure::not_stored);
    to_store.append(kSealedPrefix);
    to_store.append(*sealed);
  } else {
    to_store = fresh;
  }
  // Unlike `set`, a refused write leaves no memory copy: the caller gets a failure instead of a
  // value that would vanish when the process ends.
  if (auto written = backend_->set(name, to_store.view()); !written) {
    backend_failed(written.error());
    return std::unexpected(EntryFailure::not_stored);
  }
  if (auto it = memory_.find(name); it != memory_.end()) memory_.erase(it);
  return fresh;
}

// A new random nonce per call makes two seals of the same value differ. It is put in front of the
// ciphertext because opening needs it: a 5-byte value gives 24 + 5 + 16 = 45 bytes, or 60
// base64url characters.
std::optional<std::string> SecureStore::seal_text(ByteView key, ByteView associated_data, ByteView plaintext,
                                                  Random& random) {
  SecretBytes local_key(key);
  Bytes nonce = random.bytes(kSealNonceBytes);
  auto sealed = crypto::aead_seal(crypto::Aead::xchacha20_poly1305, local_key, nonce, associated_data, plaintext);
  if (!sealed) return std::nullopt;
  nonce.insert(nonce.end(), sealed->begin(), sealed->end());
  return base64url_encode(nonce);
}

std::optional<SecretBytes> SecureStore::open_sealed_text(ByteView key, ByteView associated_data,
                                                         std::string_view text) {
  auto decoded = base64url_decode(text);
  // 40 bytes is the size of a sealed empty value; anything shorter cannot hold both nonce and tag,
  // and the split below relies on at least 24 bytes being there.
  if (!decoded || decoded->size() < kSealNonceBytes + kSealTagBytes) return std::nullopt;
  SecretBytes local_key(key);
  ByteView all(*decoded);
  auto opened = crypto::aead_open(crypto::Aead::xchacha20_poly1305, local_key, all.first(kSealNonceBytes),
                                  associated_data, all.subspan(kSealNonceBytes));
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

}  // namespace quorvelle::app
