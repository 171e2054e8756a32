#pragma once
// The error of every operation of the library. The message is English and names what was
// wrong, never a secret.
#include <stdexcept>
#include <string>

namespace quorvelle::mls {

enum class ErrorKind {
  malformed,          // bytes that do not decode (truncated, over-long, trailing, unknown tags)
  invalid_signature,  // a signature, MAC or parent hash that does not verify
  invalid,            // well-formed input that breaks a rule of the protocol
  unsupported,        // a cipher suite, version or feature this implementation does not take
  wrong_epoch,        // a message for an epoch other than the group's current one
  no_key,             // no key for this message (consumed, too far ahead, not for us)
  crypto,             // a primitive refused its input
  state,              // the group or key store is not in a state that allows the operation
  external_join,      // a proposal or commit by which a non-member asks to join: never accepted
};

struct Error {
  ErrorKind kind = ErrorKind::invalid;
  std::string message;
};

// Thrown inside the library and turned into an Error value at its public entry points.
struct ProtocolError : std::runtime_error {
  ProtocolError(ErrorKind k, const std::string& what) : std::runtime_error(what), kind(k) {}
  ErrorKind kind;
};

[[noreturn]] inline void fail(ErrorKind kind, const std::string& what) { throw ProtocolError(kind, what); }
inline void check(bool ok, ErrorKind kind, const char* what) {
  if (!ok) fail(kind, what);
}

}  // namespace quorvelle::mls
