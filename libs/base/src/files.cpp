#include "quorvelle/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

namespace quorvelle {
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

}  // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& path) {
  auto tmp = path;
  tmp.replace_extension("tmp");
  return tmp;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteView bytes) {
  return write_file_atomic(path, bytes, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path, ByteView bytes,
                                                       std::filesystem::perms mode) {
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
    // Set on the open file: the umask shaped the mode it was created with, and a temporary file
    // left over from an earlier attempt keeps its old one.
    if (::fchmod(out.get(), static_cast<mode_t>(mode & std::filesystem::perms::mask)) != 0) return fail(last_error());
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

}  // namespace quorvelle
