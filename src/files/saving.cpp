#include "files/saving.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "lib/setup.hpp"
#include "quorvelle/base/text.hpp"
#include "quorvelle/base/texts.hpp"

namespace quorvelle::app {

namespace fs = std::filesystem;

namespace {

// Tries of "stem (n).ext" before giving up: a bound the loop never meets in practice.
constexpr std::uint64_t kMaxCandidates = 1'000'000;

// One component: a name that still held a separator or NUL, or read "." or "..", would name
// another place than a file in the folder.
bool is_one_component(std::string_view name) {
  for (char c : name)
    if (c == '/' || c == '\\' || c == '\0') return false;
  return name != "." && name != "..";
}

// The longest prefix of `text` of at most `limit` bytes that ends at a character boundary.
std::string_view cut_at_char(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t next = pos;
    text::next_char(text, next);
    if (next > limit) break;
    end = pos = next;
  }
  return text.substr(0, end);
}

// stem + suffix + extension, the stem cut to fit the component limit. An extension too long
// to leave room for a stem is cut together with it.
std::string fitted(std::string_view stem, std::string_view suffix, std::string_view ext) {
  std::string out;
  if (suffix.size() + ext.size() >= kMaxNameBytes) {
    std::string whole(stem);
    whole.append(ext);
    out.append(cut_at_char(whole, kMaxNameBytes - suffix.size()));
    out.append(suffix);
    return out;
  }
  out.append(cut_at_char(stem, kMaxNameBytes - suffix.size() - ext.size()));
  out.append(suffix);
  out.append(ext);
  return out;
}

// The path as UTF-8 text, with U+FFFD for what is not.
std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  if (text::is_valid_utf8(raw)) return raw;
  std::string out;
  for (std::size_t pos = 0; pos < raw.size();) text::append_utf8(out, text::next_char(raw, pos));
  return out;
}

enum class Written { done, exists, failed };

Written write_new(const fs::path& path, ByteView bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? Written::exists : Written::failed;
  std::size_t done = 0;
  bool ok = true;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    // The file is this call's own (O_EXCL): a failed write takes it away again.
    std::error_code ignored;
    fs::remove(path, ignored);
    return Written::failed;
  }
  return Written::done;
}

}  // namespace

std::string attachment_file_name(std::string_view name, std::string_view fallback) {
  std::size_t sep = name.find_last_of("/\\");
  std::string_view last = sep == std::string_view::npos ? name : name.substr(sep + 1);
  std::string kept = text::keep_file_name_chars_max(last, 200);
  // White space and leading dots go in turn until neither is left in front, so that a name of
  // dots and spaces alone (" . . ") is empty too.
  std::string_view trimmed = text::trim(kept);
  while (!trimmed.empty() && trimmed.front() == '.') {
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    trimmed = text::trim(trimmed);
  }
  if (trimmed.empty()) return std::string(fallback);
  return std::string(trimmed);
}

CommandResult<std::string> save_into_folder(const fs::path& folder, std::string_view name, ByteView bytes) {
  std::string file_name = attachment_file_name(name);
  if (!is_one_component(file_name)) file_name = "fichier";
  std::string_view stem = file_name;
  std::string_view ext;
  if (std::size_t dot = file_name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = std::string_view(file_name).substr(0, dot);
    ext = std::string_view(file_name).substr(dot);
  }
  for (std::uint64_t n = 1; n <= kMaxCandidates; ++n) {
    std::string suffix;
    if (n > 1) {
      suffix.append(" (");
      suffix.append(std::to_string(n));
      suffix.append(")");
    }
    fs::path candidate = folder / fitted(stem, suffix, ext);
    switch (write_new(candidate, bytes)) {
      case Written::done: return path_text(candidate);
      case Written::exists: continue;
      case Written::failed: return std::unexpected(CommandError::invalid_input(texts::file_save_failed));
    }
  }
  return std::unexpected(CommandError::invalid_input(texts::file_save_failed));
}

CommandResult<std::string> save_to_downloads(std::string_view name, ByteView bytes) {
  auto folder = downloads_dir();
  if (!folder) return std::unexpected(CommandError::invalid_input(texts::downloads_not_found));
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(CommandError::invalid_input(texts::downloads_inaccessible));
  return save_into_folder(*folder, name, bytes);
}

}  // namespace quorvelle::app
