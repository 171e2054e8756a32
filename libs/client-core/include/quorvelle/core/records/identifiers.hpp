#pragma once
// Fields that hold an account identifier (32 characters of lower-case base32, a-z and 2-7).
#include <string>

#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

// For fields whose identifier later names local files: anything but the exact form is refused,
// so that no path can be steered through it. Other records take account identifiers as they
// come.
struct AccountIdField {
  static void write(json::Writer& w, const std::string& v) { w.string(v); }
  static void read(const json::Value& v, std::string& out);
};

}  // namespace quorvelle::core
