#include "quorvelle/core/localstore/store_file.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "quorvelle/base/files.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/localstore/local_files.hpp"
#include "quorvelle/crypto/aead.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNonceBytes = crypto::kXChaCha20Poly1305NonceBytes;
constexpr std::size_t kHeaderBytes = 8 + kNonceBytes;
// From this size on, with a pool, a store is opened side by side into a buffer of its own.
constexpr std::size_t kOpenApartFrom = std::size_t{4} << 20;

// Opens the sealed file and reads the store's text where it lies, with the reader's room after it.
// Alone, the file is opened in place, in the buffer it was read into. With a `parallel`, a large
// file is opened side by side into a buffer of its own (the tag checked while slices are
// deciphered) and the one it was read into, which then holds ciphertext only, is released
// without a wipe.
std::optional<Store> open_store(FileBuffer& file, ByteView key, const Parallel* parallel) {
  const std::span<std::uint8_t> bytes = file.span();
  if (bytes.size() < kHeaderBytes + crypto::kAeadTagBytes || as_text(ByteView(bytes).first(8)) != kMessageStoreMagic)
    return std::nullopt;
  const ByteView nonce = ByteView(bytes).subspan(8, kNonceBytes);
  const std::span<std::uint8_t> sealed = bytes.subspan(kHeaderBytes);
  const std::size_t plain_size = sealed.size() - crypto::kAeadTagBytes;
  FileBuffer opened;
  std::span<std::uint8_t> text;
  if (parallel != nullptr && plain_size >= kOpenApartFrom) {
    opened = FileBuffer::of_size(plain_size, json::kReadPadding);
    text = opened.span();
    if (!crypto::aead_open_into(crypto::Aead::xchacha20_poly1305, key, nonce, as_bytes(kMessageStoreMagic), sealed, text,
                                parallel))
      return std::nullopt;
    file.release_unwiped();
  } else {
    text = sealed.first(plain_size);
    if (!crypto::aead_open_into(crypto::Aead::xchacha20_poly1305, key, nonce, as_bytes(kMessageStoreMagic), sealed, text))
      return std::nullopt;
  }
  // The room after the text is what the reader may look at past it (the tag, in place).
  const std::span<std::uint8_t> room(text.data() + text.size(), json::kReadPadding);
  std::fill(room.begin(), room.end(), std::uint8_t{0});
  auto store = json::from_padded_text<Store>(as_text(ByteView(text)), parallel);
  if (!store) return std::nullopt;
  return std::move(*store);
}

// The buffer of the last save, which holds ciphertext only once sealed: the next save writes its
// text into the same memory instead of faulting in tens of megabytes of fresh pages. Taken for a
// save and given back after it; a save that finds it taken starts from an empty one. Its room is
// the last file's size and a little more, since a store grows a little between saves.
struct SaveBuffer {
  std::mutex mutex;
  std::string kept;
  std::size_t last_size = 0;
};

SaveBuffer& save_buffer() {
  static SaveBuffer slot;
  return slot;
}

std::string take_save_buffer() {
  auto& slot = save_buffer();
  std::string buffer;
  std::size_t last_size = 0;
  {
    std::lock_guard lock(slot.mutex);
    buffer.swap(slot.kept);
    last_size = slot.last_size;
  }
  buffer.clear();
  buffer.reserve(last_size + last_size / 64);
  return buffer;
}

void give_back_save_buffer(std::string buffer) {
  auto& slot = save_buffer();
  std::lock_guard lock(slot.mutex);
  slot.last_size = buffer.size();
  if (slot.kept.capacity() < buffer.capacity()) slot.kept.swap(buffer);
}

}  // namespace

void drop_expired(Store& store, const Clock& clock) {
  for (auto& [id, conversation] : store.conversations) {
    const std::int64_t now = clock.now_unix();
    std::erase_if(conversation.messages,
                  [now](const StoredMessage& m) { return m.expires_at.has_value() && *m.expires_at <= now; });
  }
}

std::expected<Store, std::error_code> Store::load(const fs::path& data_dir, std::string_view account_id, ByteView key,
                                                  const Clock& clock, const Parallel* parallel) {
  auto path = message_store_path(data_dir, account_id);
  if (!path) return Store{};
  if (key.size() != crypto::kXChaCha20Poly1305KeyBytes) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto file = read_whole_file(*path, json::kReadPadding);
  if (!file) {
    if (file.error() == std::errc::no_such_file_or_directory) return Store{};
    return std::unexpected(file.error());
  }
  auto store = open_store(*file, key, parallel);
  if (!store) {
    // Whatever is there stays, under another name, instead of being replaced by the next save.
    if (!set_aside_unreadable(*path, clock)) return std::unexpected(std::make_error_code(std::errc::io_error));
    return Store{};
  }
  drop_expired(*store, clock);
  return std::move(*store);
}

std::expected<void, std::string> Store::save(const fs::path& data_dir, std::string_view account_id, ByteView key,
                                             const Clock& clock, Random& random) {
  drop_expired(*this, clock);
  auto path = message_store_path(data_dir, account_id);
  if (!path) return std::unexpected(std::string(texts::account_id_invalid));

  // The file is built in one buffer: header, then the text written after it and sealed in place
  // (the tag after it), so that no copy of the plaintext outlives the sealing.
  std::string buffer = take_save_buffer();
  buffer.append(kMessageStoreMagic);
  buffer.append(kNonceBytes, '\0');
  json::Writer writer(std::move(buffer));
  json::write(writer, *this);
  buffer = writer.take();
  const std::size_t plain_size = buffer.size() - kHeaderBytes;
  if (buffer.capacity() < buffer.size() + crypto::kAeadTagBytes) {
    // No room left for the tag: a larger buffer, the plaintext wiped from the old one.
    std::string larger;
    larger.reserve(buffer.size() + crypto::kAeadTagBytes);
    larger.append(buffer);
    secure_wipe(buffer.data(), buffer.capacity());
    buffer = std::move(larger);
  }
  buffer.resize(buffer.size() + crypto::kAeadTagBytes);
  const std::span<std::uint8_t> file(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
  random.fill(file.subspan(8, kNonceBytes));
  auto sealed = crypto::aead_seal_into(crypto::Aead::xchacha20_poly1305, key, ByteView(file).subspan(8, kNonceBytes),
                                       as_bytes(kMessageStoreMagic), ByteView(file).subspan(kHeaderBytes, plain_size),
                                       file.subspan(kHeaderBytes));
  if (!sealed) {
    secure_wipe(buffer.data(), buffer.capacity());
    return std::unexpected(std::string(crypto::describe(sealed.error())));
  }
  auto written = write_file_atomic(*path, file);
  give_back_save_buffer(std::move(buffer));
  if (!written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace quorvelle::core
