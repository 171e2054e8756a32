#pragma once
// OPAQUE (RFC 9807) over ristretto255 and SHA-512: the OPRF of RFC 9497 (ristretto255-SHA512,
// base mode), 3DH with HKDF-SHA-512 and HMAC-SHA-512, the key-stretching function as a parameter.
#include <string_view>

#include "quorvelle/opaque/client.hpp"
#include "quorvelle/opaque/error.hpp"
#include "quorvelle/opaque/identities.hpp"
#include "quorvelle/opaque/key_stretching.hpp"
#include "quorvelle/opaque/messages.hpp"
#include "quorvelle/opaque/oprf.hpp"
#include "quorvelle/opaque/server.hpp"

namespace quorvelle::opaque {

// The context of every login of the product (registration has none). Client and server must
// give the same one.
inline constexpr std::string_view kLoginContext = "quorvelle/opaque/v1";

}  // namespace quorvelle::opaque
