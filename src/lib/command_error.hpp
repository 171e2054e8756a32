#pragma once
// The one error record every command fails with: a short machine code the web interface branches
// on and a French text it shows or translates by its exact wording.
#include <expected>
#include <string>
#include <string_view>

#include "quorvelle/core/api/client_error.hpp"

namespace quorvelle::app {

struct CommandError {
  std::string code;
  std::string message;

  static CommandError with_code(std::string_view code, std::string_view message) {
    return {std::string(code), std::string(message)};
  }
  static CommandError invalid_input(std::string_view message) { return with_code("invalid_input", message); }
  // The client core's error with its code and French text unchanged (the service's own code
  // and message for a server error).
  static CommandError from_client_error(const core::ClientError& error) { return {error.code(), error.message()}; }

  // {"code":...,"message":...}, both always present, in this order.
  std::string serialize() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// What a command body gives back: its value, or the error the interface shows.
template <class T = void>
using CommandResult = std::expected<T, CommandError>;

}  // namespace quorvelle::app
