#include "secure/local_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

// One mutex per temporary file in use, so that two writers never share one (two targets that
// differ only in their extension share a temporary file, hence the key).
class WriterTurns {
 public:
  std::shared_ptr<std::mutex> for_path(const std::filesystem::path& tmp) {
    std::lock_guard lock(mutex_);
    std::erase_if(turns_, [](const auto& e) { return e.second.expired(); });
    auto& slot = turns_[tmp.string()];
    auto turn = slot.lock();
    if (!turn) {
      turn = std::make_shared<std::mutex>();
      slot = turn;
    }
    return turn;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> turns_;
};

WriterTurns& writer_turns() {
  static WriterTurns turns;
  return turns;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  std::error_code close() {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return last_error();
    return {};
  }

 private:
  int fd_;
};

std::error_code write_all(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return last_error();
  if (::fsync(dir.get()) != 0) return last_error();
  return dir.close();
}

bool is_file_name_part(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  auto tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteView bytes) {
  const auto folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected(ec);
  }
  const auto tmp = temporary_path_for(path);
  auto turn = writer_turns().for_path(tmp);
  std::lock_guard lock(*turn);

  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    ::unlink(tmp.c_str());
    return std::unexpected(ec);
  };
  {
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (out.get() < 0) return std::unexpected(last_error());
    if (auto ec = write_all(out.get(), bytes)) return fail(ec);
    // On disk before the rename: otherwise a power cut can leave the new name on empty blocks.
    if (::fsync(out.get()) != 0) return fail(last_error());
    if (auto ec = out.close()) return fail(ec);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(last_error());
  // The rename itself is durable only once the folder is.
  if (auto ec = sync_folder(folder)) return std::unexpected(ec);
  return {};
}

std::string_view entry_failure_text(EntryFailure failure) {
  switch (failure) {
    case EntryFailure::sealed: return texts::app_locked;
    case EntryFailure::unreadable:
    case EntryFailure::not_stored: return texts::state_key_unavailable;
  }
  return texts::state_key_unavailable;
}

std::expected<SecretBytes, EntryFailure> load_or_create_state_key(SecureStore& store, Random& random) {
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
  auto key = base64url_decode(text->view());
  SecretBytes out(*key);
  secure_wipe(key->data(), key->size());
  return out;
}

std::optional<crypto::Ed25519KeyPair> load_device_signing_key(SecureStore& store) {
  auto text = store.get(entry::device_signing_key);
  if (!text) return std::nullopt;
  auto seed = base64url_decode(text->view());
  if (!seed) return std::nullopt;
  auto key = crypto::Ed25519KeyPair::from_seed(*seed);
  secure_wipe(seed->data(), seed->size());
  if (!key) return std::nullopt;
  return std::move(*key);
}

void save_device_signing_key(SecureStore& store, const crypto::Ed25519KeyPair& key) {
  std::string text = base64url_encode(key.seed());
  store.set(entry::device_signing_key, text);
  secure_wipe(text.data(), text.size());
}

std::optional<std::filesystem::path> e2ee_state_path(const std::filesystem::path& data_dir,
                                                     std::string_view account_id) {
  if (!is_file_name_part(account_id)) return std::nullopt;
  return data_dir / ("e2ee-" + std::string(account_id) + ".bin");
}

std::optional<Uuid> stored_device_id(SecureStore& store) {
  auto text = store.get(entry::device);
  if (!text) return std::nullopt;
  return Uuid::parse(text->view());
}

}  // namespace quorvelle::app
