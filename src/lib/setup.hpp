#pragma once
// Where the program keeps its files, and the checks made before anything is opened.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelle::app {

inline constexpr std::string_view kAppIdentifier = "app.quorvelle.desktop";

// The profile named by QUORVELLE_PROFILE: its first 32 ASCII letters and digits, lower-cased;
// none when unset, not UTF-8, or empty after filtering.
std::optional<std::string> profile_from_env();
// The same rule on a given value (for tests and callers that already read the variable).
std::optional<std::string> profile_from_value(std::string_view value);

// The base of the data directory: the user's data folder (XDG_DATA_HOME, or ~/.local/share) with
// the application identifier; none when neither can be resolved.
std::optional<std::filesystem::path> data_dir_base();
// The data directory for an optional profile: the base, then "profils" and the profile name.
std::filesystem::path data_dir_for(const std::filesystem::path& base, const std::optional<std::string>& profile);

// The folder where saved attachments and exports go: XDG_DOWNLOAD_DIR from the user's
// user-dirs.dirs, else ~/Downloads; none when the home folder is unknown.
std::optional<std::filesystem::path> downloads_dir();

// Deletes the file "serveur.txt" an older version left in the data directory; every failure is
// ignored and the file is never read.
void remove_leftover_server_file(const std::filesystem::path& data_dir);

// One process per data directory: two processes on the same files would overwrite each other's
// sealed state and roll back encryption state. The lock lives while this object does.
class DataDirLock {
 public:
  // Creates the directory if needed and takes an exclusive lock on its lock file. Fails with
  // already_running when another process holds it, or with the system's error text.
  enum class Failure { already_running, system };
  struct Error {
    Failure kind;
    std::string detail;
  };
  [[nodiscard]] static std::expected<DataDirLock, Error> acquire(const std::filesystem::path& data_dir);

  DataDirLock(DataDirLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirLock& operator=(DataDirLock&& other) noexcept;
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;
  ~DataDirLock();

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorvelle::app
