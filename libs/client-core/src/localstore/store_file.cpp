#include "quorvelle/core/localstore/store_file.hpp"

#include <algorithm>
#include <optional>

#include "quorvelle/base/files.hpp"
#include "quorvelle/base/secret.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/localstore/local_files.hpp"
#include "quorvelle/crypto/aead.hpp"

namespace quorvelle::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kNonceBytes = crypto::kXChaCha20Poly1305NonceBytes;
constexpr std::size_t kHeaderBytes = 8 + kNonceBytes;

std::optional<Store> open_store(ByteView bytes, ByteView key) {
  if (bytes.size() < kHeaderBytes || as_text(bytes.first(8)) != kMessageStoreMagic) return std::nullopt;
  auto plain = crypto::aead_open(crypto::Aead::xchacha20_poly1305, key, bytes.subspan(8, kNonceBytes),
                                 as_bytes(kMessageStoreMagic), bytes.subspan(kHeaderBytes));
  if (!plain) return std::nullopt;
  auto store = Store::deserialize(as_text(plain->view()));
  if (!store) return std::nullopt;
  return std::move(*store);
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
                                                  const Clock& clock) {
  auto path = message_store_path(data_dir, account_id);
  if (!path) return Store{};
  if (key.size() != crypto::kXChaCha20Poly1305KeyBytes) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  auto bytes = read_whole_file(*path);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return Store{};
    return std::unexpected(bytes.error());
  }
  auto store = open_store(*bytes, key);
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

  std::string plain = serialize();
  // Sealed straight into the file's bytes: the store can be tens of megabytes.
  Bytes file(kHeaderBytes + plain.size() + crypto::kAeadTagBytes);
  std::copy(kMessageStoreMagic.begin(), kMessageStoreMagic.end(), file.begin());
  random.fill(std::span(file).subspan(8, kNonceBytes));
  auto sealed = crypto::aead_seal_into(crypto::Aead::xchacha20_poly1305, key, ByteView(file).subspan(8, kNonceBytes),
                                       as_bytes(kMessageStoreMagic), as_bytes(plain),
                                       std::span(file).subspan(kHeaderBytes));
  secure_wipe(plain.data(), plain.capacity());
  if (!sealed) return std::unexpected(std::string(crypto::describe(sealed.error())));
  if (auto written = write_file_atomic(*path, file); !written) return std::unexpected(written.error().message());
  return {};
}

}  // namespace quorvelle::core
