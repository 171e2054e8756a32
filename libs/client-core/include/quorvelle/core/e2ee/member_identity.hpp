#pragma once
// Who an MLS member is: the account, the device (its UUID as lower-case hyphenated text) and the
// device's MLS signature key.
#include <string>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::core {

struct MemberIdentity {
  std::string account_id;
  std::string device_id;
  Bytes signature_key;

  friend bool operator==(const MemberIdentity&, const MemberIdentity&) = default;
};

}  // namespace quorvelle::core
