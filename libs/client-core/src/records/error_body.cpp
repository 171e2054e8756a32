/*
 * Reads a server's error reply as JSON; a body that does not parse gives the unknown-error code
 * and a text ending in the status.
 */
#include "quorvelle/core/records/error_body.hpp"

#include "quorvelle/base/texts.hpp"

namespace quorvelle::core {

ServerErrorText server_error_text(std::uint16_t status, std::string_view body) {
  auto parsed = json::from_text<ErrorBody>(body);
  if (!parsed) return {std::string(kUnknownErrorCode), std::string(texts::server_error_status) + std::to_string(status)};
  return {std::move(parsed->code), std::move(parsed->message)};
}

}  // namespace quorvelle::core
