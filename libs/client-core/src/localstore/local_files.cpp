/*
 * Names, reads, sets aside and deletes the per-account files in the data directory. Paths are
 * built only from account ids that pass a strict character check. Files are read whole, either
 * into plain bytes or into a FileBuffer, which wipes its memory before giving it up and can keep
 * spare room after the contents. Deletion ignores errors and carries on with the next file, and it
 * finds set-aside copies by the same name pattern that created them.
 */
#include "quorvelle/core/localstore/local_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <string>
#include <system_error>
#include <vector>

#include "quorvelle/base/buffer.hpp"
#include "quorvelle/base/files.hpp"
#include "quorvelle/base/secret.hpp"

namespace quorvelle::core {
namespace {

namespace fs = std::filesystem;

// Neither a dot nor a slash passes, so an accepted id cannot lead out of the folder or blur where
// the id ends in a file name.
bool is_file_name_part(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<fs::path> account_file(const fs::path& data_dir, std::string_view prefix, std::string_view account_id) {
  if (!is_file_name_part(account_id)) return std::nullopt;
  return data_dir / (std::string(prefix) + std::string(account_id) + ".bin");
}

// Renames without ever replacing an existing file: 0, or the errno of the failure.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  // The flag makes the existence check and the rename one step in the kernel, which reports EEXIST
  // when the target is there.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: check first (only this process writes these files).
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as taken. So does a target
  // whose status cannot be read.
  if (fs::symlink_status(to, ec).type() != fs::file_type::not_found) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Shared by set_aside_unreadable and delete_local_account_files; the second finds its files only
// while both use the same text.
constexpr std::string_view kSetAside = ".unreadable-";

// The entries of a folder whose names pass `wanted`, listed before anything is removed.
template <class Wanted>
std::vector<fs::path> entries_named(const fs::path& folder, Wanted wanted) {
  std::vector<fs::path> out;
  std::error_code ec;
  // An error ends the listing with what was found so far; a missing folder gives an empty list.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (wanted(it->path().filename().string())) out.push_back(it->path());
  }
  return out;
}

// Whether a file read up to the size it had is at its end: a byte more is looked for in place
// (it grew after fstat when there is one).
bool at_end(int fd) {
  std::uint8_t probe = 0;
  ssize_t n;
  do {
    // pread leaves the file offset alone, so the caller's next read still gets the byte probed
    // here.
    n = ::pread(fd, &probe, 1, ::lseek(fd, 0, SEEK_CUR));
  } while (n < 0 && errno == EINTR);
  // A failed probe counts as not at the end, which sends the caller on to a read that reports the
  // error.
  return n == 0;
}

}  // namespace

[[nodiscard]] std::expected<Bytes, std::error_code> read_whole_file(const fs::path& path) {
  auto fail = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail();
  Bytes out;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The error is taken before close, which may overwrite errno.
    auto err = fail();
    ::close(fd);
    return err;
  }
  // For directories, pipes and devices st_size is not a content length to size the buffer by.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    // Full: the end of the file is checked for before any growth, which copies the whole.
    if (done == out.size() && !at_end(fd)) out.resize(out.size() + 64 * 1024);  // it grew after fstat
    if (done == out.size()) break;
    ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = fail();
      ::close(fd);
      return err;
    }
    // The file became shorter after fstat; the resize below cuts off the part never filled.
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(done);
  return out;
}

