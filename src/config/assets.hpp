#pragma once
// The files of the web interface, embedded in the program at build time (tools/embed-assets) and
// served by the shell under its own scheme, so that the interface never loads itself from the
// disk or the network.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::app {

struct EmbeddedFile {
  std::string_view path;        // "/index.html", "/assets/index-D1yyCYGb.js"
  std::string_view mime;        // "text/html", "text/javascript", "font/woff2"
  std::string_view compressed;  // the Brotli stream
  std::size_t size;             // bytes once decompressed
};

// A table as the build step lays it out (see asset_hash.hpp): files in slot order, one
// displacement per bucket.
struct AssetTable {
  std::span<const EmbeddedFile> files;
  std::span<const std::uint32_t> displacements;
};

// The embedded-file provider the shell serves from.
class AssetProvider {
 public:
  // `script_hashes`: the policy sources ('sha256-...') of the scripts that the shell itself puts
  // into every page; they join the script rule of every HTML page it serves.
  AssetProvider(const AssetTable& table, std::vector<std::string> script_hashes);

  // The entry for a path as the page refers to it (with its leading "/"); none otherwise.
  const EmbeddedFile* find(std::string_view path) const;
  // The decompressed bytes of a file; none for a path not in the table or a stream that does
  // not decode to the recorded size. Nothing is cached: each call decompresses again.
  std::optional<Bytes> get(std::string_view path) const;
  // Every entry with its stored (compressed) bytes.
  std::span<const EmbeddedFile> iterate() const { return table_.files; }
  // The hashes to add to the policy of an HTML page: the page's own (the interface's page has no
  // inline script or style, so there are none), then the shell's.
  std::vector<std::string> csp_hashes(std::string_view html_path) const;

 private:
  AssetTable table_;
  std::vector<std::string> script_hashes_;
};

// Decompresses a Brotli stream that must come to exactly `size` bytes.
std::optional<Bytes> brotli_decompress(std::string_view compressed, std::size_t size);

}  // namespace quorvelle::app
