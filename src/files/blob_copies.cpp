#include "files/blob_copies.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "lib/core.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/blobs/blob.hpp"

namespace quorvelle::app {

namespace fs = std::filesystem;

namespace {

// Writes all of `bytes` to the descriptor; false on the first failing write.
bool write_all(int fd, ByteView bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

fs::path blob_cache_path(const fs::path& data_dir, const Uuid& id) { return data_dir / "files" / id.to_string(); }

void store_blob_copy(Core& core, const Uuid& id, ByteView sealed) {
  const fs::path path = blob_cache_path(core.data_dir(), id);
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  bool written = write_all(fd, sealed);
  ::close(fd);
  // A copy cut short would only cost a download later; it is not left behind either.
  if (!written) fs::remove(path, ignored);
}

void remove_blob_copy(Core& core, const Uuid& id) {
  std::error_code ignored;
  fs::remove(blob_cache_path(core.data_dir(), id), ignored);
}

std::optional<Bytes> read_blob_copy(const fs::path& data_dir, const Uuid& id) {
  const fs::path path = blob_cache_path(data_dir, id);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

core::Task<CommandResult<SecretBytes>> Core::fetch_blob(core::BlobRef blob) {
  const auto pool = runtime_.executor();
  if (auto copy = read_blob_copy(data_dir_, blob.id)) {
    if (auto plain = core::decrypt_blob(blob, *copy, pool)) co_return std::move(*plain);
  }
  core::ClientResult<Bytes> downloaded;
  {
    auto admitted = unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    // The admission ends with this block, as soon as the download has.
    const std::string path = "/v1/blobs/" + blob.id.to_string();
    auto downloading = admitted->api.request_bytes(core::HttpMethod::get, path);
    downloaded = co_await std::move(downloading);
  }
  if (!downloaded) co_return std::unexpected(CommandError::from_client_error(downloaded.error()));
  auto plain = core::decrypt_blob(blob, *downloaded, pool);
  if (!plain) co_return std::unexpected(CommandError::from_client_error(plain.error()));
  store_blob_copy(*this, blob.id, *downloaded);
  co_return std::move(*plain);
}

core::Task<CommandResult<core::Attachment>> Core::find_attachment(Uuid conversation, Uuid message) {
  auto account = co_await require_session();
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::optional<core::Attachment> found;
  {
    auto held = co_await local_state.lock();
    if (!secure_store_->is_locked()) {
      core::Store scratch;
      auto store = account_store(*held, *account, scratch);
      if (!store) co_return std::unexpected(std::move(store.error()));
      if (auto it = (*store)->conversations.find(conversation); it != (*store)->conversations.end()) {
        for (const auto& m : it->second.messages) {
          if (m.id != message) continue;
          found = m.attachment;
          break;
        }
      }
    }
  }
  if (!found) co_return std::unexpected(CommandError::invalid_input(texts::attachment_not_found));
  co_return std::move(*found);
}

}  // namespace quorvelle::app
