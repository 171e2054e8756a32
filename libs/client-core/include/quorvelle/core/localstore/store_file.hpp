#pragma once
// The sealed file of an account's message store, "messages-<account>.bin":
//
//   "ENCMSG01" | 24-byte nonce | XChaCha20-Poly1305 of the Store's JSON (associated data
//   "ENCMSG01"), under the local state key
//
// Store::load and Store::save (declared with Store) read and write it; both drop the expired
// disappearing messages first.
#include <string_view>

#include "quorvelle/base/bytes.hpp"
#include "quorvelle/base/clock.hpp"
#include "quorvelle/core/messaging/store.hpp"

namespace quorvelle::core {

inline constexpr std::string_view kMessageStoreMagic = "ENCMSG01";

// Removes from every conversation the messages whose expiry is set and not later than now (read
// once per conversation); the others keep their order.
void drop_expired(Store& store, const Clock& clock = system_clock());

}  // namespace quorvelle::core
