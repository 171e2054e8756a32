#include "chat/file_cache.hpp"

#include <optional>
#include <string>
#include <system_error>

namespace quorvelle::app {

namespace fs = std::filesystem;

void prune_file_cache(const fs::path& data_dir, const std::unordered_set<Uuid>& retain) {
  std::error_code ec;
  fs::directory_iterator it(data_dir / "files", ec);
  if (ec) return;
  for (const auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code status_ec;
    const fs::file_status status = entry.symlink_status(status_ec);
    if (status_ec) continue;  // an entry that cannot be read is left alone
    // A name that is not valid UTF-8 never parses as a UUID, so it goes too.
    const std::optional<Uuid> id = Uuid::parse(entry.path().filename().native());
    if (id && retain.contains(*id)) continue;
    // Removed as a file: a folder is not a copy and stays.
    if (fs::is_directory(status)) continue;
    std::error_code remove_ec;
    fs::remove(entry.path(), remove_ec);
  }
}

}  // namespace quorvelle::app
