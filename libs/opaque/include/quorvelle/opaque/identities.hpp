#pragma once
// The optional identities of the two parties and the login context. Both sides of one exchange
// must give the same ones, or the login fails.
#include <optional>

#include "quorvelle/base/bytes.hpp"

namespace quorvelle::opaque {

// When an identity is absent, that party's public key stands for it, as the standard prescribes.
// A given identity must be 1 to 65,535 bytes long.
struct Identities {
  std::optional<Bytes> client;
  std::optional<Bytes> server;
};

}  // namespace quorvelle::opaque