FileBuffer& FileBuffer::operator=(FileBuffer&& other) noexcept {
  if (this != &other) {
    // The old contents must be wiped before the pointer assignment frees them. The source ends
    // with no pointer and zero sizes, so its destructor has nothing to wipe.
    wipe();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

FileBuffer::~FileBuffer() { wipe(); }

void FileBuffer::wipe() noexcept {
  // Covers the whole capacity, since bytes may also lie in the room past size_. The memory itself
  // is freed later, by the deleter.
  if (data_) secure_wipe(data_.get(), capacity_);
}

// For a buffer known to hold nothing secret: skips the cost of wiping, and the null pointer left
// behind makes the destructor's wipe do nothing.
void FileBuffer::release_unwiped() noexcept {
  data_.reset();
  size_ = capacity_ = 0;
}

void FileBuffer::Release::operator()(std::uint8_t* p) const noexcept {
  // Must test the same threshold as of_size, against the capacity recorded at allocation, or
  // memory would go back to the wrong allocator.
  if (bytes >= kLargeBufferBytes) free_large_pages(p, bytes);
  else delete[] p;
}

// The bytes are not cleared here; size counts the contents and room the spare bytes after them.
FileBuffer FileBuffer::of_size(std::size_t size, std::size_t room) {
  FileBuffer out;
  const std::size_t capacity = size + room;
  std::uint8_t* p = capacity >= kLargeBufferBytes ? static_cast<std::uint8_t*>(allocate_large_pages(capacity))
                                                  : new std::uint8_t[capacity];
  out.data_ = std::unique_ptr<std::uint8_t[], Release>(p, Release{capacity});
  out.size_ = size;
  out.capacity_ = capacity;
  return out;
}

std::expected<FileBuffer, std::error_code> read_whole_file(const fs::path& path, std::size_t room) {
  auto fail = [] { return std::unexpected(std::error_code(errno, std::system_category())); };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    auto err = fail();
    ::close(fd);
    return err;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  FileBuffer out = FileBuffer::of_size(static_cast<std::size_t>(st.st_size), room);
  // From here size_ counts the bytes read so far, as the reads below append at that position.
  out.size_ = 0;
  for (;;) {
    // The contents may fill the capacity less the room: a 100-byte file with a room of 64 gets 164
    // bytes, and is full at 100. The room is never read into.
    if (out.size_ == out.capacity_ - room && at_end(fd)) break;
    if (out.size_ == out.capacity_ - room) {
      // It grew after fstat: a larger buffer, the old one wiped.
      FileBuffer larger = FileBuffer::of_size(out.capacity_ - room + 64 * 1024, room);
      std::copy_n(out.data_.get(), out.size_, larger.data_.get());
      larger.size_ = out.size_;
      out = std::move(larger);
    }
    ssize_t n = ::read(fd, out.data_.get() + out.size_, out.capacity_ - room - out.size_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = fail();
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.size_ += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return out;
}

std::optional<fs::path> e2ee_state_path(const fs::path& data_dir, std::string_view account_id) {
  return account_file(data_dir, "e2ee-", account_id);
}

std::optional<fs::path> message_store_path(const fs::path& data_dir, std::string_view account_id) {
  return account_file(data_dir, "messages-", account_id);
}

// Tries messages-ab.bin.unreadable-1700000000 first, then the same name with -2, up to -1000.
// Returns the new path, or nothing when each name is taken or the rename fails.
std::optional<fs::path> set_aside_unreadable(const fs::path& file, const Clock& clock) {
  const std::string base = file.filename().string() + std::string(kSetAside) + std::to_string(clock.now_unix());
  for (int n = 1; n <= 1000; ++n) {
    fs::path target = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    int err = rename_no_replace(file, target);
    if (err == 0) return target;
    // Only a taken name is worth another try; other errors would most likely repeat.
    if (err != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

void delete_local_account_files(const fs::path& data_dir, std::string_view account_id) {
  std::error_code ec;
  if (auto store = message_store_path(data_dir, account_id)) {
    fs::remove(*store, ec);
    // Left behind by a save that a crash or a full disk interrupted.
    fs::remove(temporary_path_for(*store), ec);
    const std::string set_aside = store->filename().string() + std::string(kSetAside);
    for (const auto& path : entries_named(data_dir, [&](std::string_view name) { return name.starts_with(set_aside); })) {
      fs::remove(path, ec);
    }
  }
  // This folder's name carries no account id, so it goes as a whole, even when the id was refused
  // above.
  fs::remove_all(data_dir / "files", ec);
}

void delete_mls_state_files(const fs::path& data_dir, std::string_view account_id) {
  auto path = e2ee_state_path(data_dir, account_id);
  if (!path) return;
  std::error_code ec;
  fs::remove(*path, ec);
  // The closing dot ends the id: for "ab" it matches e2ee-ab.bin and its copies but not
  // e2ee-abc.bin.
  const std::string prefix = "e2ee-" + std::string(account_id) + ".";
  for (const auto& copy : entries_named(data_dir, [&](std::string_view name) { return name.starts_with(prefix); })) {
    fs::remove(copy, ec);
  }
}

void wipe_local_files(const fs::path& data_dir) {
  std::error_code ec;
  fs::remove_all(data_dir / "files", ec);
  // No account id in the prefixes, so this takes the files of every account, with their set-aside
  // copies.
  auto ours = [](std::string_view name) { return name.starts_with("e2ee-") || name.starts_with("messages-"); };
  for (const auto& path : entries_named(data_dir, ours)) fs::remove(path, ec);
}

}  // namespace quorvelle::core
