#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when the
// object goes.
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvelle::testsupport {

struct TempDir {
  std::filesystem::path path;
  explicit TempDir(std::string_view prefix = "qv-test") {
    path = std::filesystem::temp_directory_path() /
           (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace quorvelle::testsupport
