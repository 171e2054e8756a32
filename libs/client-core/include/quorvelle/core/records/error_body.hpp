#pragma once
// The service's error reply. Read only, on the error path of every request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

struct ErrorBody {
  std::string code;
  std::string message;
  std::optional<std::string> request_id;
};
QV_RECORD(ErrorBody, req("code", &Self::code), req("message", &Self::message), opt("request_id", &Self::request_id))

// The code given when an error reply carries no readable error body.
inline constexpr std::string_view kUnknownErrorCode = "unknown";

// The error that a refused request reports, from its status and its whole body: the body's code
// and message when the body is exactly one `ErrorBody`, else "unknown" and "erreur " with the
// status. Never fails; `request_id` is dropped.
struct ServerErrorText {
  std::string code;
  std::string message;
};
ServerErrorText server_error_text(std::uint16_t status, std::string_view body);
inline ServerErrorText server_error_text(std::uint16_t status, ByteView body) {
  return server_error_text(status, as_text(body));
}

}  // namespace quorvelle::core
