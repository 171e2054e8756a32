#pragma once
// The account's files in the data directory: where the sealed message store and MLS state live,
// setting aside a file that does not open, and the two wipes.
//
//   messages-<account>.bin   the message store ("ENCMSG01", store_file.hpp)
//   e2ee-<account>.bin       the MLS state ("ENCMLS01", groups/mls_state_file.hpp)
//   files/                   local copies of attachments, sealed as uploaded
//
// A file that exists but does not open (another key, damage) is renamed to
// "<name>.unreadable-<unix seconds>" before anything is written in its place, so that nothing
// sealed under a key that came back later is lost; the names keep their prefix, so the wipes
// still find them.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"

namespace quorvelle::core {

// data directory / "e2ee-<account>.bin"; none for an account identifier that is not a plain
// file-name part (letters, digits, "-" and "_"), so that no identifier reaches outside the folder.
[[nodiscard]] std::optional<std::filesystem::path> e2ee_state_path(const std::filesystem::path& data_dir,
                                                                   std::string_view account_id);
// data directory / "messages-<account>.bin", under the same rule.
[[nodiscard]] std::optional<std::filesystem::path> message_store_path(const std::filesystem::path& data_dir,
                                                                      std::string_view account_id);

// The whole of a regular file; std::errc::no_such_file_or_directory when there is none.
[[nodiscard]] std::expected<Bytes, std::error_code> read_whole_file(const std::filesystem::path& path);

// A file's bytes followed in memory by `room` more bytes of unspecified contents; nothing is
// zeroed before the read. Everything is wiped when the buffer is released: a sealed file is
// opened in place in it. A buffer of a megabyte or more has pages of its own, asked for as huge
// pages (base/buffer.hpp), so that reading a large file into it takes a few page faults rather
// than one per 4 KiB.
class FileBuffer {
 public:
  FileBuffer() = default;
  FileBuffer(FileBuffer&&) noexcept = default;
  FileBuffer& operator=(FileBuffer&& other) noexcept;
  ~FileBuffer();

  // `size` bytes of unspecified contents (to be written over in full) and the room after them.
  static FileBuffer of_size(std::size_t size, std::size_t room);

  std::uint8_t* data() noexcept { return data_.get(); }
  std::size_t size() const noexcept { return size_; }
  // The bytes read, then the room after them.
  std::span<std::uint8_t> span() noexcept { return {data_.get(), size_}; }
  std::span<std::uint8_t> with_room() noexcept { return {data_.get(), capacity_}; }
  // Releases a buffer that holds nothing secret (a sealed file opened into another buffer)
  // without wiping it first.
  void release_unwiped() noexcept;

 private:
  friend std::expected<FileBuffer, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                                    std::size_t room);
  struct Release {
    std::size_t bytes;
    void operator()(std::uint8_t* p) const noexcept;
  };
  void wipe() noexcept;
  std::unique_ptr<std::uint8_t[], Release> data_{nullptr, Release{0}};
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
[[nodiscard]] std::expected<FileBuffer, std::error_code> read_whole_file(const std::filesystem::path& path,
                                                                         std::size_t room);

// Renames `file` to "<name>.unreadable-<unix seconds>" beside it (with "-2", "-3", ... after the
// seconds when that name is taken; an existing file is never replaced). The new path, or none
// when the file is absent or cannot be renamed.
std::optional<std::filesystem::path> set_aside_unreadable(const std::filesystem::path& file,
                                                          const Clock& clock = system_clock());

// Account deletion: the account's MLS state file with its temporary and set-aside copies
// ("e2ee-<account>." and anything after it). Failures are ignored.
void delete_mls_state_files(const std::filesystem::path& data_dir, std::string_view account_id);

// Account deletion: the account's message store (with its temporary and set-aside copies) and the folder
// "files". The account's MLS state file stays. Failures are ignored.
void delete_local_account_files(const std::filesystem::path& data_dir, std::string_view account_id);

// Forgetting the app lock: the folder "files" and every entry of the data directory whose name
// begins with "e2ee-" or "messages-" (every account's state, store, temporary and set-aside
// files). Failures are ignored.
void wipe_local_files(const std::filesystem::path& data_dir);

}  // namespace quorvelle::core
