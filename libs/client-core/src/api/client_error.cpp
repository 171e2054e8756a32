/*
 * Maps a client error to a code and a message, both chosen by kind_. Server errors carry their own
 * code, while the other kinds have fixed ones. The free functions build errors for wrong
 * credentials and for a password refused by its length.
 */
#include "quorvelle/core/api/client_error.hpp"

#include "quorvelle/base/texts.hpp"
#include "quorvelle/identity/identity.hpp"

namespace quorvelle::core {

std::string ClientError::code() const {
  switch (kind_) {
    case Kind::network: return "network";
    case Kind::server: return code_;
    case Kind::invalid_input: return "invalid_input";
    case Kind::protocol: return "protocol";
    case Kind::unauthorized: return "unauthorized";
  }
  // Reached only if kind_ holds a value that no case above names.
  return "protocol";
}

std::string ClientError::message() const {
  switch (kind_) {
    case Kind::network: return std::string(texts::server_unreachable);
    case Kind::server: return text_;
    case Kind::invalid_input: return text_;
    // A protocol error without its own text gets the general wording; reply_too_large supplies
    // one.
    case Kind::protocol: return text_.empty() ? std::string(texts::unexpected_server_reply) : text_;
    case Kind::unauthorized: return std::string(texts::not_signed_in_lower);
  }
  return std::string(texts::unexpected_server_reply);
}

ClientError ClientError::reply_too_large() {
  return ClientError(Kind::protocol, {}, std::string(texts::server_reply_too_large));
}

ClientError invalid_credentials_error() {
  // Passes the same "unauthorized" string that code() returns for Kind::unauthorized, but with the
  // wrong-credentials text instead of the not-signed-in one.
  return ClientError::server("unauthorized", std::string(texts::wrong_credentials), 401);
}

// The rule's lower bound, as its refusal names it (the upper bound is not named).
constexpr int kPasswordMinChars = 10;

ClientResult<void> password_rule(std::string_view password) {
  if (identity::password_length_ok(password)) return {};
  return std::unexpected(ClientError::invalid_input(std::string(texts::password_too_short) +
                                                    std::to_string(kPasswordMinChars) +
                                                    std::string(texts::password_too_short_end)));
}

}  // namespace quorvelle::core
