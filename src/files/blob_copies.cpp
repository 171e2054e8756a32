#include "files/blob_copies.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include <boost/asio/post.hpp>

#include "lib/core.hpp"
#include "quorvelle/base/random.hpp"
#include "quorvelle/base/texts.hpp"
#include "quorvelle/core/api/streamed_bytes.hpp"
#include "quorvelle/core/blobs/blob.hpp"
#include "quorvelle/core/runtime/beside.hpp"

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

namespace {

// The sealed bytes written beside the blob's copy, under a name of its own for each write (two
// writes of one copy never share a file); the file's path, or none when it could not be written
// whole (nothing is left behind then). It is not a blob's name: a pruning meanwhile may remove
// it, and the rename then just fails.
std::optional<fs::path> write_beside(const fs::path& path, ByteView sealed) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);
  fs::path temporary = path;
  temporary += "." + Uuid::v4(system_random()).to_string() + ".part";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  bool written = write_all(fd, sealed);
  if (::close(fd) != 0) written = false;
  if (!written) {
    fs::remove(temporary, ignored);
    return std::nullopt;
  }
  return temporary;
}

// The written file renamed over the copy; removed when that fails.
void put_in_place(const fs::path& temporary, const fs::path& path) {
  std::error_code ignored;
  if (::rename(temporary.c_str(), path.c_str()) != 0) fs::remove(temporary, ignored);
}

}  // namespace

void store_blob_copy(Core& core, const Uuid& id, ByteView sealed) {
  const fs::path path = blob_cache_path(core.data_dir(), id);
  // A copy cut short would only cost a download later; it is not left behind either.
  if (auto written = write_beside(path, sealed)) put_in_place(*written, path);
}

struct PendingCopy::Following {
  std::mutex mutex;
  bool finished = false;
  bool discarded = false;
  std::optional<fs::path> written;  // until it is kept or removed
  std::optional<core::Beside<bool>> writing;

  // The end of the write: a file written whole, unless the copy was discarded meanwhile.
  void finish(std::optional<fs::path> file) {
    std::lock_guard lock(mutex);
    finished = true;
    std::error_code ignored;
    if (discarded && file) fs::remove(*file, ignored);
    else written = std::move(file);
  }
};

namespace {

// Writes the bytes to `temporary` as they are published, until they end; whether the file holds
// them all. A file that could not be written whole is removed.
core::Task<bool> write_following(std::shared_ptr<PendingCopy::Following> following,
                                 std::shared_ptr<const core::StreamedBytes> bytes, fs::path temporary) {
  std::error_code ignored;
  fs::create_directories(temporary.parent_path(), ignored);
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool ok = fd >= 0;
  std::size_t done = 0;
  while (ok) {
    auto waiting = bytes->wait_for(done + 1);
    co_await std::move(waiting);
    // The end first: once it is seen, the published length is final.
    const bool ended = bytes->ended();
    const std::size_t ready = bytes->ready();
    if (ready > done) {
      ok = write_all(fd, bytes->bytes().subspan(done, ready - done));
      done = ready;
    }
    if (ended) break;
  }
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  ok = ok && bytes->complete();
  if (!ok && fd >= 0) fs::remove(temporary, ignored);
  following->finish(ok ? std::optional<fs::path>(temporary) : std::nullopt);
  co_return ok;
}

}  // namespace

PendingCopy::PendingCopy(Core& core) : core_(core) {}

PendingCopy::~PendingCopy() {
  if (following_) abandon(*following_);
}

void PendingCopy::follow(std::shared_ptr<const core::StreamedBytes> bytes) {
  if (following_ || !bytes) return;
  following_ = std::make_shared<Following>();
  // Not a blob's name (no UUID alone): the file is never taken for a copy before it is renamed.
  const fs::path temporary = core_.data_dir() / "files" / ("pending." + Uuid::v4(system_random()).to_string() + ".part");
  // The write owns what it uses: a writer destroyed before it ends leaves it to remove its file.
  following_->writing.emplace(core_.runtime().executor(), write_following(following_, std::move(bytes), temporary));
}

core::Task<void> PendingCopy::keep(Uuid id) {
  auto following = std::move(following_);
  if (!following) co_return;
  auto ending = following->writing->result();
  co_await std::move(ending);
  std::lock_guard lock(following->mutex);
  if (following->discarded || !following->written) co_return;
  put_in_place(*following->written, blob_cache_path(core_.data_dir(), id));
  following->written.reset();
}

core::Task<void> PendingCopy::discard() {
  auto following = std::move(following_);
  if (!following) co_return;
  abandon(*following);
  // The end of the write removes its file.
  auto ending = following->writing->result();
  co_await std::move(ending);
}

void PendingCopy::abandon(Following& following) {
  std::lock_guard lock(following.mutex);
  following.discarded = true;
  std::error_code ignored;
  if (following.written) fs::remove(*following.written, ignored);
  following.written.reset();
}

void remove_blob_copy(Core& core, const Uuid& id) {
  std::error_code ignored;
  fs::remove(blob_cache_path(core.data_dir(), id), ignored);
}

