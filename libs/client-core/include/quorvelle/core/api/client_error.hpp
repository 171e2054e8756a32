#pragma once
// The client core's error: what went wrong talking to the service or with the caller's input,
// with the short code and the French message that the command error record carries.
#include <cstdint>
#include <string>

#include "quorvelle/core/e2ee/crypto_error.hpp"

namespace quorvelle::core {

class ClientError {
 public:
  enum class Kind { network, server, invalid_input, protocol, unauthorized };

  static ClientError network() { return ClientError(Kind::network); }
  static ClientError server(std::string code, std::string message, std::uint16_t status) {
    return ClientError(Kind::server, std::move(code), std::move(message), status);
  }
  static ClientError invalid_input(std::string text) { return ClientError(Kind::invalid_input, {}, std::move(text)); }
  static ClientError protocol() { return ClientError(Kind::protocol); }
  static ClientError unauthorized() { return ClientError(Kind::unauthorized); }
  // Invalid input carrying the crypto error's text.
  static ClientError from_crypto(const CryptoError& error) { return invalid_input(error.text()); }

  Kind kind() const noexcept { return kind_; }
  // The HTTP status of a server error; 0 for the other kinds.
  std::uint16_t status() const noexcept { return status_; }
  // "network", the server's code, "invalid_input", "protocol" or "unauthorized".
  std::string code() const;
  // "serveur injoignable", the server's message, the text, "réponse inattendue du serveur" or
  // "non connecté".
  std::string message() const;

  friend bool operator==(const ClientError&, const ClientError&) = default;

 private:
  explicit ClientError(Kind kind, std::string code = {}, std::string text = {}, std::uint16_t status = 0)
      : kind_(kind), code_(std::move(code)), text_(std::move(text)), status_(status) {}
  Kind kind_;
  std::string code_;
  std::string text_;
  std::uint16_t status_;
};

}  // namespace quorvelle::core
