/*
 * Decodes a QR code by passing files between two external programs: the SVG is written to a
 * temporary folder, converted to PNG, scanned, and the scanner's output read back. `run` reports a
 * program that could not be started or ended abnormally as an error, but hands back a nonzero exit
 * code for `decode_qr_svg` to judge. The folder goes on every way out.
 */
#include "quorvelle/testsupport/qr_image.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process.hpp"

namespace quorvelle::testsupport {

namespace {

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-qr-XXXXXX").string();
    // mkdtemp fills in the X's in place. On failure `path` stays empty, which the caller checks
    // and the destructor takes as nothing to remove.
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Runs the program to its end with standard output into `out` (or /dev/null); its exit code.
[[nodiscard]] std::expected<int, std::string> run(std::vector<std::string> args, const std::filesystem::path& out) {
  int out_fd = -1;
  if (!out.empty()) {
    out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out_fd < 0) return std::unexpected("cannot create " + out.string());
  }
  // Copied because `args` is moved away below, while the failure texts still need the name.
  const std::string name = args.front();
  auto pid = spawn_process(std::move(args), environment_with({}), -1, out_fd, -1);
  if (out_fd >= 0) ::close(out_fd);
  if (!pid) return std::unexpected(name + ": " + pid.error());
  int status = 0;
  if (::waitpid(*pid, &status, 0) < 0) return std::unexpected(name + ": wait failed");
  if (!WIFEXITED(status)) return std::unexpected(name + " did not exit normally");
  return WEXITSTATUS(status);
}

}  // namespace

[[nodiscard]] std::expected<std::string, std::string> decode_qr_svg(std::string_view svg) {
  TempFolder folder;
  if (folder.path.empty()) return std::unexpected("no temporary folder");
  const auto svg_path = folder.path / "code.svg";
  const auto png_path = folder.path / "code.png";
  const auto text_path = folder.path / "code.txt";
  {
    // The enclosing block closes the stream, and so flushes it, before the converter opens the
    // file.
    std::ofstream f(svg_path, std::ios::binary);
    f.write(svg.data(), static_cast<std::streamsize>(svg.size()));
    if (!f) return std::unexpected("cannot write the SVG");
  }
  auto rasterised = run({"rsvg-convert", "--format=png", "--output=" + png_path.string(), svg_path.string()}, {});
  if (!rasterised) return std::unexpected(rasterised.error());
  if (*rasterised != 0) return std::unexpected("rsvg-convert failed with " + std::to_string(*rasterised));
  // The order of the -S options matters: the first turns every symbol type off, the second turns
  // QR codes back on. With --raw the text comes without its type in front.
  auto scanned = run({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", png_path.string()}, text_path);
  if (!scanned) return std::unexpected(scanned.error());
  if (*scanned != 0) return std::unexpected("zbarimg found no QR code (exit " + std::to_string(*scanned) + ")");
  std::ifstream f(text_path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // zbarimg ends each symbol's text with a line feed.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // Only one line feed was removed, so a symbol whose own text ends in one keeps it: "abc\n\n"
  // gives "abc\n". Two symbols stay joined by a line feed.
  return text;
}

}  // namespace quorvelle::testsupport
