/*
 * Keeps two long-lived secrets, the state key and the device signing seed, as base64url text in a
 * SecureStore, and turns that text back into key bytes. Buffers that held key material in plain
 * strings or byte vectors are wiped once copied. Two lookups without secrets sit beside them: the
 * stored device identifier and the blob ids that a core store still refers to.
 */
#include "secure/local_files.hpp"

#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {

std::string_view entry_failure_text(EntryFailure failure) {
  switch (failure) {
    case EntryFailure::sealed: return texts::app_locked;
    case EntryFailure::unreadable:
    case EntryFailure::not_stored: return texts::state_key_unavailable;
  }
  return texts::state_key_unavailable;
}

// Both callbacks run inside get_or_create while it holds the store's mutex, so neither may call
// the store, or it would deadlock.
[[nodiscard]] std::expected<SecretBytes, EntryFailure> load_or_create_state_key(SecureStore& store, Random& random) {
  auto usable = [](std::string_view text) {
    auto key = base64url_decode(text);
    bool ok = key && key->size() == kStateKeyBytes;
    if (key) secure_wipe(key->data(), key->size());
    return ok;
  };
  auto make = [&random] {
    SecretBytes key(kStateKeyBytes);
    random.fill(key.span());
    std::string text = base64url_encode(key);
    SecretString stored(text);
    secure_wipe(text.data(), text.size());
    return stored;
  };
  auto text = store.get_or_create(entry::state_key, usable, make);
  if (!text) return std::unexpected(text.error());
  // Needs no check before the dereference: the text either passed `usable` or was just encoded by
  // `make`.
  auto key = base64url_decode(text->view());
  SecretBytes out(*key);
  secure_wipe(key->data(), key->size());
  return out;
}

[[nodiscard]] std::expected<std::optional<crypto::Ed25519KeyPair>, EntryFailure> read_device_signing_key(SecureStore& store) {
  auto text = store.read(entry::device_signing_key);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::nullopt;
  auto seed = base64url_decode((*text)->view());
  // Text that does not decode counts as no key, so only a failed read of the entry reaches the
  // caller as an error.
  if (!seed) return std::nullopt;
  auto key = crypto::Ed25519KeyPair::from_seed(*seed);
  secure_wipe(seed->data(), seed->size());
  if (!key) return std::nullopt;
  return std::move(*key);
}

std::optional<crypto::Ed25519KeyPair> load_device_signing_key(SecureStore& store) {
  return read_device_signing_key(store).value_or(std::nullopt);
}

// The store's set reports nothing, and while the app is locked it keeps the old entry.
void save_device_signing_key(SecureStore& store, const crypto::Ed25519KeyPair& key) {
  std::string text = base64url_encode(key.seed());
  store.set(entry::device_signing_key, text);
  secure_wipe(text.data(), text.size());
}

std::optional<Uuid> stored_device_id(SecureStore& store) {
  auto text = store.get(entry::device);
  if (!text) return std::nullopt;
  return Uuid::parse(text->view());
}

// An image used both as an avatar and as an attachment appears once.
std::unordered_set<Uuid> file_ids_in_use(const core::Store& store) {
  std::unordered_set<Uuid> ids;
  auto add_profile = [&](const core::Profile& p) {
    if (p.avatar) ids.insert(p.avatar->id);
    if (p.banner) ids.insert(p.banner->id);
  };
  for (const auto& [id, conversation] : store.conversations) {
    for (const auto& m : conversation.messages) {
      if (m.attachment) ids.insert(m.attachment->blob.id);
    }
    if (conversation.group && conversation.group->avatar) ids.insert(conversation.group->avatar->id);
  }
  for (const auto& [account, profile] : store.profiles) add_profile(profile);
  add_profile(store.my_profile);
  return ids;
}

}  // namespace quorvelle::app
