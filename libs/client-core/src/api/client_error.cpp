#include "quorvelle/core/api/client_error.hpp"

#include "quorvelle/base/texts.hpp"

namespace quorvelle::core {

std::string ClientError::code() const {
  switch (kind_) {
    case Kind::network: return "network";
    case Kind::server: return code_;
    case Kind::invalid_input: return "invalid_input";
    case Kind::protocol: return "protocol";
    case Kind::unauthorized: return "unauthorized";
  }
  return "protocol";
}

std::string ClientError::message() const {
  switch (kind_) {
    case Kind::network: return std::string(texts::server_unreachable);
    case Kind::server: return text_;
    case Kind::invalid_input: return text_;
    case Kind::protocol: return std::string(texts::unexpected_server_reply);
    case Kind::unauthorized: return std::string(texts::not_signed_in_lower);
  }
  return std::string(texts::unexpected_server_reply);
}

}  // namespace quorvelle::core