std::optional<BlobCopy> read_blob_copy(const fs::path& data_dir, const Uuid& id) {
  const fs::path path = blob_cache_path(data_dir, id);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
    ::close(fd);
    return std::nullopt;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return BlobCopy();
  }
  // Its pages mapped at once from the page cache, rather than faulted in one by one.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return std::nullopt;
  return BlobCopy(static_cast<const std::uint8_t*>(mapped), size);
}

BlobCopy::BlobCopy(BlobCopy&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

BlobCopy& BlobCopy::operator=(BlobCopy&& other) noexcept {
  if (this != &other) {
    BlobCopy gone(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

BlobCopy::~BlobCopy() {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

namespace {

// Opens a sealed container into `out`, resized to the blob's length first; the errors are those
// of decrypt_blob. A length that the container cannot hold never opens, and never gets a buffer.
template <class Buffer>
std::expected<void, core::ClientError> open_into(const core::BlobRef& blob, ByteView sealed, Buffer& out,
                                                 const boost::asio::any_io_executor& pool) {
  if (blob.size > sealed.size()) return core::decrypt_blob_into(blob, sealed, {}, pool);
  out.resize(static_cast<std::size_t>(blob.size));
  auto opened = core::decrypt_blob_into(blob, sealed, std::span<std::uint8_t>(out.data(), out.size()), pool);
  if (!opened) out = Buffer();  // zeroed by the opening already
  return opened;
}

// The download of a blob into `sink`, ended once the transfer has.
core::Task<core::ClientResult<void>> download_blob(core::ApiClient& api, std::string path,
                                                   std::shared_ptr<core::StreamedBytes> sink) {
  auto downloading = api.download_bytes(path, sink);
  auto downloaded = co_await std::move(downloading);
  sink->end();
  co_return downloaded;
}

// Opens the container as it arrives into `out`, resized to the blob's length once the
// container's own length is known; the errors are those of decrypt_blob. A length that the
// container cannot hold never gets a buffer.
template <class Buffer>
core::Task<std::expected<void, core::ClientError>> open_arriving(const core::BlobRef& blob,
                                                                 const core::StreamedBytes& in, Buffer& out,
                                                                 boost::asio::any_io_executor pool) {
  co_await in.wait_started();
  std::span<std::uint8_t> into;
  if (in.started() && blob.size <= in.size()) {
    out.resize(static_cast<std::size_t>(blob.size));
    into = std::span<std::uint8_t>(out.data(), out.size());
  }
  auto opening = core::decrypt_blob_arriving(blob, in, into, pool);
  auto opened = co_await std::move(opening);
  if (!opened) out = Buffer();  // zeroed by the opening already
  co_return opened;
}

// The copy first; else one download under the gate, opened as it arrives, then kept as the copy.
template <class Buffer>
core::Task<CommandResult<void>> fetch_into(Core& core, core::BlobRef blob, Buffer& out) {
  const auto pool = core.runtime().executor();
  out = Buffer();
  if (auto copy = read_blob_copy(core.data_dir(), blob.id)) {
    if (open_into(blob, copy->view(), out, pool)) co_return CommandResult<void>{};
  }
  // The copy is written on the runtime's pool as the download comes, and put in place only once
  // it has opened: a download that does not open leaves no copy.
  PendingCopy copy(core);
  core::ClientResult<void> downloaded;
  std::expected<void, core::ClientError> opened;
  {
    auto admitted = core.unlocked_api();
    if (!admitted) co_return std::unexpected(std::move(admitted.error()));
    // The admission ends with this block, as soon as the download has.
    auto sink = std::make_shared<core::StreamedBytes>();
    copy.follow(sink);
    core::Beside<core::ClientResult<void>> downloading(
        pool, download_blob(admitted->api, "/v1/blobs/" + blob.id.to_string(), sink));
    // The download uses the admission's client: it is awaited on every path, a throw included.
    std::exception_ptr thrown;
    try {
      auto opening = open_arriving(blob, *sink, out, pool);
      opened = co_await std::move(opening);
    } catch (...) {
      thrown = std::current_exception();
    }
    downloaded = co_await downloading.result();
    if (thrown) std::rethrow_exception(thrown);
  }
  if (!downloaded || !opened) {
    out = Buffer();
    auto discarding = copy.discard();
    co_await std::move(discarding);
    co_return std::unexpected(CommandError::from_client_error(!downloaded ? downloaded.error() : opened.error()));
  }
  auto keeping = copy.keep(blob.id);
  co_await std::move(keeping);
  co_return CommandResult<void>{};
}

}  // namespace

core::Task<CommandResult<void>> fetch_blob_into(Core& core, core::BlobRef blob, ReplyBytes& out) {
  auto fetching = fetch_into(core, std::move(blob), out);
  co_return co_await std::move(fetching);
}

core::Task<CommandResult<SecretBytes>> Core::fetch_blob(core::BlobRef blob) {
  SecretBytes plain;
  auto fetching = fetch_into(*this, std::move(blob), plain);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return std::move(plain);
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
