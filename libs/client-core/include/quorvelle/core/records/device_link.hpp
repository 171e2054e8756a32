#pragma once
// Linking a new device: the new device publishes a link public key and gets a code, the
// approving device looks the request up by that code and posts the sealed hand-over, and the
// new device polls for it. The service only ever sees the hand-over sealed.
#include <string>
#include <variant>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/uuid.hpp"
#include "quorvelle/json/json.hpp"

namespace quorvelle::core {

struct LinkStartRequest {
  Bytes public_key;
};
QV_RECORD(LinkStartRequest, req("public_key", &Self::public_key))

// The link code; the same one-member form carries the one-time code of the second-factor
// enable and disable requests (see `TotpCodeRequest`).
struct LinkStartResponse {
  std::string code;
};
QV_RECORD(LinkStartResponse, req("code", &Self::code))

struct LinkRequestInfo {
  Bytes public_key;
  Uuid device_id;
  std::string device_name;
};
QV_RECORD(LinkRequestInfo,
          req("public_key", &Self::public_key),
          req("device_id", &Self::device_id),
          req("device_name", &Self::device_name))

struct LinkApproveRequest {
  Bytes sealed;
};
QV_RECORD(LinkApproveRequest, req("sealed", &Self::sealed))

namespace link_result {
struct Pending {};
QV_RECORD(Pending)
struct Approved {
  Bytes sealed;
};
QV_RECORD(Approved, req("sealed", &Self::sealed))
}  // namespace link_result

// The poll's answer, tagged "status".
using LinkResult = std::variant<link_result::Pending, link_result::Approved>;
namespace link_result {
QV_UNION(LinkResult, "status", alt<Pending>("pending", "Pending"), alt<Approved>("approved", "Approved"))
}  // namespace link_result

}  // namespace quorvelle::core
