#pragma once
// The one error record every command fails with: a short machine code the web interface branches
// on and a French text it shows or translates by its exact wording.
#include <string>
#include <string_view>

namespace quorvelle::app {

struct CommandError {
  std::string code;
  std::string message;

  static CommandError with_code(std::string_view code, std::string_view message) {
    return {std::string(code), std::string(message)};
  }
  static CommandError invalid_input(std::string_view message) { return with_code("invalid_input", message); }

  // {"code":...,"message":...}, both always present, in this order.
  std::string serialize() const;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

}  // namespace quorvelle::app
