#pragma once
#include <array>
#include <string_view>

namespace quorvelle::identity::detail {

// The BIP-39 English list in its order (index = 11-bit value), generated at build time.
extern const std::array<std::string_view, 2048> kEnglishWords;

}  // namespace quorvelle::identity::detail
