#pragma once
// The error of every request to the service and of the input checks shared by the commands:
// what went wrong talking to the service or with the caller's input, with the short code and
// the French message that the command error record carries unchanged (the web interface
// translates the text by its exact wording). A server error carries the service's own code and
// message.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "quorvelle/core/e2ee/crypto_error.hpp"

namespace quorvelle::core {

class ClientError {
 public:
  enum class Kind : std::uint8_t { network, server, invalid_input, protocol, unauthorized };

  // The service cannot be reached or the exchange broke off; `detail` is for diagnostics only
  // and never shown.
  [[nodiscard]] static ClientError network(std::string detail = {}) {
    return ClientError(Kind::network, {}, {}, 0, std::move(detail));
  }
  // The service answered with an error status (or an error is presented as if it had).
  [[nodiscard]] static ClientError server(std::string code, std::string message, std::uint16_t status) {
    return ClientError(Kind::server, std::move(code), std::move(message), status);
  }
  // A check of the caller's input failed; `text` is the French text shown.
  [[nodiscard]] static ClientError invalid_input(std::string text) {
    return ClientError(Kind::invalid_input, {}, std::move(text));
  }
  // The answer, or a request URL, is unusable.
  [[nodiscard]] static ClientError protocol() { return ClientError(Kind::protocol); }
  // A protocol error: the answer was larger than the request accepts ("Réponse du serveur trop
  // volumineuse.").
  [[nodiscard]] static ClientError reply_too_large();
  // Nobody is signed in.
  [[nodiscard]] static ClientError unauthorized() { return ClientError(Kind::unauthorized); }
  // Invalid input carrying the crypto error's text.
  [[nodiscard]] static ClientError from_crypto(const CryptoError& error) { return invalid_input(error.text()); }

  Kind kind() const noexcept { return kind_; }
  // The HTTP status of a server error; 0 for the other kinds.
  std::uint16_t status() const noexcept { return status_; }
  bool is_server_status(std::uint16_t status) const noexcept { return kind_ == Kind::server && status_ == status; }
  // "network", the server's code, "invalid_input", "protocol" or "unauthorized".
  std::string code() const;
  // "serveur injoignable", the server's message, the text, "réponse inattendue du serveur" (or
  // the protocol error's own text) or "non connecté".
  std::string message() const;
  // What the HTTP client said about a network error.
  const std::string& detail() const noexcept { return detail_; }

  // Equal kinds, codes, texts and statuses; the diagnostic detail plays no part.
  friend bool operator==(const ClientError& a, const ClientError& b) {
    return a.kind_ == b.kind_ && a.code_ == b.code_ && a.text_ == b.text_ && a.status_ == b.status_;
  }

 private:
  explicit ClientError(Kind kind, std::string code = {}, std::string text = {}, std::uint16_t status = 0,
                       std::string detail = {})
      : kind_(kind), code_(std::move(code)), text_(std::move(text)), status_(status), detail_(std::move(detail)) {}
  Kind kind_;
  std::string code_;
  std::string text_;
  std::uint16_t status_;
  std::string detail_;
};

template <class T>
using ClientResult = std::expected<T, ClientError>;

// The service's refusal as the password sign-in reports a failed check on this side.
[[nodiscard]] ClientError invalid_credentials_error();

// Registration and recovery check the password length before anything is sent.
[[nodiscard]] ClientResult<void> password_rule(std::string_view password);

}  // namespace quorvelle::core
