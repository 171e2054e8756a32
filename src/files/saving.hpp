#pragma once
// Turning a sender-given file name into a safe one, and writing a file into the user's Downloads
// folder under a name that is free: nothing there is ever overwritten or followed.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/command_error.hpp"
#include "quorvelle/base/bytes.hpp"

namespace quorvelle::app {

// The last component after "/" or "\", at most 200 characters without control characters and
// without " * : < > ? |, trimmed of white space, without leading dots (and the white space that
// they uncover); `fallback` when nothing is left.
std::string attachment_file_name(std::string_view name, std::string_view fallback = "fichier");

// The longest file name component, in bytes (Linux).
inline constexpr std::size_t kMaxNameBytes = 255;

// The candidate names in `folder`: the cleaned name, then "stem (2).ext", "stem (3).ext"...,
// each stem cut at a character boundary so that the component fits kMaxNameBytes. A candidate
// is created only when nothing (not even a dangling link) is there; any failure other than an
// existing name is "Impossible d'enregistrer le fichier." and leaves no file behind. The full
// path written, as text (bytes that are not UTF-8 shown as U+FFFD).
CommandResult<std::string> save_into_folder(const std::filesystem::path& folder, std::string_view name, ByteView bytes);

// save_into_folder into the user's Downloads folder (downloads_dir(): XDG_DOWNLOAD_DIR, else
// ~/Downloads), created when missing: "Dossier Téléchargements introuvable." without a home
// folder, "Dossier Téléchargements inaccessible." when it cannot be created.
CommandResult<std::string> save_to_downloads(std::string_view name, ByteView bytes);

}  // namespace quorvelle::app
