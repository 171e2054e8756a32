#include "quorvelle/core/records/identifiers.hpp"

#include <algorithm>

namespace quorvelle::core {

bool is_account_id(std::string_view text) {
  return text.size() == kAccountIdLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'); });
}

void AccountIdField::read(const json::Value& v, std::string& out) {
  if (!v.is_string()) json::errors::invalid_type(v, "an account identifier");
  const auto& text = v.get_ref<const std::string&>();
  if (!is_account_id(text)) json::errors::invalid_value("string", "an account identifier of 32 characters a-z, 2-7");
  out = text;
}

}  // namespace quorvelle::core
