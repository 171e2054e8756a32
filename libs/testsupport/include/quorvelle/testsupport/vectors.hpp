#pragma once
// Public test vectors live outside the project, in the folder of the CMake cache variable
// QV_VECTORS_DIR (the environment variable of the same name overrides it). A test that needs a
// missing file is skipped with a message naming the path: QV_VECTORS_OR_SKIP(path, "mls/tree-math.json").
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include "quorvelle/base/bytes.hpp"
#include <nlohmann/json.hpp>

namespace quorvelle::testsupport {

std::filesystem::path vectors_dir();
std::filesystem::path source_dir();
// The build tree, where the project's programs are (e.g. binary_dir() / "tests/service/...").
std::filesystem::path binary_dir();
std::string read_file(const std::filesystem::path& path);
// The vector file's path when it exists.
std::optional<std::filesystem::path> find_vector(const std::string& relative);
nlohmann::json load_json(const std::filesystem::path& path);

// The bytes of a hex text of a vector file, and bytes as the vectors write them.
inline Bytes hex(const nlohmann::json& j) { return *hex_decode(j.get<std::string>()); }
inline std::string hexs(ByteView b) { return hex_encode(b); }

}  // namespace quorvelle::testsupport

#define QV_VECTORS_OR_SKIP(var, relative)                                                              \
  auto var##_found = ::quorvelle::testsupport::find_vector(relative);                                  \
  if (!var##_found) {                                                                                  \
    GTEST_SKIP() << "test vectors not found: " << (::quorvelle::testsupport::vectors_dir() / (relative)) \
                 << " (set QV_VECTORS_DIR)";                                                           \
  }                                                                                                    \
  const std::filesystem::path var = *var##_found
