#pragma once
// The error of the MLS and sealing operations. Its texts are French and reach the user as they
// are; Refused carries the text of whatever refused the operation.
#include <string>

namespace quorvelle::core {

class CryptoError {
 public:
  enum class Kind { invalid_message, invalid_signature, unexpected_identity, no_such_group, refused, local_state };

  static CryptoError invalid_message() { return CryptoError(Kind::invalid_message); }
  static CryptoError invalid_signature() { return CryptoError(Kind::invalid_signature); }
  static CryptoError unexpected_identity() { return CryptoError(Kind::unexpected_identity); }
  static CryptoError no_such_group() { return CryptoError(Kind::no_such_group); }
  static CryptoError refused(std::string detail) { return CryptoError(Kind::refused, std::move(detail)); }
  static CryptoError local_state() { return CryptoError(Kind::local_state); }

  Kind kind() const noexcept { return kind_; }
  // The detail of Refused; empty for the other kinds.
  const std::string& detail() const noexcept { return detail_; }
  // The French text shown to the user.
  std::string text() const;

  friend bool operator==(const CryptoError&, const CryptoError&) = default;

 private:
  explicit CryptoError(Kind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace quorvelle::core
