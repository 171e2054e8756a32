#pragma once
// Account identifiers: 32 characters of lower-case base32 (a-z, 2-7), the first 20 bytes of the
// SHA-256 of the identity public key.
#include <string>
#include <string_view>

#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

inline constexpr std::size_t kAccountIdLength = 32;

// The form only; whether the identifier belongs to a key is the identity code's business.
bool is_account_id(std::string_view text);

// For fields whose identifier later names local files: anything but the exact form is refused,
// so that no path can be steered through it.
struct AccountIdField {
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
  static void read(const json::Value& v, std::string& out);
};

}  // namespace quorvelle::core
