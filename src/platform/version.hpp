#pragma once
// Semantic versions (major.minor.patch, optional pre-release and build metadata) as release
// manifests give them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvelle::app {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without the "-"
  std::string build;  // without the "+"

  static std::optional<SemVer> parse(std::string_view text);
  // Equal in all five parts: the update check offers any release that is not.
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

}  // namespace quorvelle::app
