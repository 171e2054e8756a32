/*
 * Locates test data, source and build folders, each from an environment variable or else a
 * compiled-in default, and reads files from them as text or JSON.
 */
#include "quorvelle/testsupport/vectors.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorvelle::testsupport {

std::filesystem::path vectors_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* d = std::getenv("QV_VECTORS_DIR"); d && *d) return d;
  return QV_DEFAULT_VECTORS_DIR;
}

std::filesystem::path source_dir() {
  if (const char* d = std::getenv("QV_SOURCE_DIR"); d && *d) return d;
  return QV_DEFAULT_SOURCE_DIR;
}

std::filesystem::path binary_dir() {
  if (const char* d = std::getenv("QV_BINARY_DIR"); d && *d) return d;
  return QV_DEFAULT_BINARY_DIR;
}

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes exactly as stored.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<std::filesystem::path> find_vector(const std::string& relative) {
  auto p = vectors_dir() / relative;
  if (std::filesystem::exists(p)) return p;
  // An absent vector is an ordinary result here, whereas `read_file` throws.
  return std::nullopt;
}

nlohmann::json load_json(const std::filesystem::path& path) { return nlohmann::json::parse(read_file(path)); }

}  // namespace quorvelle::testsupport
