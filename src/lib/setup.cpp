/*
 * Works out from the environment where the program keeps its data, and ensures that one process at
 * a time uses that place. A profile value is reduced to a folder name, data_dir_base and
 * data_dir_for turn it into a path, and DataDirLock::acquire creates and locks that directory. The
 * lock lasts as long as the object that holds its descriptor. Environment paths that are not
 * absolute count as unset.
 */
#include "lib/setup.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "quorvelle/base/text.hpp"

namespace quorvelle::app {

// No result means no profile, and so the base directory itself. Lower-casing makes "Work" and
// "work" the same profile.
std::optional<std::string> profile_from_value(std::string_view value) {
  if (!text::is_valid_utf8(value)) return std::nullopt;
  std::string kept = text::keep_alnum_max(value, 32);
  for (char& c : kept)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::optional<std::string> profile_from_env() {
  const char* v = std::getenv("QUORVELLE_PROFILE");
  if (!v) return std::nullopt;
  return profile_from_value(v);
}

namespace {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home || home[0] != '/') return std::nullopt;
  return std::filesystem::path(home);
}

}  // namespace

std::optional<std::filesystem::path> data_dir_base() {
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
    return std::filesystem::path(xdg) / kAppIdentifier;
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / kAppIdentifier;
}

// Profile "work" gives base/profils/work, so profile folders lie inside the directory used without
// a profile.
std::filesystem::path data_dir_for(const std::filesystem::path& base, const std::optional<std::string>& profile) {
  if (!profile) return base;
  return base / "profils" / *profile;
}

std::optional<std::filesystem::path> downloads_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') config = xdg;
  else config = *home / ".config";
  // If the file cannot be opened, the loop ends at once and the default below applies.
  std::ifstream dirs(config / "user-dirs.dirs");
  std::string line;
  while (std::getline(dirs, line)) {
    // XDG_DOWNLOAD_DIR="$HOME/Téléchargements"
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=\"";
    if (!line.starts_with(key) || line.back() != '"') continue;
    // Takes what lies between the quotes. For a line that is the key alone, the length wraps round
    // to a huge value, but substr then returns an empty text, which neither test accepts.
    std::string value = line.substr(key.size(), line.size() - key.size() - 1);
    // Drops the six characters of "$HOME/", slash included, because joining an absolute path would
    // replace the home directory.
    if (value.starts_with("$HOME/")) return *home / value.substr(6);
    if (value.starts_with("/")) return std::filesystem::path(value);
  }
  return *home / "Downloads";
}

void remove_leftover_server_file(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  // With an error code this does not throw, so a failed removal cannot stop start-up.
  std::filesystem::remove(data_dir / "serveur.txt", ignored);
}

std::expected<DataDirLock, DataDirLock::Error> DataDirLock::acquire(const std::filesystem::path& data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(data_dir, ec);
  if (ec) return std::unexpected(Error{Failure::system, ec.message()});
  auto path = data_dir / "instance.lock";
  // Close-on-exec keeps the descriptor out of programs started from here, which could otherwise
  // hold the lock after this process ends.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error{Failure::system, std::strerror(errno)});
  // Fails at once instead of waiting. The lock, not the file's existence, marks a running
  // instance, and the kernel releases it even after a crash.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unexpected(Error{Failure::already_running, {}});
    return std::unexpected(Error{Failure::system, std::strerror(err)});
  }
  return DataDirLock(fd);
}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor releases the lock held so far; the source is then set to -1 so
    // that its destructor does not close the one taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DataDirLock::~DataDirLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quorvelle::app
