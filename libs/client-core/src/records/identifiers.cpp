/*
 * Reads an account identifier from JSON, testing the type before the text is accessed and the form
 * before it is copied to the output.
 */
#include "quorvelle/core/records/identifiers.hpp"

#include "quorvelle/identity/identity.hpp"

namespace quorvelle::core {

void AccountIdField::read(const json::Value& v, std::string& out) {
  if (!v.is_string()) json::errors::invalid_type(v, "an account identifier");
  const auto& text = v.get_ref<const std::string&>();
  if (!identity::is_account_id(text)) json::errors::invalid_value("string", "an account identifier of 32 characters a-z, 2-7");
  out = text;
}

}  // namespace quorvelle::core
